// Interruption on the command line, and the preparation of a command that works on collections.
// `ctrl_c_thread` is the program's handler of console control events: the first requests the
// process's stop (the stop of the command's services: the engine, the rustic driver and the
// tickers stop what they do), the second kills the process groups of the children still known and
// ends the process with 130. `run_with_ctrl_c` makes the command's services, installs the handler
// on their stop, switches the run board's registry and ticker on and loads rustic and the
// profiles, giving the `PreparedCommand` that the command's handler works with.
#pragma once

#include <expected>
#include <memory>
#include <stop_token>
#include <thread>

#include "cli/cli_error.hpp"
#include "cli/command_context.hpp"
#include "profiles/configuration.hpp"

namespace quarrytide {

// Called once per console control event, in order, on the facility's own thread, with the
// process's stop.
void ctrl_c_thread(std::stop_source& stop);

// Whether a console control event has come: the command that ends was stopped with Ctrl-C.
bool interrupted_by_ctrl_c();

// What a command's handler works with. The run board's ticker (on a terminal) lives as long as
// the value and is stopped and joined when it goes.
struct PreparedCommand {
  CommandContext context;
  Configuration configuration;  // its services hold the context's store, the registry and the stop

  PreparedCommand(CommandContext context, Configuration configuration);
  ~PreparedCommand();
  PreparedCommand(const PreparedCommand&) = delete;
  PreparedCommand& operator=(const PreparedCommand&) = delete;

  // Starts the run board's ticker, which redraws until this value goes or the process's stop is
  // requested.
  void start_board_ticker();

 private:
  std::shared_ptr<int> board_alive_;
  std::thread ticker_;
};

// In order: makes the command's services, installs `ctrl_c_thread` on their stop (a second
// installation, or a facility that cannot install, is `NoSignalHandler`), gives them the registry
// of running runs (redrawing the run board on a terminal), locates rustic and loads the profiles,
// checks the selection against them and sets the run board's shown names. The first failure is
// the result.
[[nodiscard]] std::expected<std::unique_ptr<PreparedCommand>, CliError> run_with_ctrl_c(CommandContext context);

}  // namespace quarrytide
