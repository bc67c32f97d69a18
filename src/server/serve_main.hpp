// The server's main task. It brings the server up in a fixed order (rustic and the profiles, the
// listener, the tokens, the wake-ups, the start line, the runs an earlier process left, the web
// task, the service status), then runs a scheduler pass and waits for the next reason to run one
// (the due time, a wake, a change of the profiles, a stop), until a stop comes. Then it stops in
// a fixed order: the runs are asked to stop and given 10 seconds (one more stop request ends that
// wait), the web task is shut down and given 15 seconds, and the child process groups still known
// are killed. Runs on the runtime's thread; its blocking work goes to the pool.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/due_time_wait.hpp"
#include "server/login_link.hpp"
#include "server/process_shell.hpp"
#include "server/serve_error.hpp"
#include "server/server_run.hpp"
#include "server/watch_state.hpp"
#include "server/web_task.hpp"
#include "sys/service_status.hpp"

namespace quarrytide {

// How long the stop waits for the running runs.
inline constexpr std::chrono::seconds run_drain_limit{10};
// The time the service manager is told that the stop may take.
inline constexpr std::chrono::seconds stop_wait_hint{15};
// The wait before a reload, which folds an editor's write, rename and touch into one reload.
inline constexpr std::chrono::milliseconds default_reload_fold{200};

// Locates and checks rustic and loads the profiles into the server's services (which hold its
// registry and its stop), at the start.
using PrepareEngine = std::function<std::expected<Configuration, ConfigurationError>(std::shared_ptr<Services>)>;

struct ServeMainInputs {
  std::optional<TrayLink> tray;
  PrepareEngine prepare;
  std::string listen;
  bool open = false;
  WebTaskStarter start_web_task;
  DesktopOpener opener;
  sys::ServiceManager service_manager;
  // Called once when the server is ready, right after it told the service manager so.
  std::function<void()> on_ready;
  DueTimeWaitOptions due_time{};
  // Where the file watcher reports changed profile files; the wait loop reloads on its signal.
  std::shared_ptr<WatchState> watch = std::make_shared<WatchState>();
  // How long the wait loop lets a burst of profile changes settle before it reloads once.
  std::chrono::milliseconds reload_fold = default_reload_fold;
};

// Starts the main task on the runtime; `done` gets its result on the runtime's thread: success
// after a stop, or the error that ended the start-up.
void serve_main(const ServerRuntime& runtime, ServeMainInputs inputs,
                std::function<void(std::expected<void, ServeError>)> done);

}  // namespace quarrytide
