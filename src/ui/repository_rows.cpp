/*
 * Turns a collection's status into page rows. build_collection_summary gives the primary's row,
 * then one row per copy target; each comes from repository_summary, which derives colour class,
 * copy offer, schedule labels, last times and snapshot count from the status's shared maps.
 * collection_page_rows matches each source to the primary's listed snapshots by their sorted,
 * deduplicated paths, keeping the latest. restore_hint reads the finished rows.
 */
#include "ui/repository_rows.hpp"

#include <algorithm>

#include "base/i18n.hpp"
#include "base/overloaded.hpp"
#include "engine/result_text.hpp"
#include "engine/snapshot_groups.hpp"
#include "engine/snapshot_listing.hpp"

namespace quarrytide {

namespace {

// A Missing or CannotOpen repository is a failure on the primary but only a warning on a copy
// target. Any status without its own case is "muted".
std::string level_class_of(const RepoStatus& status, bool primary) {
  namespace s = repo_status;
  return std::visit(Overloaded{
                        [&](const s::Missing&) { return primary ? "failure" : "warning"; },
                        [&](const s::CannotOpen&) { return primary ? "failure" : "warning"; },
                        [](const s::CopyFailing&) { return "warning"; },
                        [](const s::Stale&) { return "warning"; },
                        [](const s::Behind&) { return "success"; },
                        [](const s::InSync&) { return "success"; },
                        [](const auto&) { return "muted"; },
                    },
                    status.value);
}

// A copy is wanted when a repository's status is CopyFailing, Stale or Behind.
bool copy_wanted(const RepoStatus& status) {
  namespace s = repo_status;
  return std::holds_alternative<s::CopyFailing>(status.value) || std::holds_alternative<s::Stale>(status.value) ||
         std::holds_alternative<s::Behind>(status.value);
}

std::optional<ScheduleInfo> schedule_info(const std::optional<StepSchedule>& schedule) {
  if (!schedule) return std::nullopt;
  return ScheduleInfo{schedule->text, schedule->next, schedule->error};
}

// A failing step shows no time, a done step shows when it finished, and a step that never ran
// shows never.
LastTime last_time_of(const StepState& state) {
  return std::visit(Overloaded{
                        [](const step_state::Failing&) -> LastTime { return last_time::Failing{}; },
                        [](const step_state::Done& done) -> LastTime { return last_time::Past{done.at}; },
                        [](const step_state::Never&) -> LastTime { return last_time::Never{}; },
                    },
                    state);
}

// Standard input and the other stream sources have nothing to open.
bool is_local_source(const std::vector<std::string>& paths) {
  // Only a single path of "-" or a single "opendal:" path counts as a stream. Several paths, even
  // one of them "-", count as local.
  if (paths.size() == 1 && paths[0] == "-") return false;
  return !(paths.size() == 1 && paths[0].starts_with("opendal:"));
}

}  // namespace

RepositoryRow repository_summary(const CollectionStatus& status, const RepoSummary& summary, bool primary,
                                 bool collection_copy_offered) {
  RepositoryRow row;
  row.status = summary.status;
  row.name = summary.name;
  row.location = summary.repository;
  row.primary = primary;
  row.level_class = level_class_of(summary.status, primary);
  // The primary offers a copy when any repository of the collection wants one, and a target only
  // when its own status does. For example, if one target is Behind, the primary and that target
  // offer a copy while an InSync target does not.
  row.copy_offered = primary ? collection_copy_offered : copy_wanted(summary.status);
  row.remote = status.remote_repos.contains(summary.name);
  row.listed = status.repos_not_missing.contains(summary.name);
  // An empty "doing" text counts as nothing running.
  if (const auto doing = status.repos_doing.find(summary.name); doing != status.repos_doing.end() && !doing->second.empty()) {
    row.doing = doing->second;
  }
  if (status.repos_without_keep.contains(summary.name)) {
    row.prune_blocked = describe_run_result(run_result::KeepsEverything{summary.name});
  }

  // The count stays "unknown" when the repository was never listed, is being listed, or has a null
  // inventory.
  row.snapshot_count = message_text("label-unknown");
  if (auto found = status.inventory_states.find(summary.name); found != status.inventory_states.end()) {
    if (std::holds_alternative<inventory_state::Listing>(found->second)) {
      row.listing = true;
    } else if (const auto& inventory = std::get<SharedInventory>(found->second)) {
      row.size_outdated = inventory->size_outdated;
      if (!inventory->result) {
        row.snapshot_count = message_text("label-error");
      } else {
        row.snapshot_count = std::to_string(inventory->result->snapshots.size());
        row.has_snapshots = !inventory->result->snapshots.empty();
        row.size = inventory->result->stored;
      }
    }
  }

  // A copy target shows the collection's backup schedule, labelled as its copy schedule.
  const std::string what = message_text(primary ? "label-backup-schedule" : "label-copy-schedule");
  row.backup_schedule = schedule_label(what, schedule_info(status.health.backup_schedule));
  row.check_schedule = schedule_label(message_text("label-check-schedule"), schedule_info(summary.check_schedule));
  row.prune_schedule = schedule_label(message_text("label-prune-schedule"), schedule_info(summary.prune_schedule));
  if (primary) {
    const auto& backup = status.health.backup_step;
    // Backup failures on record make the primary's last backup "failing" even when an earlier
    // backup succeeded.
    if (backup && backup->failures > 0) {
      row.last_backup = last_time::Failing{};
    } else if (status.health.last_backup) {
      row.last_backup = last_time::Past{*status.health.last_backup};
    } else {
      row.last_backup = last_time::Never{};
    }
  } else {
    row.last_backup = last_time_of(summary.copy_state);
  }
  row.last_check = last_time_of(summary.check_state);
  row.last_prune = last_time_of(summary.prune_state);
  return row;
}

CollectionView build_collection_summary(const CollectionStatus& status, const std::string& label) {
  CollectionView view;
  const CollectionHealth& health = status.health;
  view.collection = health.primary.name;
  view.collection_label = label;
  view.issues = health.issues;
  view.level = health.level;
  view.configured = status.configured;
  view.listing_wanted = status.configured && !status.primary_listed;
  // An unconfigured collection keeps its health, issues and level but gets no rows and wants no
  // listing.
  if (!status.configured) return view;
  // Copy is offered collection-wide when the primary or any target wants one. Every row receives
  // this flag, but only the primary's row uses it.
  bool copy_offered = copy_wanted(health.primary.status);
  for (const auto& target : health.targets) copy_offered = copy_offered || copy_wanted(target.status);
  view.repositories.push_back(repository_summary(status, health.primary, true, copy_offered));
  for (const auto& target : health.targets) {
    view.repositories.push_back(repository_summary(status, target, false, copy_offered));
  }
  return view;
}

std::vector<SourceRow> collection_page_rows(const CollectionStatus& status) {
  const std::span<const Snapshot> snapshots = status.snapshots();
  std::vector<SourceRow> rows;
  for (std::size_t index = 0; index < status.sources.size(); ++index) {
    const BackupSource& source = status.sources[index];
    SourceRow row;
    row.paths = source.sources;
    for (std::size_t path = 0; path < source.sources.size(); ++path) {
      row.ids.push_back(std::to_string(index) + "/" + std::to_string(path));
    }
    row.local = is_local_source(source.sources);
    // Joining the sorted, unique paths makes path order and duplicates irrelevant. Because of
    // ">=", the later snapshot in listing order wins when times are equal.
    const std::string key = join_sorted_unique(source_snapshot_path(source));
    const Snapshot* latest = nullptr;
    for (const Snapshot& snapshot : snapshots) {
      if (join_sorted_unique(snapshot.paths) != key) continue;
      if (latest == nullptr || snapshot.time >= latest->time) latest = &snapshot;
    }
    // A matching snapshot without summary counts as unknown, the same as no match, and size stays
    // empty.
    if (latest != nullptr && latest->summary) {
      row.files = std::to_string(latest->summary->total_files_processed);
      row.size = latest->summary->total_bytes_processed;
    } else {
      row.files = message_text("label-unknown");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// With no rows there is nothing to say, so it returns false.
bool restore_hint(const std::vector<RepositoryRow>& repositories) {
  return !repositories.empty() &&
         std::ranges::none_of(repositories, [](const RepositoryRow& row) { return row.has_snapshots; });
}

}  // namespace quarrytide
