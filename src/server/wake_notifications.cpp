#include "server/wake_notifications.hpp"

#include <fmt/format.h>

#include "base/process_signal.hpp"
#include "runs/events.hpp"

namespace quarrytide {

bool any_bool_setting_true(std::initializer_list<const Setting*> settings) {
  for (const Setting* setting : settings) {
    const auto value = read_bool_setting(*setting);
    if (value && *value) return true;
    if (!value) {
      emit_log_event(std::nullopt, log_event::SettingIgnored{std::string(setting->name),
                                                             fmt::format("{}", fmt::join(error_causes(value.error()), ": "))});
    }
  }
  return false;
}

std::unique_ptr<sys::PowerNetworkWatch> register_wake_notifications(std::function<void()> mark_all_changed,
                                                                    sys::PowerNetworkWatchOptions options) {
  if (!any_bool_setting_true({&setting::SKIP_ON_BATTERY, &setting::SKIP_ON_METERED})) return nullptr;
  auto watch = sys::PowerNetworkWatch::start(
      [mark = std::move(mark_all_changed)] { on_power_or_network_change(mark); }, options);
  // Without the watch the held runs still read the facts again on their own period.
  return watch ? std::move(*watch) : nullptr;
}

void on_power_or_network_change(const std::function<void()>& mark_all_changed) {
  ProcessSignal::instance().bump();
  if (mark_all_changed) mark_all_changed();
}

}  // namespace quarrytide
