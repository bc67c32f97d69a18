/*
 * Lists one repository's snapshots of the context's collection. It runs rustic `snapshots`,
 * grouped by the profile's value and filtered by the sources' path lists, then takes the
 * best-fitting group for each source. The result is recorded in the inventory, as the ledger's
 * newest time, and in the run's kept listings. The kept listings are read and written under the
 * state's listings mutex, which is released while rustic runs. Each path list is the recorded path
 * when one is set, else the profile's snapshot paths or its paths as written.
 */
#include "engine/snapshot_listing.hpp"

#include "engine/repo_creation.hpp"

#include <algorithm>

#include "base/live_area.hpp"
#include "base/log_sink.hpp"
#include "base/try.hpp"
#include "engine/hooked_sources.hpp"
#include "engine/repo_creation.hpp"
#include "engine/run_words.hpp"
#include "engine/snapshot_groups.hpp"
#include "engine/step_outcome.hpp"
#include "profiles/configuration.hpp"
#include "state/inventory.hpp"

namespace quarrytide {

std::vector<std::string> source_snapshot_path(const BackupSource& source) {
  // `auto` makes `recorded` a local optional, so moving out of it leaves the stored record as it
  // is; a recorded list wins over the profile's paths.
  if (auto recorded = source.recorded_path->value()) return std::move(*recorded);
  return source.snapshot_paths;
}

// The same choice as above, falling back to the paths as written rather than the snapshot paths.
std::vector<std::string> clone_current_path_list(const BackupSource& source) {
  if (auto recorded = source.recorded_path->value()) return std::move(*recorded);
  return source.lexical_paths;
}

// The record is reached through a pointer, so a const source can still be written.
void set_source_snapshot_path(const BackupSource& source, std::vector<std::string> paths) {
  source.recorded_path->set_value(std::move(paths));
}

SourceSnapshots source_snapshots_in_group(const BackupSource& source, std::string_view first_key,
                                          std::string_view second_key, const SnapshotGroup& group) {
  SourceSnapshots found;
  // A group whose key has no hostname fits any source.
  found.host_fits = !group.group_key.hostname || *group.group_key.hostname == source.host;
  for (const Snapshot& snapshot : group.snapshots) {
    // The key is built as in find_shrunk_group, so the order of a snapshot's paths and any
    // duplicates among them do not matter.
    const std::string key = join_sorted_unique(snapshot.paths);
    if (key == first_key || key == second_key) found.snapshots.push_back(snapshot);
  }
  return found;
}

std::expected<std::vector<SnapshotGroup>, RunnerError> collect_snapshot_groups(const Configuration& configuration,
                                                                              CallSink& sink,
                                                                              const Repository& repository,
                                                                              std::vector<std::string> args) {
  // Three layers can fail: the call itself, rustic's outcome, and reading the grouped JSON. Each
  // failure is returned as a RunnerError.
  auto output = invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder,
                              std::move(args), nullptr, false);
  if (!output) return std::unexpected(std::move(output).error());
  auto checked = check_rustic_outcome(std::move(*output));
  if (!checked) return std::unexpected(RunnerError{std::move(checked).error()});
  auto groups = read_snapshot_groups(*checked, configuration.rustic.binary.version);
  if (!groups) return std::unexpected(RunnerError{std::move(groups).error()});
  return std::move(*groups);
}

namespace {

// The filter lists: every source's snapshot paths, then each second form not present yet.
std::vector<std::vector<std::string>> filter_path_lists(const std::vector<BackupSource>& sources) {
  // Every source's snapshot paths come first, even when two sources share them. Second forms are
  // checked against all lists gathered so far, so a shared second form is added only once.
  std::vector<std::vector<std::string>> lists;
  for (const BackupSource& source : sources) lists.push_back(source_snapshot_path(source));
  for (const BackupSource& source : sources) {
    auto second = clone_current_path_list(source);
    if (std::ranges::find(lists, second) == lists.end()) lists.push_back(std::move(second));
  }
  return lists;
}

// Unlike join_sorted_unique, this keeps the list's order and its duplicates: {"/b","/a"} gives
// "/b,/a".
std::string join_in_order(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) joined += ',';
    joined += text;
  }
  return joined;
}

Timestamp newest_time(const std::vector<Snapshot>& snapshots) {
  // front() is read without a check, so the list must be non-empty. Both callers ensure that.
  Timestamp newest = snapshots.front().time;
  for (const Snapshot& snapshot : snapshots) newest = std::max(newest, snapshot.time);
  return newest;
}

