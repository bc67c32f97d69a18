/*
 * Counts console control events in one shared atomic: the first requests the services' stop, and a
 * later one kills child process groups and exits 130. `run_with_ctrl_c` builds the services,
 * installs that handler on their stop source and sets up the run registry, redrawing the board on
 * a virtual terminal. It then loads the configuration, checks the selection scopes and publishes
 * the shown names. Only once all of that succeeds does it connect the board and start the ticker
 * owned by `PreparedCommand`.
 */
#include "cli/interruption.hpp"

#include <atomic>

#include "base/style.hpp"
#include "cli/run_board.hpp"
#include "cli/shown_names.hpp"
#include "engine/run_registry.hpp"
#include "profiles/collection.hpp"
#include "profiles/selection.hpp"
#include "runs/step_board.hpp"
#include "state/repo_facts.hpp"
#include "sys/child_process.hpp"
#include "sys/console_signals.hpp"

namespace quarrytide {

namespace {

// Process-wide and never reset, so `interrupted_by_ctrl_c` stays true after the first event for
// the rest of the run.
std::atomic<int> control_events{0};

}  // namespace

void ctrl_c_thread(std::stop_source& stop) {
  // `fetch_add` returns the previous count, so only the event that finds 0 asks for the stop.
  // Every later event takes the hard exit below.
  if (control_events.fetch_add(1) == 0) {
    stop.request_stop();
    return;
  }
  // The second event ends everything at once: the children first, since nothing runs the exit
  // handlers that would kill their groups.
  sys::kill_child_process_groups();
  sys::exit_immediately(130);
}

bool interrupted_by_ctrl_c() { return control_events.load() > 0; }

PreparedCommand::PreparedCommand(CommandContext context, Configuration configuration)
    : context(std::move(context)), configuration(std::move(configuration)) {}

PreparedCommand::~PreparedCommand() {
  // Without a started ticker there is nothing to stop. A joined or never-started thread is not
  // joinable.
  if (!ticker_.joinable()) return;
  // Releasing the only owner expires the ticker's weak pointer, which tells it to end. Joining
  // first could wait for a ticker that never sees a reason to stop.
  board_alive_.reset();
  ticker_.join();
}

void PreparedCommand::start_board_ticker() {
  // A second call leaves the running ticker alone, so the board never has two tickers.
  if (ticker_.joinable()) return;
  // Only the weak pointer handed to the ticker observes this value, so its lifetime is the board's
  // lifetime.
  board_alive_ = std::make_shared<int>(0);
  ticker_ = std::thread(run_board_ticker, std::weak_ptr<void>(board_alive_), [] { render_run_board(); },
                        configuration.services->stop());
}

std::expected<std::unique_ptr<PreparedCommand>, CliError> run_with_ctrl_c(CommandContext context) {
  auto services = std::make_shared<Services>();
  // The handler keeps a handle of the services' stop, not the services: they end with the command.
  if (auto installed = sys::install_console_control_handler(
          [stop = services->stop_source]() mutable { ctrl_c_thread(stop); });
      !installed) {
    return std::unexpected(CliError{CliError::NoSignalHandler{installed.error()}});
  }
  const bool board = style_flags().virtual_terminal;
  auto registry = board ? std::make_shared<RunRegistry>([](std::string_view) { render_run_board(); })
                        : std::make_shared<RunRegistry>();
  services->registry = registry;

  PrepareInput input{.stall_timeout = context.stall_timeout,
                     .dry_run = context.dry_run,
                     .store = context.store,
                     .selection = ProfileSelection{context.selection.collections, context.selection.repos}};
  auto configuration = prepare_rustic_and_profiles(input, std::move(services));
  if (!configuration) return std::unexpected(CliError{std::move(configuration.error())});

  if (auto scopes = selection_scopes(*configuration); !scopes) {
    return std::unexpected(CliError{std::move(scopes.error())});
  }
  ShownNames names;
  for (const auto& collection : list_collections(*configuration)) names.emplace(collection.name(), collection.label);
  set_shown_names(std::move(names));

  auto prepared = std::make_unique<PreparedCommand>(std::move(context), std::move(*configuration));
  // The board is connected and its ticker started only after every failing step above, so a failed
  // preparation leaves no ticker thread running.
  if (board) {
    run_board().connect(registry);
    prepared->start_board_ticker();
  }
  return prepared;
}

}  // namespace quarrytide
