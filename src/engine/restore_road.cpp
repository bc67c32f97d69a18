/*
 * Finds which repository of a collection holds snapshots of the wanted sources, then restores or
 * test-restores from it and falls back through the others. find_restore_snapshots lists each
 * candidate repository, keeps the newest snapshot per source path set and orders the repositories
 * by their newest kept snapshot. run_restore_road and run_test_restore_road walk that list in
 * order, and both first call run_missing_listings and learn_paths_from_repositories. Before a
 * whole in-place restore from a target, recreate_primary_first may copy the chosen snapshots into
 * a primary that cannot be listed. A whole restore that succeeds is recorded in the ledger as the
 * collection's snapshot step.
 */
#include "engine/restore_road.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/url_credentials.hpp"
#include "engine/copy_step.hpp"
#include "engine/hooked_sources.hpp"
#include "engine/listing_workers.hpp"
#include "engine/path_sets.hpp"
#include "engine/repo_creation.hpp"
#include "engine/restore_step.hpp"
#include "engine/result_text.hpp"
#include "engine/run_plan.hpp"
#include "engine/snapshot_groups.hpp"
#include "engine/snapshot_listing.hpp"
#include "engine/step_kind.hpp"
#include "engine/step_outcome.hpp"
#include "engine/step_support.hpp"
#include "profiles/configuration.hpp"
#include "profiles/profile_folders.hpp"

