// The kinds that describe a message handed to the library: its type (which colour, marker and
// image a service shows) and the markup of its body. The numeric values are those the services'
// render operations receive and that callers pass as bytes; renumbering them changes behaviour.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvanta {

enum class NotifyType : std::uint8_t { Info = 0, Success = 1, Warning = 2, Failure = 3 };

enum class BodyFormat : std::uint8_t { Text = 0, Html = 1, Markdown = 2 };

// A message's `body_format` byte: a BodyFormat value, or this when the caller gave none.
inline constexpr std::uint8_t body_format_not_given = 255;

// "info", "success", "warning", "failure": the type word of image addresses.
std::string_view notify_type_word(NotifyType type);

}  // namespace corvanta
