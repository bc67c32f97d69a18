// The wake-ups of a change of power source or of network connectivity. Runs held until the
// computer is on mains power or the network is unmetered wait on the `ProcessSignal`; a change
// bumps its counter so that they check again, and marks everything changed so that open pages
// redraw what runs are held for. A change never wakes the scheduler: no pass follows it.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

#include "base/settings.hpp"
#include "sys/power_network_watch.hpp"

namespace quarrytide {

// Whether one of `settings`, in the order given, reads as true. A value that is no boolean counts
// as false and is logged (`setting-ignored`).
bool any_bool_setting_true(std::initializer_list<const Setting*> settings);

// When `QUARRYTIDE_SKIP_ON_BATTERY` or `QUARRYTIDE_SKIP_ON_METERED` reads true, watches for the
// changes and answers each with `on_power_or_network_change`; the wake-ups end when the watch
// goes. None when neither setting is on, or when the watch cannot start (the runs then re-read the
// facts on their own period).
[[nodiscard]] std::unique_ptr<sys::PowerNetworkWatch> register_wake_notifications(
    std::function<void()> mark_all_changed, sys::PowerNetworkWatchOptions options = {});

// What a change does: bumps the `ProcessSignal` counter, then calls `mark_all_changed`.
void on_power_or_network_change(const std::function<void()>& mark_all_changed);

}  // namespace quarrytide
