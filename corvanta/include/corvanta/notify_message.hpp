// The kinds that describe a message handed to the library: its type (which colour, marker and
// image a service shows) and the markup of its body. The numeric values are those the services'
// render operations receive and that callers pass as bytes; renumbering them changes behaviour.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

enum class NotifyType : std::uint8_t { Info = 0, Success = 1, Warning = 2, Failure = 3 };

enum class BodyFormat : std::uint8_t { Text = 0, Html = 1, Markdown = 2 };

// A message's `body_format` byte: a BodyFormat value, or this when the caller gave none.
inline constexpr std::uint8_t body_format_not_given = 255;

// A file sent with a message. The core only counts attachments and hands them to the service
// with the first piece; the services read their fields.
struct Attachment {
  std::string name;
  std::optional<std::string> path;  // a local file the service reads through its resources
  std::shared_ptr<const std::string> bytes;  // or the content itself
  std::optional<std::string> mime_type;
};

// One message of a send, built by the caller and read-only while the send runs.
struct NotifyMessage {
  std::string title;
  std::string body;
  std::vector<Attachment> attachments;
  NotifyType notify_type = NotifyType::Info;
  std::uint8_t body_format = 255;  // a BodyFormat, or body_format_not_given
};

// "info", "success", "warning", "failure": the type word of image addresses.
std::string_view notify_type_word(NotifyType type);

}  // namespace corvanta
