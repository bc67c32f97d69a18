#include "cli/handlers.hpp"

#include "base/i18n.hpp"
#include "base/log_sink.hpp"
#include "base/overloaded.hpp"
#include "cli/collections_listing.hpp"
#include "cli/interruption.hpp"
#include "cli/keep_profiles.hpp"
#include "cli/notify_command.hpp"
#include "cli/run_commands.hpp"
#include "runs/step_board.hpp"

namespace quarrytide {

namespace {

CommandOutcome run_requests(PreparedCommand& prepared, RunKind kind, const RestoreOptions& options = {},
                       const std::optional<std::string>& source = std::nullopt) {
  return run_request_command(prepared, kind, options, source);
}

// Before a restore in place on a terminal: its dry run, and when that would replace files the
// question whether to go on. False when the answer is no; a script (no terminal) is never asked.
std::expected<bool, CliError> asked_before_replacing(PreparedCommand& prepared, const RestoreOptions& options,
                                                     const std::optional<std::string>& source) {
  if (options.to || prepared.context.dry_run || !can_prompt()) return true;
  RestoreOptions dry_run = options;
  dry_run.dry_run = true;
  std::vector<RunResult> results;
  auto previewed = run_request_command(prepared, RunKind::Restore, dry_run, source, &results);
  if (!previewed) return std::unexpected(std::move(previewed.error()));
  const Replacements replacements = replaced_files(results);
  if (replacements.count == 0) return true;
  std::string names;
  for (const auto& name : replacements.names) names += (names.empty() ? "" : ", ") + name;
  if (replacements.count > replacements.names.size()) names += ", \u2026";
  const std::string question =
      message_text_with_args("cli-ask-replace", {{"count", replacements.count}, {"names", names}});
  auto answer = prompt_yes_no(question, question);
  if (!answer) return std::unexpected(CliError{CliError::NotWritten{CliError::Stream::Error, answer.error()}});
  return *answer;
}

CommandOutcome run_restore(PreparedCommand& prepared, const command::Restore& restore) {
  RestoreOptions options{.at = restore.at_time,
                         .path = restore.snapshot_path,
                         .to = restore.to,
                         .missing = restore.missing};
  if (restore.snapshot) options.snapshot = SnapshotId{*restore.snapshot};
  if (!prepared.context.selection.repos.empty()) options.from = prepared.context.selection.repos.front();
  const RunKind kind = restore_kind(prepared.context.dry_run, options);
  if (kind == RunKind::Restore) {
    auto asked = asked_before_replacing(prepared, options, restore.source);
    if (!asked) return std::unexpected(std::move(asked.error()));
    if (!*asked) {
      // No is not a restore: a script that answers must not read it as one.
      write_log_record(log_target::quarrytide, LogLevel::Error, std::nullopt, message_text("cli-nothing-restored"));
      return ResultLevel::Failure;
    }
  }
  auto outcome = run_requests(prepared, kind, options, restore.source);
  if (!outcome || kind != RunKind::Restore) return outcome;
  if (auto kept = offer_to_keep_profiles(prepared, prepared.context.dry_run); !kept) {
    return std::unexpected(std::move(kept.error()));
  }
  return outcome;
}

}  // namespace

CommandOutcome handle_command(const Command& command, PreparedCommand& prepared) {
  const auto not_built = [&] {
    return CommandOutcome(std::unexpected(CliError{CliError::NotBuilt{std::string(command_name(command))}}));
  };
  // One lambda a command and none for "any other", so that a new command does not compile
  // until it has a handler here (or is named among those that never reach one).
  return std::visit(
      Overloaded{
          [&](const command::Due&) -> CommandOutcome { return run_due_command(prepared); },
          [&](const command::Backup&) -> CommandOutcome { return run_requests(prepared, RunKind::Backup); },
          [&](const command::Copy&) -> CommandOutcome { return run_requests(prepared, RunKind::Copy); },
          [&](const command::Prune&) -> CommandOutcome { return run_requests(prepared, RunKind::Prune); },
          [&](const command::Check&) -> CommandOutcome { return run_requests(prepared, RunKind::Check); },
          [&](const command::Recreate& recreate) -> CommandOutcome {
            return run_requests(prepared, RunKind::Recreate, RestoreOptions{.from = recreate.from});
          },
          [&](const command::Restore& restore) -> CommandOutcome { return run_restore(prepared, restore); },
          [&](const command::Notify&) -> CommandOutcome { return run_notify_command(prepared); },
          [&](const command::Collections& collections) -> CommandOutcome {
            return refresh_collections(prepared, collections.refresh);
          },
          // The dispatcher answers these before any preparation.
          [&](const command::Serve&) -> CommandOutcome { return not_built(); },
          [&](const command::Install&) -> CommandOutcome { return not_built(); },
          [&](const command::Uninstall&) -> CommandOutcome { return not_built(); },
          [&](const command::Update&) -> CommandOutcome { return not_built(); },
          [&](const command::Healthcheck&) -> CommandOutcome { return not_built(); },
      },
      command);
}

}  // namespace quarrytide
