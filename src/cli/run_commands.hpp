// The commands that ask for work on collections: `backup`, `copy`, `prune`, `check`, `restore`
// and `recreate` (`run_request_command`), and `due`, which runs what the schedules say is due now
// (`run_due_command`). Both run their collections one after another on the command's thread,
// print each collection's final board, let the notifications look at each collection and return
// the worst level they met.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_error.hpp"
#include "profiles/collection.hpp"
#include "runs/run_result.hpp"
#include "runs/run_vocabulary.hpp"
#include "state/request.hpp"

namespace quarrytide {

struct PreparedCommand;

// With no selected collection and no problem of the profiles, the log event `no-profiles`;
// whether it was written (the command then ends with a warning).
bool report_no_profiles(const std::vector<Collection>& collections, std::uint8_t configuration_level);

// `restore` with `--dry-run` and none of `--at-time`, `--to`, `--missing`, `--snapshot-path` is
// a test restore.
RunKind restore_kind(bool dry_run, const RestoreOptions& options);

// Registers the selected requests as queued runs, runs them collection by collection and
// discards what never ran. `source`: only the collections' source holding this path (restore).
// `results`, when given, receives the results of every collection's runs.
[[nodiscard]] std::expected<ResultLevel, CliError> run_request_command(PreparedCommand& prepared, RunKind kind,
                                                                       const RestoreOptions& options,
                                                                       const std::optional<std::string>& source,
                                                                       std::vector<RunResult>* results = nullptr);

// Runs each due request of each selected collection once, recorded as started by the schedule.
ResultLevel run_due_command(PreparedCommand& prepared);

}  // namespace quarrytide
