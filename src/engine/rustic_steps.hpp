// The rustic command lines that the steps share: the backup's dry run, a repository's index
// figures, the dump behind a download, the copy of snapshots to a copy target and the creation
// of a copy target's repository. Each runs through `invoke_rustic` (which adds the profile and
// the dry-run rule) or hands the command back; failures are the rustic driver's errors.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/run_context.hpp"
#include "profiles/collection.hpp"
#include "rustic/cli.hpp"
#include "rustic/snapshot.hpp"
#include "rustic/stats.hpp"

namespace quarrytide {

struct Configuration;

// What a backup would write, and the sources that rustic reports it cannot read (path, reason).
struct BackupDryRun {
  std::vector<Planned> records;
  std::vector<std::pair<std::string, std::string>> unreadable;
};

// "backup --dry-run --json". A failing exit is accepted when rustic named unreadable items.
[[nodiscard]] std::expected<BackupDryRun, RunnerError> run_backup_dry_run(const Configuration& configuration,
                                                                          CallSink& sink, const Repository& repository);

// "repoinfo --only-index --json".
[[nodiscard]] std::expected<RepoStats, RunnerError> run_repoinfo(const Configuration& configuration, CallSink& sink,
                                                                 const Repository& repository);

// What "dump" writes: a zip archive (a download of a folder), the file's bytes unchanged (a
// download of a file) or a tar stream (the test restore).
enum class DumpArchive { Zip, Content, Tar };

// "dump --archive <kind> -- <target>": the target after "--", so that no snapshot id or path is
// ever read as an option.
[[nodiscard]] std::vector<std::string> dump_arguments(DumpArchive archive, std::string target);

// The rustic call of a download, for `RusticRunner::start_child`: "dump --archive zip|content --
// <id>[:<path>]" in the repository's profile, zip for a folder.
[[nodiscard]] std::expected<RusticInvocation, NotASnapshotId> dump_invocation(const Repository& repository,
                                                                              std::string_view snapshot,
                                                                              const std::optional<std::string>& path,
                                                                              DumpArchive archive);

// Why a copy did not run or failed: an id that is no snapshot id, or the rustic driver's error
// (a failed command is `Failed` with its account).
struct CopyError {
  std::variant<RunnerError, NotASnapshotId> reason;
};
std::string to_long_text(const CopyError& error);

enum class CreateTarget { No, Yes };

// "copy <ids>|--filter-last 0 --target <target> [--init]", its outcome unchecked: rustic exits 0
// when only a target failed, so the target's listing decides. Creating in a dry run fails with
// `DryRunCreates` before anything runs.
[[nodiscard]] std::expected<RusticOutput, CopyError> invoke_rustic_copy(const Configuration& configuration,
                                                                        CallSink& sink, const Repository& source,
                                                                        std::span<const std::string> ids,
                                                                        std::string_view target, CreateTarget create,
                                                                        const ProgressCallback* progress);

// The same, checked: a failed command is `Failed` with its account.
[[nodiscard]] std::expected<RusticOutput, CopyError> run_rustic_copy(const Configuration& configuration,
                                                                     CallSink& sink, const Repository& primary,
                                                                     std::span<const std::string> ids,
                                                                     std::string_view target, CreateTarget create,
                                                                     const ProgressCallback* progress);

// Creates an empty repository with "init" (rustic picks new chunker parameters), for a caller
// that holds it; the error's text when it failed. A dry run fails with `DryRunCreates` before
// anything runs.
[[nodiscard]] std::optional<std::string> run_rustic_init(const Configuration& configuration, const RunContext& context,
                                                         const Repository& repository);

// Creates the target's repository by a copy of nothing with "--init", then forgets its stored
// repository id and the run's kept listing of it.
[[nodiscard]] std::expected<void, CopyError> create_copy_target(const Configuration& configuration,
                                                                const RunContext& context,
                                                                const Repository& target);

}  // namespace quarrytide
