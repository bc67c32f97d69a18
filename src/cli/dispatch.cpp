/*
 * Dispatches a parsed command line. `run_command` visits the command variant with one lambda per
 * command. Update, install and uninstall run under the step board, healthcheck probes the listen
 * address, and serve sets itself up. The collection commands go through `run_prepared`:
 * `prepare_command`, then `run_with_ctrl_c`, then the injected handler. Each stage reports failure
 * as a `CliError` in the unexpected branch, and the first failing stage ends the command.
 */
#include "cli/dispatch.hpp"

#include <thread>

#include "base/duration_text.hpp"
#include "base/i18n.hpp"
#include "base/overloaded.hpp"
#include "base/settings.hpp"
#include "base/style.hpp"
#include "cli/command_table.hpp"
#include "cli/interruption.hpp"
#include "cli/parser.hpp"
#include "cli/serve_command.hpp"
#include "install/install_steps.hpp"
#include "install/path_entry.hpp"
#include "runs/events.hpp"
#include "runs/step_board.hpp"
#include "state/dry_run.hpp"
#include "state/resume.hpp"
#include "sys/stream_io.hpp"
#include "update/rustic_download.hpp"
#include "update/update_command.hpp"

namespace quarrytide {

namespace {

CommandOutcome not_built(const Command& command) {
  // Returned when no handler was supplied; preparation has already run by then.
  return std::unexpected(CliError{CliError::NotBuilt{std::string(command_name(command))}});
}

CommandOutcome print_top_help() {
  const CommandDef table = build_command();
  // The top-level help goes to descriptor 1, and a failed write becomes a NotWritten error on
  // Output.
  if (auto written = sys::write_all(1, render_help(table, {})); !written) {
    return std::unexpected(CliError{CliError::NotWritten{CliError::Stream::Output, written.error()}});
  }
  return ResultLevel::Success;
}

CommandOutcome healthcheck(const std::string& listen, const sys::TcpExchangeLimits& limits) {
  // A failed probe becomes the command's error; only a success emits the Healthy event, which is
  // tied to no run.
  if (auto probed = health_probe(listen, limits); !probed) return std::unexpected(CliError{std::move(probed.error())});
  emit_server_event(std::nullopt, server_event::Healthy{listen});
  return ResultLevel::Success;
}

// The install module's PATH entry, for the updates below it.
std::expected<void, std::string> add_to_path(const std::filesystem::path& folder) {
  // Turns the install module's error into its long text, the form that install, update, serve and
  // the rustic download expect.
  auto added = add_folder_to_path(folder);
  if (!added) return std::unexpected(to_long_text(added.error()));
  return {};
}

CommandOutcome install_or_uninstall(const InstallCommand& command, const DispatchOptions& options) {
  // Settings are checked before LISTEN is read; an unset LISTEN falls back to its default, which
  // is dereferenced and so must exist.
  if (auto checked = check_settings(); !checked) return std::unexpected(CliError{std::move(checked.error())});
  const std::string listen = read_setting(setting::LISTEN).value_or(std::string(*setting::LISTEN.default_value));
  sys::Systemctl systemctl;
  InstallContext context = process_install_context(systemctl, add_to_path);
  // The systemctl-based context is kept, except for the probe limits, which come from the caller.
  context.probe_limits = options.probe_limits;
  auto done = install_steps(command, listen, context);
  if (!done) return std::unexpected(CliError{std::move(done.error())});
  return ResultLevel::Success;
}

CommandOutcome update(const command::Update& command) {
  auto updated = run_update_command(command.dry_run, add_to_path);
  if (!updated) return std::unexpected(CliError{std::move(updated.error())});
  return ResultLevel::Success;
}

// A command that works on collections: the common preparation, then its handler.
CommandOutcome run_prepared(const Command& command, const DispatchOptions& options) {
  // Preparation and Ctrl-C handling come first, so a missing handler is reported only after the
  // state store has been opened.
  auto context = prepare_command(command);
  if (!context) return std::unexpected(std::move(context.error()));
  auto prepared = run_with_ctrl_c(std::move(*context));
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (!options.handler) return not_built(command);
  return options.handler(command, **prepared);
}

}  // namespace

std::expected<CommandContext, CliError> prepare_command(const Command& command) {
  // Order matters: settings first, then the rustic download, then the stall time-out, then the
  // state store. A dry run skips the download and the closing of interrupted runs, and opens the
  // dry-run state instead of the real one.
  if (auto checked = check_settings(); !checked) return std::unexpected(CliError{std::move(checked.error())});
  const bool dry_run = selection_dry_run(command);
  if (!dry_run) {
    if (auto checked = download_rustic(true, add_to_path); !checked) {
      return std::unexpected(CliError{std::move(checked.error())});
    }
  }
  // A bad stall time-out ends the command before any state is opened.
  auto stall_timeout = read_stall_timeout();
  if (!stall_timeout) return std::unexpected(CliError{std::move(stall_timeout.error())});
  // The listing of the collections is the one look at the state's health a user takes: it looks
  // through the whole file for damage, which the other commands meet only where they read.
  const StateCheck check =
      std::holds_alternative<command::Collections>(command) ? StateCheck::Always : StateCheck::AfterUncleanEnd;
  auto store = dry_run ? open_dry_run_state() : open_state_store(check);
  if (!store) return std::unexpected(CliError{std::move(store.error())});
  // Runs of processes that died (killed, crashed) would otherwise stay running for ever; their
  // queued web runs are left for the server to restart.
  if (!dry_run) close_interrupted_runs(*store);
  // The selection's names come from `command_selection`, in command-line order.
  return CommandContext{.store = std::move(*store),
                        .selection = command_selection(command),
                        .stall_timeout = *stall_timeout,
                        .dry_run = dry_run};
}

CommandOutcome run_with_step_board(std::string title, const std::function<CommandOutcome()>& body) {
  // Without a virtual terminal the body runs plainly and its outcome is returned unchanged.
  if (!style_flags().virtual_terminal) return body();
  open_step_board(std::move(title));
  std::jthread ticker([](std::stop_token stop) { board_ticker(std::move(stop)); });
  CommandOutcome outcome = body();
  // In the branch below, the jthread's destructor still joins the stopped ticker when the function
  // returns.
  auto board = close_step_board();
  if (!board) {
    // Someone else took the board away and may have opened another: this ticker ends at its
    // next tick.
    ticker.request_stop();
    return outcome;
  }
  // Joined before the note and the final print so that the ticker cannot draw over the final
  // board.
  ticker.join();
  // A success is passed as its level and an error as its long text. The level `push_board_note`
  // returns becomes the result, so after this point the command reports a level, not a `CliError`.
  BoardOutcome noted = outcome ? BoardOutcome(static_cast<std::uint8_t>(*outcome))
                               : BoardOutcome(std::unexpected(to_long_text(outcome.error())));
  const auto level = static_cast<ResultLevel>(push_board_note(*board, noted));
  print_final_step_board(*board);
  return level;
}

CommandOutcome run_command(const Cli& cli, const DispatchOptions& options) {
  // Without a command only the top help is printed; no settings are checked.
  if (!cli.command) return print_top_help();
  const Command& command = *cli.command;
  const auto prepared = [&] { return run_prepared(command, options); };
  // One lambda a command and none for "any other", so that a new command does not compile
  // until it is dispatched here.
  return std::visit(
      Overloaded{
          [&](const command::Update& update_command) -> CommandOutcome {
            return run_with_step_board(message_text("cli-update"), [&] { return update(update_command); });
          },
          [&](const command::Install& install) -> CommandOutcome {
            return run_with_step_board(message_text("cli-install"), [&] {
              return install_or_uninstall({.action = InstallCommand::Action::Install, .auto_update = install.auto_update},
                                          options);
            });
          },
          [&](const command::Uninstall& uninstall) -> CommandOutcome {
            return run_with_step_board(message_text("cli-uninstall"), [&] {
              return install_or_uninstall(
                  {.action = InstallCommand::Action::Uninstall, .delete_state = uninstall.delete_state}, options);
            });
          },
          [&](const command::Healthcheck&) -> CommandOutcome {
            // LISTEN is read without its default here, so an unset setting hands an empty address
            // to the probe.
            return healthcheck(read_setting(setting::LISTEN).value_or(""), options.probe_limits);
          },
          // The server prepares its own: it installs its own signal handling.
          [&](const command::Serve& serve) -> CommandOutcome {
            return serve_command(serve, add_to_path, options.probe_limits);
          },
          [&](const command::Due&) -> CommandOutcome { return prepared(); },
          [&](const command::Backup&) -> CommandOutcome { return prepared(); },
          [&](const command::Copy&) -> CommandOutcome { return prepared(); },
          [&](const command::Prune&) -> CommandOutcome { return prepared(); },
          [&](const command::Check&) -> CommandOutcome { return prepared(); },
          [&](const command::Restore&) -> CommandOutcome { return prepared(); },
          [&](const command::Recreate&) -> CommandOutcome { return prepared(); },
          [&](const command::Notify&) -> CommandOutcome { return prepared(); },
          [&](const command::Collections&) -> CommandOutcome { return prepared(); },
      },
      command);
}

}  // namespace quarrytide