namespace quarrytide {
namespace {

using SourcePaths = std::vector<std::vector<std::string>>;

// Gives one path list per source, mapped by `mapped`, and the lambda turns an empty mapping into
// nullopt for selected_source_paths. `only` is a source index from the options, narrowed from 64
// bits to size_t.
SourcePaths source_paths(const Collection& collection, std::optional<std::uint64_t> only,
                         std::vector<std::string> (*mapped)(const BackupSource&)) {
  std::optional<std::size_t> index;
  if (only) index = static_cast<std::size_t>(*only);
  return selected_source_paths(collection.profile->sources, index,
                               [&](const BackupSource& source) -> std::optional<std::vector<std::string>> {
                                 auto paths = mapped(source);
                                 if (paths.empty()) return std::nullopt;
                                 return paths;
                               });
}

// Strips every trailing period, so "denied..." becomes "denied", letting several errors join with
// "; " into one line.
std::string without_trailing_periods(std::string text) {
  while (text.ends_with('.')) text.pop_back();
  return text;
}

void fail_step(const RunContext& context, std::string_view error) { push_step_failure(context, error); }

// Reads the snapshot with this id through rustic. The error is the text of the id check or of the
// failed read.
[[nodiscard]] std::expected<Snapshot, std::string> read_one_snapshot(const Configuration& configuration,
                                                                     const RunContext& context,
                                                                     const Repository& repository,
                                                                     const SnapshotId& id) {
  // The id is checked again: it may come from outside and goes on rustic's command line.
  auto checked = check_snapshot_id(id.text);
  if (!checked) return std::unexpected(to_text(checked.error()));
  const RusticAccess access{configuration.services->runner.get(), configuration.rustic.binary.version};
  RunCallSink sink = context.sink;
  auto snapshot = read_snapshots_output(access, sink, repository.profile_name(), repository.profile->folder, id.text);
  if (!snapshot) return std::unexpected(to_long_text(snapshot.error()));
  return std::move(*snapshot);
}

// Gives one key per source: its paths sorted, made unique and joined, so they compare with a
// snapshot's paths regardless of order. newest_snapshots_by_paths gives one slot per key, and
// empty slots are dropped, so the result may be shorter than `paths`.
std::vector<Snapshot> matching_snapshots(std::span<const Snapshot> listing, const SourcePaths& paths,
                                         std::optional<Timestamp> at) {
  std::vector<std::string> keys;
  for (const auto& list : paths) keys.push_back(join_sorted_unique(list));
  std::vector<Snapshot> selected;
  for (auto& found : newest_snapshots_by_paths(listing, keys, at)) {
    if (found) selected.push_back(std::move(*found));
  }
  return selected;
}

bool stopping(const RunContext& context) { return step_stopping(context); }

// Brings back a primary that cannot be listed (`listing`) before a restore in place, copying the
// snapshots the search selected in `source` into it: their copies in the primary, or the error's
// text with its causes. Created only where the listing says it does not exist, never in place of
// a local folder that is gone or that is the folder of a disk that is away.
[[nodiscard]] std::expected<std::vector<Snapshot>, std::string> copy_into_missing_primary(
    const Configuration& configuration, const RunContext& context, const RestoreSource& source,
    const RunnerError& listing) {
  const Repository primary = context.collection().primary();
  const auto away = [&](std::string folder) {
    return to_long_text(EngineError{EngineError::FolderAway{primary.profile_name(), std::move(folder)}});
  };
  // Only a local primary is checked on disk. A remote one goes straight to the listing's cause.
  if (const auto& folder = primary.local_path()) {
    std::error_code error;
    // A symbolic link to a folder does not count as the folder.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(*folder, error))) {
      // The location goes through mask_location before it enters the error text.
      return std::unexpected(away(mask_location(primary.location().value_or(""))));
    }
    if (auto mount = repository_disk_away(configuration, primary)) return std::unexpected(away(mount->string()));
  }
  // A cause that rustic named is returned as it is, before the creatable check is asked.
  if (auto wrong = cannot_open_text(primary, listing)) return std::unexpected(*wrong);
  if (may_create_repository(configuration, primary, listing) == Creatable::No) {
    return std::unexpected(
        to_long_text(EngineError{EngineError::Unavailable{primary.profile_name(), to_long_text(listing)}}));
  }
  // The result is the copies in the primary, which recreate_primary_first then uses in place of
  // the target's snapshots.
  return run_copy_step(configuration, context, primary, source.repository, source.snapshots);
}

// Before a restore in place of the whole collection from a copy target: when the primary cannot
// be listed, re-create it from that target and restore from the copies instead.
void recreate_primary_first(const Configuration& configuration, const RunContext& context, RestoreSource& first) {
  const Repository primary = context.collection().primary();
  // A primary that lists is left alone, and the restore still reads from the target chosen by the
  // search.
  auto listing = list_repo_snapshots(configuration, context, primary);
  if (listing) return;
  const std::string& from = first.repository.profile_name();
  auto copies = copy_into_missing_primary(configuration, context, first, listing.error());
  // On failure only NotRecreated is pushed, and the restore goes on from the target unchanged.
  if (!copies) {
    push_step_result(context, run_result::NotRecreated{primary.profile_name(), from, copies.error()});
    return;
  }
  push_step_result(context, run_result::Recreated{primary.profile_name(), from, copies->size()});
  // Only the first source is replaced. The other entries stay as fallbacks in their order.
  first = RestoreSource{primary, std::move(*copies)};
}

// Restores from the sources in order, falling back on `NotRestored`.
void restore_from(const Configuration& configuration, const RunContext& context, const RestoreOptions& options,
                  const std::vector<RestoreSource>& sources, std::size_t wanted) {
  const bool dry_run = restore_dry_run(configuration, options);
  std::size_t index = 0;
  // `sources` is not empty here, because run_restore_road returns before this on an empty search
  // result.
  auto restored = run_restore_step(configuration, context, sources[0].repository, sources[0].snapshots, options);
  // Only a NotRestored engine error moves on to the next source. Any other failure, and every
  // failure in a dry run, ends at the current source. Each move pushes FallingBack with the failed
  // repository, the next one and the error.
  while (!restored && !dry_run && std::holds_alternative<EngineError>(restored.error()) &&
         std::get<EngineError>(restored.error()).get<EngineError::NotRestored>() != nullptr &&
         index + 1 < sources.size() && !stopping(context)) {
    push_step_result(context, run_result::FallingBack{sources[index].repository.profile_name(),
                                                      sources[index + 1].repository.profile_name(),
                                                      to_long_text(restored.error())});
    ++index;
    restored = run_restore_step(configuration, context, sources[index].repository, sources[index].snapshots, options);
  }
  if (!restored) {
    fail_step(context, to_long_text(restored.error()));
    return;
  }
  // A whole restore has no time, source, target folder or dry run. It is recorded only when
  // run_restore_step returned true (no snapshot skipped), the chosen repository held a snapshot
  // for each wanted source, and the step is not stopping.
  const bool whole = !options.at && !options.source && !options.to && !dry_run;
  if (!whole || !*restored || sources[index].snapshots.size() < wanted || stopping(context)) return;
  const auto& snapshots = sources[index].snapshots;
  // The ledger step starts at the oldest restored snapshot and ends now. For example, snapshots of
  // 9:00 and 10:00 give a start of 9:00.
  const Timestamp earliest = std::ranges::min(snapshots, {}, &Snapshot::time).time;
  const Collection& collection = context.collection();
  const RunResult result = run_result::BackupRestored{sources[index].repository.profile_name()};
  const LedgerChange change = StepEnded{.by = run_step_ref(context.live_run.get(), context.sink.current_step()),
                                        .key = SnapshotStep{collection.name()},
                                        .result = make_result_record(result),
                                        .status = RunStatus::Succeeded,
                                        .started = earliest,
                                        .ended = configuration.services->now()};
  send_ledger_change(configuration, collection.name(), change);
}

}  // namespace

