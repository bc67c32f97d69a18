// The small closed vocabularies that runs, steps, results and their records share: levels,
// run kinds, triggers, statuses and what a check reads. Their words are stored (run records,
// JSON lines): renaming one is a data migration.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runs/check_reading.hpp"
#include "runs/label_words.hpp"

namespace quarrytide {

// Ordered: the worst of several levels is the highest.
enum class ResultLevel : std::uint8_t { Success = 0, Warning = 1, Failure = 2 };

// "success", "warning", "failure".
std::string_view result_level_word(ResultLevel level);
[[nodiscard]] std::optional<ResultLevel> parse_result_level(std::string_view word);
// Every level's word, indexed by the enumeration's value (readers of stored records refuse the rest).
[[nodiscard]] std::span<const std::string_view> result_level_words();

enum class RunKind : std::uint8_t { Backup, Copy, Prune, Check, Restore, TestRestore, Recreate };

// "backup", "copy", "prune", "check", "restore", "test-restore", "re-create".
std::string_view run_kind_word(RunKind kind);
[[nodiscard]] std::optional<RunKind> parse_run_kind(std::string_view word);
[[nodiscard]] std::span<const std::string_view> run_kind_words();

enum class Trigger : std::uint8_t { Cli, Schedule, Web };

// "cli", "schedule", "web".
std::string_view trigger_word(Trigger trigger);
[[nodiscard]] std::optional<Trigger> parse_trigger(std::string_view word);
[[nodiscard]] std::span<const std::string_view> trigger_words();

// Ordered as stored.
enum class RunStatus : std::uint8_t {
  Queued,
  Running,
  Succeeded,
  SucceededWithWarnings,
  Failed,
  Skipped,
  Cancelled,
  Interrupted,
};

std::string_view run_status_word(RunStatus status);
[[nodiscard]] std::optional<RunStatus> parse_run_status(std::string_view word);
[[nodiscard]] std::span<const std::string_view> run_status_words();

// "structure", "3/10", "5.5%", "1.0 GiB", "all".
std::string check_reading_text(const CheckReading& reading);

// The `reading-what` message: "its structure", "data subset 3/10", "5% of its data at random".
std::string reading_what_text(const CheckReading& reading);
LabelWords reading_what_words(const CheckReading& reading);

}  // namespace quarrytide
