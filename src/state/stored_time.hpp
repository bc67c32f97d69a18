// RFC 3339 texts of instants in the stored JSON documents: written in UTC with a fraction only
// when the nanoseconds are not zero; read from any RFC 3339 instant with "Z" or a numeric offset.
// FIXME: use the foundation's time texts once they land.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "clock.hpp"

namespace quarrytide::detail {

std::string stored_time_text(Timestamp instant);

// The instant, or nothing when the text is not an RFC 3339 date-time with an offset.
std::optional<Timestamp> parse_stored_time(std::string_view text);

}  // namespace quarrytide::detail