std::expected<std::vector<RestoreSource>, EngineError> find_restore_snapshots(
    const Configuration& configuration, const RunContext& context, const std::optional<std::string>& from,
    const SourcePaths& paths, const RestoreOptions& options) {
  const Collection& collection = context.collection();
  std::vector<Repository> searched;
  // `from` narrows the search to one repository, and an unknown name ends the search with its
  // error.
  if (from) {
    auto found = find_collection_repository(collection, from);
    if (!found) return std::unexpected(found.error());
    searched.push_back(*found);
  } else {
    searched = collection.repositories();
  }
  std::vector<RestoreSource> kept;
  std::vector<std::pair<Repository, std::string>> failures;
  for (const Repository& repository : searched) {
    auto listing = list_repo_snapshots(configuration, context, repository);
    if (!listing) {
      std::string error = to_long_text(listing.error());
      // Only a failing target is pushed as Unavailable. A failing primary is only counted among
      // the failures.
      if (repository.profile != collection.profile) {
        push_step_result(context, run_result::Unavailable{repository.profile_name(), error});
      }
      failures.emplace_back(repository, std::move(error));
      continue;
    }
    auto selected = matching_snapshots(*listing, paths, options.at);
    if (!selected.empty()) kept.push_back({repository, std::move(selected)});
  }
  // The search fails only when every searched repository failed. If some fail and none match, the
  // result is an empty list, not an error. Each failure adds "name at location: error", joined by
  // "; ", and the first profile file found for it, joined by ", ".
  if (!searched.empty() && failures.size() == searched.size()) {
    std::string repos, files;
    for (const auto& [repository, error] : failures) {
      if (!repos.empty()) repos += "; ";
      repos += repository.profile_name() + " at " + mask_location(repository.location().value_or("")) + ": " +
               without_trailing_periods(error);
      auto located = locate_profile_file(*repository.profile, *configuration.services->platform);
      if (located.empty()) continue;
      if (!files.empty()) files += ", ";
      files += located.front().string();
    }
    return std::unexpected(EngineError{EngineError::Unreadable{collection.name(), repos, files}});
  }
  // Orders repositories by their newest kept snapshot, newest first. stable_sort keeps the search
  // order on ties, so with equal times the earlier searched repository stays first.
  const auto newest = [](const RestoreSource& source) { return std::ranges::max(source.snapshots, {}, &Snapshot::time).time; };
  std::ranges::stable_sort(kept, [&](const RestoreSource& a, const RestoreSource& b) { return newest(a) > newest(b); });
  return kept;
}

void run_restore_road(const Configuration& configuration, const RunContext& context, const RestoreOptions& options) {
  const Collection& collection = context.collection();
  // Both the target folder and the path inside the snapshot must be absolute, and this is checked
  // before any listing runs.
  for (const auto& path : {options.to ? std::optional<std::string>(options.to->string()) : std::nullopt, options.path}) {
    if (path && !path->starts_with('/')) {
      fail_step(context, to_long_text(EngineError{EngineError::NotAbsolute{*path}}));
      return;
    }
  }
  run_missing_listings(configuration);
  learn_paths_from_repositories(configuration, context);
  // A given snapshot id skips the search and the fallbacks. The snapshot is read from the
  // repository found for `from`, and `path` narrows its paths to that one.
  if (options.snapshot) {
    auto repository = find_collection_repository(collection, options.from);
    if (!repository) return fail_step(context, to_long_text(repository.error()));
    auto snapshot = read_one_snapshot(configuration, context, *repository, *options.snapshot);
    if (!snapshot) return fail_step(context, snapshot.error());
    if (options.path) snapshot->paths = {*options.path};
    auto restored = run_restore_step(configuration, context, *repository, std::span(&*snapshot, 1), options);
    if (!restored) fail_step(context, to_long_text(restored.error()));
    return;
  }
  SourcePaths paths = source_paths(collection, options.source, source_snapshot_path);
  auto found = find_restore_snapshots(configuration, context, options.from, paths, options);
  if (!found) return fail_step(context, to_long_text(found.error()));
  // When the paths learned from snapshots match nothing, the search is repeated with the currently
  // configured paths, and only if those differ, so no identical search runs twice.
  if (found->empty()) {
    SourcePaths configured = source_paths(collection, options.source, clone_current_path_list);
    if (configured != paths) {
      paths = std::move(configured);
      found = find_restore_snapshots(configuration, context, options.from, paths, options);
      if (!found) return fail_step(context, to_long_text(found.error()));
    }
  }
  if (found->empty()) {
    return fail_step(context, to_long_text(EngineError{EngineError::NoMatchingSnapshot{collection.name()}}));
  }
  // The best repository lacks some sources. For example, three sources with snapshots of two push
  // SomeSources 2 of 3, and the restore still goes on.
  if (found->front().snapshots.size() < paths.size()) {
    push_step_result(context, run_result::SomeSources{found->front().snapshots.size(), paths.size()});
  }
  const bool dry_run = restore_dry_run(configuration, options);
  // Unlike the check in restore_from, this one also excludes `from`, so a restore from a named
  // repository never rebuilds the primary.
  const bool whole_in_place = !options.at && !options.source && !options.to && !options.from && !dry_run;
  // The front entry is a target, and recreate_primary_first acts only if the primary then fails to
  // list.
  if (whole_in_place && found->front().repository.profile != collection.profile && !stopping(context)) {
    recreate_primary_first(configuration, context, found->front());
  }
  restore_from(configuration, context, options, *found, paths.size());
}

