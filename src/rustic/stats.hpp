// The other records of rustic's standard output: repository index figures, a backup dry run's
// plan, the entry of a snapshot's listing, and the snapshot ids a backup reports.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "rustic/snapshot.hpp"

namespace quarrytide {

struct Sized {
  std::uint64_t size = 0;       // as stored in the repository
  std::uint64_t data_size = 0;  // of the data itself
  friend bool operator==(const Sized&, const Sized&) = default;
};

struct RepoIndex {
  std::vector<Sized> blobs;
};

struct RepoStats {
  std::optional<RepoIndex> index;
};

// One snapshot that a backup would create.
struct Planned {
  std::vector<std::string> paths;
  std::optional<Summary> summary;
};

// `Other` is a regular file; `Special` a fifo, socket or device, which rustic lists with its own
// mode letter (p, s, c, b) and which holds no data to restore or count.
enum class ListedKind { Dir, Symlink, Other, Special };

// One entry of a listing of a snapshot's contents (`ls --long`).
struct Listed {
  std::string path;
  ListedKind kind = ListedKind::Other;
  std::uint64_t size = 0;
  std::optional<Timestamp> mtime;
};

// A repository's configuration as `cat config` prints it; only its id is read.
struct RepoConfig {
  std::string id;
};

// `cat config`, located in the output like every record.
[[nodiscard]] std::expected<RepoConfig, RusticError> read_repo_config(const RusticOutput& output,
                                                                      const SemanticVersion& version);

// `repoinfo --only-index --json`, located in the output.
[[nodiscard]] std::expected<RepoStats, RusticError> read_repo_stats(const RusticOutput& output,
                                                                    const SemanticVersion& version);

// The `Planned` values of a dry run, in order; the first failure refuses the whole plan.
[[nodiscard]] std::expected<std::vector<Planned>, std::string> read_dry_run_plan(std::string_view stdout_text);

// What a backup's summary lines say it saved, in order (other lines are skipped): the snapshot ids, none for a summary without one
// (nothing changed, nothing saved). An error when there is no summary line at all or a summary names
// something that is not a snapshot id: then the output does not say what was saved.
[[nodiscard]] std::expected<std::vector<SnapshotId>, std::string> read_backup_summaries(std::string_view stdout_text);

}  // namespace quarrytide
