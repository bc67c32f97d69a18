// The commands `install` and `uninstall`, step by step on the step board.
//
// `install`: checks rustic; with `--auto-update` turns automatic updates on; places the
// executable where it stays (an executable already in a folder of PATH or in ~/.local/bin stays
// there, else it is copied to the install folder; root keeps one only where no other user could
// replace it) after stopping the running server and waiting for the processes of that file and
// for the listen address to go quiet; creates the autostart entry and starts the server; and, for
// a user without profiles, opens the web UI. Root gets the machine's systemd unit, a user with a
// desktop the XDG autostart entry and the applications-menu shortcut (and a detached server when
// none answers), any other user a systemd user unit.
//
// `uninstall`: removes what `install` created for autostart, and with `--delete` the state
// folder, when it holds only the program's entries. Blocking, on the command's thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "install/autostart_entries.hpp"
#include "install/install_error.hpp"
#include "server/login_link.hpp"
#include "sys/platform.hpp"
#include "sys/service_control.hpp"
#include "sys/tcp_exchange.hpp"
#include "update/rustic_download.hpp"
#include "update/self_update.hpp"

namespace quarrytide {

struct InstallCommand {
  enum class Action { Install, Uninstall };
  Action action = Action::Install;
  bool auto_update = false;   // install
  bool delete_state = false;  // uninstall
};

// What the steps reach outside: the machine's facts and the seams that tests replace.
struct InstallContext {
  const sys::Platform* platform = &sys::platform();
  sys::ServiceControl* services = nullptr;
  EntryPlaces places;
  PackageFacts package_facts{};
  // A desktop session: `WAYLAND_DISPLAY`, `DISPLAY` or `XDG_CURRENT_DESKTOP` is set.
  bool graphical = false;
  // Whether the user's systemd manager can be reached.
  std::function<bool()> user_manager_running;
  // `download_rustic`, asking first when `ask`.
  std::function<std::expected<void, UpdateError>(bool ask)> check_rustic;
  AddToPath add_to_path;
  DesktopOpener opener;
  sys::TcpExchangeLimits probe_limits{};
  // The waits: for the old processes and the listen address after the stop, for a new server.
  std::chrono::milliseconds stop_wait{std::chrono::seconds(30)};
  std::chrono::milliseconds health_wait{std::chrono::seconds(60)};
};

// The context of this process: its platform and places, systemctl, the desktop's opener.
InstallContext process_install_context(sys::ServiceControl& services, AddToPath add_to_path);

// Runs the command's steps; the first failing step ends it with its error.
[[nodiscard]] std::expected<void, InstallError> install_steps(const InstallCommand& command, std::string_view listen,
                                                              const InstallContext& context);

// True once the server at `listen` answers healthy, probing every 200 ms; false after `limit`.
bool wait_for_server_health(std::string_view listen, std::chrono::milliseconds limit,
                            const sys::TcpExchangeLimits& probe_limits = {});

// The service's fixed PATH for root: no user's folder comes first.
inline constexpr std::string_view service_path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

}  // namespace quarrytide