void run_test_restore_road(const Configuration& configuration, const RunContext& context,
                           const request::TestRestore& step) {
  const Collection& collection = context.collection();
  run_missing_listings(configuration);
  learn_paths_from_repositories(configuration, context);
  if (const auto* picked = std::get_if<SnapshotPick::Snapshot>(&step.pick.value)) {
    auto repository = find_collection_repository(collection, step.repo);
    if (!repository) return fail_step(context, to_long_text(repository.error()));
    auto snapshot = read_one_snapshot(configuration, context, *repository, picked->id);
    if (!snapshot) return fail_step(context, snapshot.error());
    auto tested = run_test_restore_step(configuration, context, *repository, std::span(&*snapshot, 1));
    if (!tested) fail_step(context, to_long_text(tested.error()));
    return;
  }
  // Without a picked id, the pick is Newest, and its source option filters the paths.
  const auto& newest = std::get<SnapshotPick::Newest>(step.pick.value);
  const SourcePaths paths = source_paths(collection, newest.source, source_snapshot_path);
  // A named repository is tested alone, with no fallback. If no snapshot matches, the step fails
  // with NoSnapshotOfThem.
  if (step.repo) {
    auto repository = find_collection_repository(collection, step.repo);
    if (!repository) return fail_step(context, to_long_text(repository.error()));
    auto listing = list_repo_snapshots(configuration, context, *repository);
    if (!listing) return fail_step(context, to_long_text(listing.error()));
    auto selected = matching_snapshots(*listing, paths, std::nullopt);
    if (selected.empty()) {
      return fail_step(context, to_long_text(EngineError{EngineError::NoSnapshotOfThem{repository->profile_name()}}));
    }
    auto tested = run_test_restore_step(configuration, context, *repository, selected);
    if (!tested) fail_step(context, to_long_text(tested.error()));
    return;
  }
  // Default options mean no `at` limit and no `from`, so every repository of the collection is
  // searched.
  auto found = find_restore_snapshots(configuration, context, std::nullopt, paths, RestoreOptions{});
  if (!found) return fail_step(context, to_long_text(found.error()));
  if (found->empty()) {
    return fail_step(context, to_long_text(EngineError{EngineError::NoMatchingSnapshot{collection.name()}}));
  }
  if (found->front().snapshots.size() < paths.size()) {
    push_step_result(context, run_result::SomeSources{found->front().snapshots.size(), paths.size()});
  }
  std::size_t index = 0;
  auto tested = run_test_restore_step(configuration, context, (*found)[0].repository, (*found)[0].snapshots);
  // Unlike restore_from, any failure falls back, not only NotRestored, until the list ends or the
  // step is stopping.
  while (!tested && index + 1 < found->size() && !stopping(context)) {
    push_step_result(context, run_result::FallingBack{(*found)[index].repository.profile_name(),
                                                      (*found)[index + 1].repository.profile_name(),
                                                      to_long_text(tested.error())});
    ++index;
    tested = run_test_restore_step(configuration, context, (*found)[index].repository, (*found)[index].snapshots);
  }
  if (!tested) fail_step(context, to_long_text(tested.error()));
}

}  // namespace quarrytide
