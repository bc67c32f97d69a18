/*
 * Turns a selected collection and a run kind into the requests the run engine executes, and
 * gathers them for a whole scope with each request paired to its collection's name.
 * collection_requests decides, per kind, which repositories a request covers and which selections
 * it refuses. resolve_request_targets calls it for each collection that select_collections returns
 * and stops at the first refusal, except in a copy of every collection.
 */
#include "engine/requests.hpp"

#include "base/try.hpp"
#include "profiles/profile_folders.hpp"
#include "runs/events.hpp"

namespace quarrytide {
namespace {

// The repositories a request of this collection covers.
std::vector<std::string> covered_repositories(const SelectedCollection& selected) {
  // A selected repository narrows the request to that one name. Otherwise each repository of the
  // collection is named by its profile name, so a primary with two targets gives three names.
  if (selected.repository != nullptr) return {selected.repository->name};
  std::vector<std::string> names;
  for (const auto& repository : selected.collection.repositories()) names.push_back(repository.profile_name());
  return names;
}

// An explicit snapshot id wins, and options.source is then not used for the pick.
SnapshotPick test_restore_pick(const RestoreOptions& options) {
  if (options.snapshot) return {SnapshotPick::Snapshot{*options.snapshot}};
  return {SnapshotPick::Newest{options.source}};
}

}  // namespace

std::expected<std::vector<Request>, EngineError> collection_requests(const SelectedCollection& selected, RunKind kind,
                                                                      const RestoreOptions& options) {
  const Collection& collection = selected.collection;
  std::optional<std::string> repository;
  if (selected.repository != nullptr) repository = selected.repository->name;
  switch (kind) {
    case RunKind::Backup:
      if (repository) return std::unexpected(EngineError{EngineError::BackupOfRepository{}});
      return std::vector<Request>{request::Backup{}};
    case RunKind::Copy:
      if (collection.targets.empty()) return std::unexpected(EngineError{EngineError::Blocked{Blocked::NoTargets}});
      if (!repository_seems_created(*collection.profile)) {
        return std::unexpected(EngineError{EngineError::Blocked{Blocked::PrimaryMissing}});
      }
      // Without a selected repository, the copy is named after the collection itself.
      return std::vector<Request>{request::Copy{repository.value_or(collection.name())}};
    case RunKind::Prune:
      return std::vector<Request>{request::Prune{covered_repositories(selected)}};
    case RunKind::Check: {
      request::Check check;
      for (auto& name : covered_repositories(selected)) check.entries.push_back({std::move(name), std::nullopt});
      return std::vector<Request>{std::move(check)};
    }
    case RunKind::Restore: {
      RestoreOptions restore = options;
      // A selected repository replaces any `from` given in the options.
      if (repository) restore.from = repository;
      return std::vector<Request>{request::Restore{std::move(restore)}};
    }
    case RunKind::TestRestore:
      return std::vector<Request>{request::TestRestore{repository, test_restore_pick(options)}};
    case RunKind::Recreate:
      return std::vector<Request>{request::Recreate{repository.value_or(collection.name()), options.from}};
  }
  // Reached only with a RunKind value outside the cases above, and it yields no requests.
  return std::vector<Request>{};
}

std::expected<std::vector<std::pair<std::string, Request>>, EngineError> resolve_request_targets(
    const Configuration& configuration, const SelectionScope& scope, RunKind kind, const RestoreOptions& options) {
  auto selected = QT_TRY_WITH(select_collections(configuration, scope), from_selection_error);
  // Only a copy of the All scope tolerates refusals. A copy of one named collection still fails on
  // NoTargets or PrimaryMissing.
  bool copy_of_all = kind == RunKind::Copy && std::holds_alternative<SelectionScope::All>(scope.value);
  std::vector<std::pair<std::string, Request>> targets;
  for (const auto& entry : selected) {
    auto requests = collection_requests(entry, kind, options);
    if (!requests) {
      // Outside a copy of all, the first refused collection ends the whole resolution, and the
      // requests gathered so far are dropped.
      if (!copy_of_all) return std::unexpected(requests.error());
      emit_log_event(entry.collection.name(), log_event::NotCopied{describe_engine_error(requests.error())});
      continue;
    }
    for (auto& request : *requests) targets.emplace_back(entry.collection.name(), std::move(request));
  }
  return targets;
}

}  // namespace quarrytide
