/*
 * Builds the repository page model. It takes the configuration snapshot, finds the collection and
 * repository, reads the status store, evaluates health and collects statuses at page detail. It
 * then acts on the repository's inventory state: a missing one starts a listing, while a stored
 * one yields either the listing error or the window of snapshot rows. The repository row comes
 * from the same collection summary the other pages build. newest_rows orders only the part of the
 * snapshots that the window needs.
 */
#include "ui/repository_page_model.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/time_text.hpp"
#include "health/collection_health.hpp"
#include "profiles/collection.hpp"
#include "rustic/snapshot.hpp"
#include "server/listing_starts.hpp"
#include "server/server_context.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {

namespace {

// A snapshot without summary gives size 0, added 0 and files "0". When the id is shorter than
// short_id_length, substr keeps the whole id.
SnapshotRow snapshot_row(const Snapshot& snapshot) {
  SnapshotRow row;
  const Summary summary = snapshot.summary.value_or(Summary{});
  row.size = summary.total_bytes_processed;
  row.added = summary.data_added_packed;
  row.files = std::to_string(summary.total_files_processed);
  row.id = snapshot.id.text;
  row.short_id = row.id.substr(0, short_id_length);
  row.time = format_local_minute(snapshot.time);
  row.host = snapshot.hostname;
  row.paths = fmt::format("{}", fmt::join(snapshot.paths, ", "));
  return row;
}

// The window's rows of the snapshots newest first; equal times keep the listing's order. Only the
// rows shown are sorted and formatted: a repository may hold a hundred thousand.
std::vector<SnapshotRow> newest_rows(std::span<const Snapshot> snapshots, const RowWindow& window) {
  // Indices are sorted instead of snapshots. Breaking ties by index makes the order total, so
  // equal times keep listing order and the same window always picks the same rows.
  std::vector<std::size_t> order(snapshots.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto newer = [&](std::size_t a, std::size_t b) {
    if (snapshots[a].time != snapshots[b].time) return snapshots[a].time > snapshots[b].time;
    return a < b;
  };
  // nth_element puts the window's first row in place with every newer one before it, and
  // partial_sort then orders only the window. For example, with 1000 snapshots and a window of 50
  // to 100, only 50 rows are fully sorted. The window must lie within the snapshots, because
  // order[i] is read up to window.end.
  const auto first = order.begin() + static_cast<std::ptrdiff_t>(window.first);
  // Skipped when the window starts at the end, as with an empty listing.
  if (first != order.end()) std::nth_element(order.begin(), first, order.end(), newer);
  std::partial_sort(first, order.begin() + static_cast<std::ptrdiff_t>(window.end), order.end(), newer);
  std::vector<SnapshotRow> rows;
  rows.reserve(window.end - window.first);
  for (std::size_t i = window.first; i < window.end; ++i) rows.push_back(snapshot_row(snapshots[order[i]]));
  return rows;
}

}  // namespace

std::optional<RepositoryPage> load_repository_page_model(ServerContext& server, std::string_view collection,
                                                         std::string_view repository, std::size_t from) {
  const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  // No configuration or no store gives no page, the same answer as an unknown collection.
  if (!configuration || !configuration->services->store) return std::nullopt;
  const std::optional<Collection> found = find_collection(*configuration, collection);
  if (!found || found->find_repository(repository) == nullptr) return std::nullopt;
  const StatusStoreReads reads = read_status_store(*configuration, found->name());
  CollectionHealth health =
      evaluate_collection_health(*configuration, *found, reads.ledger, configuration->services->now());
  const CollectionStatus status = collect_collection_statuses(*configuration, server.listing_in_progress, &*found,
                                                              std::move(health), std::nullopt, StatusDetail::Page,
                                                              reads);

  RepositoryPage page;
  page.changes_at = status.health.changes_at;
  page.collection = found->name();
  page.collection_label = found->label;
  page.repository = std::string(repository);
  const auto entry = status.inventory_states.find(page.repository);
  // Absent means never listed. Starting the listing here and marking listing_now shows the page in
  // its listing state.
  if (entry == status.inventory_states.end()) {
    // Never listed: list it now; the stored listing re-renders the page.
    start_listing(server, page.collection, {page.repository});
    page.listing_now = true;
  } else if (std::holds_alternative<inventory_state::Listing>(entry->second)) {
    page.listing_now = true;
  } else if (const auto& inventory = std::get<SharedInventory>(entry->second); inventory) {
    if (!inventory->result) {
      page.listing_error = inventory->result.error();
    } else {
      const auto& snapshots = inventory->result->snapshots;
      page.window = row_window(snapshots.size(), from);
      page.snapshots = newest_rows(snapshots, page.window);
    }
  }

  // repo_row stays empty when the summary has no row of that name. This happens, for example, for
  // an unconfigured collection, whose view has no repositories.
  const CollectionView view = build_collection_summary(status, found->label);
  for (const RepositoryRow& row : view.repositories) {
    if (row.name == page.repository) {
      page.repo_row = row;
      break;
    }
  }
  return page;
}

}  // namespace quarrytide
