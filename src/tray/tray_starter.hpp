// The tray as `serve` runs it: what a menu click does, and the starter that the process shell
// calls. The starter declines as root and without a session bus; otherwise it starts the tray
// thread (joined when the server's side quits it) and, once the server is up, the status task on
// the server's runtime.
#pragma once

#include <string_view>

#include "server/login_link.hpp"
#include "server/process_shell.hpp"
#include "sys/notification.hpp"
#include "tray/tray_switches.hpp"

namespace quarrytide {

struct TrayMenuContext {
  SwitchPlaces places;
  // Opens the web UI logged in: a fresh one-time login link each time, never the admin token.
  std::function<void()> open_ui;
  DesktopOpener opener;
  const sys::Notification* stop = nullptr;     // `stop_notification`
  const sys::Notification* refresh = nullptr;  // `tray_refresh`
};

// "quit" stops the server; "AtLogin" and "AutoUpdate" turn their switch the other way (a failure
// is logged) and ask for a fresh update; "open" opens the UI logged in; any other id is a link,
// opened as it stands.
void on_tray_menu(std::string_view id, const TrayMenuContext& context);

struct TrayOptions {
  // Empty: the at-login switch is unavailable.
  AutostartWriter write_autostart;
  DesktopOpener opener;
};

TrayStarter tray_starter(TrayOptions options);

}  // namespace quarrytide
