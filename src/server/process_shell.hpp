// What `serve` runs: it arranges the process around the server and runs the server on the
// calling thread. SIGINT, SIGQUIT, SIGTERM and SIGHUP each notify the stop notification (the
// first stops the server, one more ends the wait for its runs). A process that is not root also
// listens on its stop socket, `quarrytide-stop`: a stale one is replaced; while another live
// server holds it, this one runs without. A tray runs only when a tray starter is given and the
// process was asked to open the UI or is on a terminal or alone on the desktop.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/serve_error.hpp"
#include "server/server_run.hpp"

namespace quarrytide {

// What `serve` hands to the server.
struct ServeArgs {
  std::string listen;  // `QUARRYTIDE_LISTEN`
  bool open = false;   // `serve --open`
  // Set by `process_shell`: closes and removes the stop socket this process holds (if any) and
  // ends its watch, for a restart whose new process is to take it over. Called on the thread
  // that runs the server.
  std::function<void()> release_stop_socket;
};

struct ServerContext;

// What the server gives the tray's status task once it is up: the runtime it runs on, the
// server's shared context and the UI's base URL.
struct TrayTaskStart {
  ServerRuntime runtime;
  std::shared_ptr<ServerContext> server;
  std::string base_url;
};

// The server's side of a running tray: `start_task` starts its status task on the server's
// runtime; `quit` ends the tray and waits for it.
struct TrayLink {
  std::function<void()> quit;
  std::function<void(const TrayTaskStart&)> start_task;
};
// Starts the tray; none when it could not (the server then runs without).
using TrayStarter = std::function<std::optional<TrayLink>()>;

using RunServer = std::function<std::expected<void, ServeError>(const ServeArgs&, std::optional<TrayLink>)>;

struct ProcessShellOptions {
  bool elevated = false;
  // Where the stop socket goes when the runtime folder is unknown.
  std::filesystem::path state_folder;
  std::optional<std::filesystem::path> runtime_folder;
  // Whether standard output is a terminal, or the process has no terminal at all.
  bool on_terminal_or_alone = false;
  std::optional<TrayStarter> tray;
};

// The options of this process: root or not, `$XDG_RUNTIME_DIR`, the terminal facts; no tray.
ProcessShellOptions process_shell_options(std::filesystem::path state_folder);

// Installs the signal handler (failing as its installation does, before anything runs), opens
// the stop socket when wanted and watches it, starts the tray when wanted, then runs
// `run_server` on the calling thread (its arguments able to release the stop socket early);
// afterwards it quits the tray and ends the stop socket's watch. The server's result is returned
// unchanged.
[[nodiscard]] std::expected<void, ServeError> process_shell(const ServeArgs& args, const RunServer& run_server,
                                                            const ProcessShellOptions& options);

}  // namespace quarrytide
