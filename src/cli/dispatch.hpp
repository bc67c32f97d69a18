// The dispatch of a parsed command: the commands that manage the program itself are answered
// first, without preparation; every other command goes through the common preparation
// (settings, stall time-out, state store, selection) and, for the commands that work on
// collections, through `run_with_ctrl_c` to its handler. `run_command` returns the command's
// outcome or its error and prints no final error itself. Runs on the main thread, once.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "cli/cli_error.hpp"
#include "cli/command_context.hpp"
#include "cli/parsed_command.hpp"
#include "runs/run_vocabulary.hpp"
#include "sys/tcp_exchange.hpp"

namespace quarrytide {

// What a command ends with: the greatest level its handler met, or its error.
using CommandOutcome = std::expected<ResultLevel, CliError>;

// The handler of a prepared command that works on collections. Until a command's handler is
// built it is absent, and the command ends with `NotBuilt` after its preparation.
struct PreparedCommand;
using CommandHandler = std::function<CommandOutcome(const Command&, PreparedCommand&)>;

struct DispatchOptions {
  CommandHandler handler{};
  // The limits of the health probe.
  sys::TcpExchangeLimits probe_limits{};
};

[[nodiscard]] CommandOutcome run_command(const Cli& cli, const DispatchOptions& options = {});

// Runs `body` under a step board titled `title` when the terminal has a live area: the board's
// ticker turns meanwhile, an error of the body becomes the board's failure line and the outcome
// failure, and the finished board stays on the screen. Without a live area, the body alone.
[[nodiscard]] CommandOutcome run_with_step_board(std::string title, const std::function<CommandOutcome()>& body);

// The common preparation: settings check, stall time-out, the state store (an in-memory copy for
// a dry run) and the selection, in that order; the first failure is the result.
[[nodiscard]] std::expected<CommandContext, CliError> prepare_command(const Command& command);

}  // namespace quarrytide
