// Durations that users write: the friendly form ("1h", "90s", "1h 30m", "2 days") and ISO 8601
// ("PT1H30M", "P1D"), each with an optional sign; and the stall time-out setting read with them.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include "base/settings_error.hpp"

namespace quarrytide {

// A signed duration, or none when the text is neither form. A day counts 24 hours and a week
// 7 days; months and years are refused, since their length depends on the date.
[[nodiscard]] std::optional<std::chrono::nanoseconds> parse_duration_text(std::string_view text);

// `QUARRYTIDE_STALL_TIMEOUT` ("1h" when unset or blank). A text that is not a duration, a
// negative duration and zero (which would kill every rustic command at once) are `Invalid`
// naming the setting.
[[nodiscard]] std::expected<std::chrono::nanoseconds, SettingsError> read_stall_timeout();

}  // namespace quarrytide