// The snapshots of the best group for the source: a group whose host fits beats one whose host
// does not; then the newer newest snapshot; then the later group.
std::vector<Snapshot> best_group_snapshots(const BackupSource& source, const std::vector<SnapshotGroup>& groups) {
  const std::string first_key = join_sorted_unique(source_snapshot_path(source));
  const std::string second_key = join_sorted_unique(clone_current_path_list(source));
  std::optional<SourceSnapshots> best;
  for (const SnapshotGroup& group : groups) {
    SourceSnapshots candidate = source_snapshots_in_group(source, first_key, second_key, group);
    if (candidate.snapshots.empty()) continue;
    // std::pair compares host_fits first, with true beating false, then the newest time. Example:
    // a group that fits, with its newest at noon, beats a later group that does not fit. Because
    // of >=, a later group with an equal pair replaces the earlier one.
    if (!best || std::pair(candidate.host_fits, newest_time(candidate.snapshots)) >=
                     std::pair(best->host_fits, newest_time(best->snapshots))) {
      best = std::move(candidate);
    }
  }
  // A source that no group matches adds nothing to the listing.
  return best ? std::move(best->snapshots) : std::vector<Snapshot>{};
}

// Shows the listing on the current step, or as a progress record without one.
void show_listing(const RunContext& context, const std::string& profile) {
  const RunActivity activity = run_activity::Listing{profile};
  // With a current step the activity goes on the step; otherwise a progress log record carries the
  // activity as JSON.
  if (context.sink.current_step()) {
    set_step_activity(context, activity, WithDoingLabel::No);
    return;
  }
  write_log_record(log_target::progress, LogLevel::Info, context.collection().name(), describe_run_activity(activity),
                   "{\"event\":" + serialize_activity(activity) + "}");
}

void end_listing(const RunContext& context) {
  // This clears whichever place show_listing used, chosen by the same test.
  if (context.sink.current_step()) {
    clear_step_activities(context);
  } else {
    clear_progress_line();
  }
}

}  // namespace

std::expected<std::vector<Snapshot>, RunnerError> list_repo_snapshots(const Configuration& configuration,
                                                                     const RunContext& context,
                                                                     const Repository& repository) {
  const std::string& profile = repository.profile_name();
  {
    std::lock_guard lock(context.state->listings_mutex);
    // A kept listing is returned as a copy, before any learning, argument building or rustic run.
    if (auto kept = context.state->kept_listings.find(profile); kept != context.state->kept_listings.end()) {
      return kept->second;
    }
  }
  // Learning can change the paths the filters are built from, so it comes before
  // filter_path_lists; its failure is ignored.
  ignore_error(learn_hooked_source_paths(configuration, context, repository),
               "learning only sharpens the filters; the listing goes on with the paths known so far");

  const ProfileModel& own = *context.collection().profile;
  std::vector<std::string> args{"snapshots", "--json", "--group-by", own.group_by};
  // There is one `--filter-paths-exact` per path list, each list joined in its own order.
  for (const auto& list : filter_path_lists(own.sources)) {
    args.push_back(filter_paths_exact_argument(join_in_order(list)));
  }
  show_listing(context, profile);
  RunCallSink sink(context.sink);
  auto groups = collect_snapshot_groups(configuration, sink, repository, std::move(args));
  // This runs whether or not the listing succeeded, so the shown activity is always cleared.
  end_listing(context);
  if (!groups) {
    // A repository that rustic cannot open shows so until a listing opens it again.
    const std::string error = to_long_text(groups.error());
    // Only failures classed as an open failure other than `Other` are stored as `Failed`; any
    // other error leaves the inventory as it was.
    const auto cause = open_failure_of(error);
    if (configuration.services->store && cause && *cause != OpenFailure::Other) {
      save_inventory_at_step_end(configuration, context,
                                 {own.name, profile, InventoryChange::Failed{error, configuration.services->now()}});
    }
    return std::unexpected(std::move(groups).error());
  }

  std::vector<Snapshot> listing;
  for (const BackupSource& source : own.sources) {
    // Sources are appended in order, so a snapshot that fits two sources appears once for each.
    auto chosen = best_group_snapshots(source, *groups);
    listing.insert(listing.end(), std::make_move_iterator(chosen.begin()), std::make_move_iterator(chosen.end()));
  }

  if (configuration.services->store) {
    // The listing and the newest snapshot it shows, in one write.
    std::vector<LedgerChange> latest;
    // An empty listing is still stored, but it sets no newest time.
    if (!listing.empty()) latest.push_back(NewestSnapshot{.repository = profile, .at = newest_time(listing)});
    save_inventory_at_step_end(configuration, context,
                               {own.name, profile, InventoryChange::Listed{listing, false, configuration.services->now()}},
                               std::move(latest));
  }
  // The mutex is taken again only here, after rustic has finished. A listing kept meanwhile by
  // another thread is overwritten.
  std::lock_guard lock(context.state->listings_mutex);
  context.state->kept_listings.insert_or_assign(profile, listing);
  // A copy is returned, and the kept one serves later calls in this run.
  return listing;
}

}  // namespace quarrytide
