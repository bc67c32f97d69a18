#include "server/process_shell.hpp"

#include "base/try.hpp"
#include "server/stop_sources.hpp"
#include "sys/files.hpp"
#include "sys/platform.hpp"
#include "sys/stop_socket.hpp"
#include "sys/stream_io.hpp"

namespace quarrytide {

namespace {

// The watch of the stop socket, when there is one: none without a path, or when the socket
// cannot be opened or another live server holds it. Nothing of this is reported: the signals
// still stop the server.
std::unique_ptr<StopSocketWatcher> watch_stop_socket(const ProcessShellOptions& options) {
  const auto path = sys::stop_socket_path(options.elevated, options.runtime_folder, options.state_folder);
  if (!path) return nullptr;
  (void)sys::create_private_directories(path->parent_path());
  auto socket = sys::StopSocket::open(*path);
  if (!socket || !*socket) return nullptr;
  auto watcher = StopSocketWatcher::start(std::move(**socket));
  return watcher ? std::move(*watcher) : nullptr;
}

}  // namespace

ProcessShellOptions process_shell_options(std::filesystem::path state_folder) {
  const bool output_terminal = sys::is_terminal(1);
  const bool alone = !output_terminal && !sys::is_terminal(0);
  return ProcessShellOptions{.elevated = sys::platform().is_process_elevated(),
                             .state_folder = std::move(state_folder),
                             .runtime_folder = sys::runtime_folder(),
                             .on_terminal_or_alone = output_terminal || alone,
                             .tray = std::nullopt};
}

std::expected<void, ServeError> process_shell(const ServeArgs& args, const RunServer& run_server,
                                              const ProcessShellOptions& options) {
  QT_TRY_VOID_WITH(stop_on_console_signals(), wrap_error<ServeError>);
  auto stop_watch = watch_stop_socket(options);
  ServeArgs with_release = args;
  with_release.release_stop_socket = [&stop_watch] { stop_watch.reset(); };
  std::optional<TrayLink> tray;
  if (options.tray && (args.open || options.on_terminal_or_alone)) tray = (*options.tray)();
  auto result = run_server(with_release, tray);
  if (tray && tray->quit) tray->quit();
  return result;
}

}  // namespace quarrytide
