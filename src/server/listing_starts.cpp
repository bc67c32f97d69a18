/*
 * Starts background listing jobs on server threads. Each `start_listing` wires the server's change
 * marks, its thread starter, and a job that refreshes the collection's listings under one
 * configuration snapshot. That job then sends change notifications. The two other functions choose
 * which collections and repositories to start jobs for.
 */
#include "server/listing_starts.hpp"

#include <memory>
#include <system_error>

#include "base/try.hpp"
#include "engine/listing_workers.hpp"
#include "health/status_notify.hpp"
#include "server/background_listings.hpp"

namespace quarrytide {

void start_listing(ServerContext& server, const std::string& collection, const std::vector<std::string>& names) {
  const MarkCollectionChanged mark = [changes = server.changes](std::string_view name) {
    changes.mark_collection_changed(name);
  };
  const ListingSpawner spawn = [&server](std::function<void()> task) {
    // A thread that cannot be started becomes a thrown `std::system_error` carrying its code.
    if (const std::error_code error = server.start_thread(std::move(task))) throw std::system_error(error);
  };
  start_listing(server.listing_in_progress, mark, spawn, collection, names, [&server](ListingPairs& pairs) {
    // The whole job keeps the configuration it started with, whatever a reload swaps in.
    const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
    // Without a loaded configuration the job does nothing.
    if (!configuration) return;
    refresh_collection_task(*configuration, pairs, [&configuration](const Collection& listed) {
      notify_collection_on_change(*configuration, listed);
    });
  });
}

void start_missing_listings(ServerContext& server) {
  const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  if (!configuration) return;
  for (const Collection& collection : find_repositories_to_list(*configuration)) {
    start_listing(server, collection.name(), collection_repository_names(collection));
  }
}

std::expected<void, SelectionError> list_selected_repositories(ServerContext& server, const SelectionScope& target) {
  std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  // Without a loaded configuration, selection runs against a default one rather than stopping
  // here.
  if (!configuration) configuration = std::make_shared<const Configuration>();
  const auto selected = QT_TRY(select_collections(*configuration, target));
  for (const SelectedCollection& one : selected) {
    // A selection naming one repository lists just that one; otherwise every repository of the
    // collection is listed.
    start_listing(server, one.collection.name(),
                  one.repository ? std::vector<std::string>{one.repository->name}
                                 : collection_repository_names(one.collection));
  }
  return {};
}

}  // namespace quarrytide
