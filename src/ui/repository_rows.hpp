// The collection view that the collection, repository and home pages share: one `RepositoryRow`
// per repository (the primary, then the copy targets), the collection's source rows with the
// figures of each source's latest snapshot, and whether there is anything to restore.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/cell_values.hpp"
#include "health/collection_health.hpp"
#include "ui/collection_status.hpp"

namespace quarrytide {

struct RepositoryRow {
  std::optional<std::uint64_t> size;  // bytes on disk, from the last measure
  RepoStatus status;
  std::string name;
  std::optional<std::string> location;  // its password masked
  std::string snapshot_count;           // the count, or the text of an unknown or failed listing
  ScheduleLabel backup_schedule;        // a copy target's: "copy after the backup"
  ScheduleLabel check_schedule;
  ScheduleLabel prune_schedule;
  std::optional<std::string> prune_blocked;  // why prune is not offered
  std::optional<std::string> doing;          // what a running step does with it now
  LastTime last_backup;                      // a copy target's: its last copy
  LastTime last_check;
  LastTime last_prune;
  std::string level_class;  // "success", "warning", "failure" or "muted"
  bool primary = false;
  bool remote = false;
  bool listing = false;  // a listing runs now
  bool size_outdated = false;
  bool listed = false;  // the ledger does not record it as missing
  bool has_snapshots = false;
  bool copy_offered = false;
};

// The row of one repository of the status's collection.
RepositoryRow repository_summary(const CollectionStatus& status, const RepoSummary& summary, bool primary,
                                 bool collection_copy_offered);

struct CollectionView {
  std::string collection;
  std::string collection_label;
  std::vector<RepositoryRow> repositories;  // empty when the collection is not configured
  std::vector<Issue> issues;
  bool listing_wanted = false;  // configured, and no listing of the primary is stored
  bool configured = false;
  HealthLevel level = HealthLevel::Success;
};

CollectionView build_collection_summary(const CollectionStatus& status, const std::string& label);

// One source of the collection with the figures of its latest listed snapshot.
struct SourceRow {
  std::vector<std::string> ids;  // "<source>/<path>", counted from 0
  std::vector<std::string> paths;
  std::string files;                  // the file count, or the text of an unknown one
  std::optional<std::uint64_t> size;  // bytes processed
  bool local = true;                  // false for standard input ("-") and "opendal:" sources
};

// The collection's source rows, matched against the primary's listed snapshots by path.
std::vector<SourceRow> collection_page_rows(const CollectionStatus& status);

// Whether to say that there is nothing to restore: rows, and none of them has snapshots.
bool restore_hint(const std::vector<RepositoryRow>& repositories);

}  // namespace quarrytide
