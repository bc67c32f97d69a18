/*
 * Gathers what a collection's status needs from the configuration, the listings in progress and
 * the state store. This covers the inventory state per repository, which repositories are missing,
 * remote or without a keep rule, the primary's listing, and the recent run rows with live activity
 * and the runs holding them. read_status_store loads the ledger and the unfinished queued
 * requests, and collect_collection_statuses takes them as `reads`. StatusDetail::Page adds the
 * page-only details: sources, the notify setting, the profile path, the primary inventory and
 * primary presence.
 */
#include "ui/collection_status.hpp"

#include <algorithm>

#include "base/settings.hpp"
#include "engine/run_entry.hpp"
#include "engine/run_registry.hpp"
#include "engine/run_words.hpp"
#include "profiles/profile_folders.hpp"
#include "profiles/profile_model.hpp"
#include "server/route.hpp"
#include "state/ledger_store.hpp"
#include "state/live_runs.hpp"
#include "state/run_locks.hpp"
#include "state/run_rows.hpp"
#include "state/run_store.hpp"

namespace quarrytide {

namespace {

// Fills the holder links and replaces the text of queued rows by what holds them back;
// `unfinished`: the unfinished runs that `reads` holds of the collection.
void add_holders(const StateStore& store, const std::string& collection, const StatusStoreReads& reads,
                 std::vector<RunRow>& rows) {
  // `queued` is filled on the first queued row that asks and is then reused. of_collection reports
  // whether the collection has any unfinished runs.
  std::vector<Queued> queued;
  const auto of_collection = [&] {
    if (queued.empty()) {
      for (const Queued& entry : reads.unfinished) {
        if (entry.record.collection == collection) queued.push_back(entry);
      }
    }
    return !queued.empty();
  };
  for (RunRow& row : rows) {
    // A row waiting for something links to the first run that uses it. With no such run, the link
    // is left as it was.
    if (row.waiting_for) {
      const auto holders = runs_using(store, *row.waiting_for);
      if (!holders.empty()) {
        Route route{.kind = RouteKind::Run, .collection = holders.front().collection};
        route.run_id = holders.front().id;
        row.link = page_link_path(route);
      }
    }
    if (!row.queued || !of_collection()) continue;
    auto found = std::ranges::find_if(queued, [&](const Queued& entry) { return entry.record.id == row.id; });
    // A queued row not found among the unfinished runs, or one without a request, keeps its status
    // text.
    if (found == queued.end() || !found->request) continue;
    // The guard built from the queued record and its request lets run_lock_held tell what holds
    // this run back among the other queued runs. That answer becomes the row's status text.
    RunGuard guard;
    guard.record = found->record;
    guard.request = *found->request;
    guard.store = store;
    row.status_text = describe_run_activity(wait_activity(run_lock_held(store, queued, guard, *found->request)));
  }
}

}  // namespace

// Without a store, both fields stay default: an empty ledger and no unfinished runs.
StatusStoreReads read_status_store(const Configuration& configuration, const std::optional<std::string>& collection) {
  StatusStoreReads reads;
  if (!configuration.services->store) return reads;
  const StateStore& store = *configuration.services->store;
  reads.ledger = load_ledger(store);
  reads.unfinished = list_queued_requests(store, collection);
  return reads;
}

// Empty when there is no primary inventory or its listing has no result.
std::span<const Snapshot> CollectionStatus::snapshots() const {
  if (!primary_inventory || !primary_inventory->result) return {};
  return primary_inventory->result->snapshots;
}

CollectionStatus collect_collection_statuses(const Configuration& configuration,
                                             const ListingsInProgress& listings, const Collection* collection,
                                             CollectionHealth health, std::optional<std::uint64_t> run_limit,
                                             StatusDetail detail, const StatusStoreReads& reads) {
  CollectionStatus status;
  const bool page = detail == StatusDetail::Page;
  const std::string name = health.primary.name;
  status.configured = collection != nullptr;
  const Services& services = *configuration.services;
  const StateStore* store = services.store ? &*services.store : nullptr;
  const std::vector<Repository> repositories = collection ? collection->repositories() : std::vector<Repository>{};

  // The primary's stored listing, when it was read with the repositories'.
  std::optional<SharedInventory> primary_read;
  // A repository being listed now is marked Listing, and its stored inventory is not read. For any
  // other repository the stored inventory is read. The primary's read is kept even when it is
  // empty, so it is not read a second time below.
  for (const Repository& repository : repositories) {
    const std::string& repo = repository.profile_name();
    if (listings.contains(name, repo)) {
      status.inventory_states.insert_or_assign(repo, inventory_state::Listing{});
    } else if (store) {
      auto stored = read_inventory(*store, name, repo);
      if (repo == name) primary_read = stored;
      if (stored) status.inventory_states.insert_or_assign(repo, std::move(stored));
    }
  }

  // Without a store or a collection, every repository counts as not missing. Otherwise the
  // repositories the ledger marks missing are left out.
  if (store && collection) {
    for (const Repository& repository : repositories) {
      if (!reads.ledger.missing.contains(repository.profile_name())) {
        status.repos_not_missing.insert(repository.profile_name());
      }
    }
  } else {
    for (const Repository& repository : repositories) status.repos_not_missing.insert(repository.profile_name());
  }
  for (const Repository& repository : repositories) {
    if (!repository.local_path()) status.remote_repos.insert(repository.profile_name());
    if (!repository.profile->has_keep_rule) status.repos_without_keep.insert(repository.profile_name());
  }
  if (collection && page) status.sources = collection->profile->sources;

  if (store) {
    // Reads the primary here only when it was being listed or is not among the collection's
    // repositories.
    SharedInventory primary = primary_read ? std::move(*primary_read) : read_inventory(*store, name, name);
    if (primary) {
      // primary_listed is set for any stored listing, but the inventory itself is kept only for
      // the page and only when it has a result.
      status.primary_listed = true;
      if (page && primary->result) status.primary_inventory = std::move(primary);
    }
  }

  if (collection && page) {
    const ProfileModel* profiles[] = {collection->profile};
    status.notify_configured = read_setting(setting::NOTIFY_URLS, profile_environments(profiles)).has_value();
  }

  if (store) {
    const std::vector<RunRecord> runs = read_recent_runs(*store, name, run_limit.value_or(all_runs));
    if (run_limit && page) {
      const std::uint64_t stored = count_runs(*store, name);
      // The count of stored runs the limit left out: 1200 stored with 1000 read gives 200, and it
      // never goes below zero.
      status.runs_left_out = stored > runs.size() ? stored - runs.size() : 0;
    }
    std::vector<LiveEntry> live;
    if (const auto registry = run_registry(services)) live = collect_live_entries(*store, *registry, name);
    for (const LiveEntry& entry : live) {
      for (const LiveStepItem& item : entry.items) {
        // try_emplace keeps the first live item's activity text for each repository.
        if (item.repository) status.repos_doing.try_emplace(*item.repository, step_activity_view(entry, &item).doing_text);
      }
    }
    // A collection that is not configured takes its name as the family.
    const std::string family = collection ? collection->label : name;
    status.runs = build_run_rows(*store, name, family, runs, live);
    sort_run_rows(status.runs);
    add_holders(*store, name, reads, status.runs);
  }

  if (collection && page) {
    // Shows the first located profile file, using the services' platform when one is set and the
    // system's otherwise.
    const auto files = locate_profile_file(*collection->profile, services.platform ? *services.platform : sys::platform());
    if (!files.empty()) status.profile_path = files.front().string();
    // With no targets the presence is NoTarget. Otherwise it follows whether the repository seems
    // created.
    if (collection->targets.empty()) {
      status.primary_presence = PrimaryPresence::NoTarget;
    } else {
      status.primary_presence =
          repository_seems_created(*collection->profile) ? PrimaryPresence::Present : PrimaryPresence::Absent;
    }
  }
  status.health = std::move(health);
  return status;
}

}  // namespace quarrytide
