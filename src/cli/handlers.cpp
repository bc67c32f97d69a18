#include "cli/handlers.hpp"

#include "cli/collections_listing.hpp"
#include "cli/interruption.hpp"
#include "cli/keep_profiles.hpp"
#include "cli/notify_command.hpp"
#include "cli/run_commands.hpp"

namespace quarrytide {

namespace {

CommandOutcome run_requests(PreparedCommand& prepared, RunKind kind, const RestoreOptions& options = {},
                       const std::optional<std::string>& source = std::nullopt) {
  return run_request_command(prepared, kind, options, source);
}

}  // namespace

CommandOutcome handle_command(const Command& command, PreparedCommand& prepared) {
  if (std::holds_alternative<command::Due>(command)) return run_due_command(prepared);
  if (std::holds_alternative<command::Backup>(command)) return run_requests(prepared, RunKind::Backup);
  if (std::holds_alternative<command::Copy>(command)) return run_requests(prepared, RunKind::Copy);
  if (std::holds_alternative<command::Prune>(command)) return run_requests(prepared, RunKind::Prune);
  if (std::holds_alternative<command::Check>(command)) return run_requests(prepared, RunKind::Check);
  if (const auto* recreate = std::get_if<command::Recreate>(&command)) {
    return run_requests(prepared, RunKind::Recreate, RestoreOptions{.from = recreate->from});
  }
  if (const auto* restore = std::get_if<command::Restore>(&command)) {
    RestoreOptions options{.at = restore->at_time,
                           .path = restore->snapshot_path,
                           .to = restore->to,
                           .missing = restore->missing};
    if (restore->snapshot) options.snapshot = SnapshotId{*restore->snapshot};
    if (!prepared.context.selection.repos.empty()) options.from = prepared.context.selection.repos.front();
    const RunKind kind = restore_kind(prepared.context.dry_run, options);
    auto outcome = run_requests(prepared, kind, options, restore->source);
    if (!outcome || kind != RunKind::Restore) return outcome;
    if (auto kept = offer_to_keep_profiles(prepared, prepared.context.dry_run); !kept) {
      return std::unexpected(std::move(kept.error()));
    }
    return outcome;
  }
  if (std::holds_alternative<command::Notify>(command)) return run_notify_command(prepared);
  if (const auto* collections = std::get_if<command::Collections>(&command)) {
    return refresh_collections(prepared, collections->refresh);
  }
  return std::unexpected(CliError{CliError::NotBuilt{std::string(command_name(command))}});
}

}  // namespace quarrytide
