// The tray's status task: it keeps the tray's lines and switches current while the server runs.
// A pass runs at the start, and after every change the server marks and every `tray_refresh`,
// always one delay (a second) after the wake-up, so that a burst of changes costs one health
// evaluation a second. A pass sends an update only when its lines differ from the last ones
// sent, or after a refresh, which also reads the switches again. Changes during a pass or its
// delay stay pending and cause exactly one more pass. It lives on the server's runtime, its
// blocking work on the pool, and ends when the server shuts down; it logs nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "health/health_report.hpp"
#include "profiles/configuration.hpp"
#include "server/process_shell.hpp"
#include "sys/notification.hpp"
#include "tray/tray_menu.hpp"

namespace quarrytide {

// Asks the status task for a fresh update with the switches read again (a theme change, a
// switch clicked); one stored permit. Made at the first call; lives until exit.
const sys::Notification& tray_refresh();

struct TrayHealthEntry {
  std::string name;
  std::uint8_t level = 0;
};

// One line per entry ("name: level word"), linked to its collection's page while there is an
// i-th collection name (the entries after the collections are profiles that failed to load);
// with no collection, the unconfigured line linked to the setup page (level 1 new, 2 gone).
std::vector<TrayLine> tray_health_text(std::string_view link_base, const std::vector<TrayHealthEntry>& entries,
                                       const std::vector<std::string>& collections,
                                       std::optional<Unconfigured> unconfigured);

// The lines of the configuration's health report. Blocking.
std::vector<TrayLine> tray_health_pass(const Configuration& configuration, std::string_view link_base);

// Queues an update for the tray thread and wakes it; false when the thread has ended.
using TrayOutbox = std::function<bool(TrayUpdate)>;
// Calls `resume` on the runtime's thread when the delay before a pass is over.
using TrayDelay = std::function<void(std::function<void()> resume)>;

inline constexpr std::chrono::seconds tray_pass_delay{1};

struct TrayTaskInputs {
  TrayTaskStart start;
  TrayOutbox send;
  std::function<std::vector<TraySwitch>()> switch_states;
  std::function<std::vector<TrayLine>(const Configuration&, std::string_view link_base)> health_pass =
      [](const Configuration& configuration, std::string_view link_base) {
        return tray_health_pass(configuration, link_base);
      };
  const sys::Notification* refresh = &tray_refresh();
  // Empty: `tray_pass_delay` on the runtime's timer.
  TrayDelay delay;
  // Called each time the task begins to wait for a change or a refresh.
  std::function<void()> on_wait;
};

// Starts the task on the runtime.
void tray_task(TrayTaskInputs inputs);

}  // namespace quarrytide
