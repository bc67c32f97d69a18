// Desktop notifications through the freedesktop notification daemon on the user's session bus
// ("dbus://", "qt://", "kde://"): one `Notify` call with the urgency, an optional screen position
// and the app's icon, written to a file in the user's runtime or cache folder first.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_dbus_url(const NotifyUrl& url);

// What `Notify` is called with, as the D-Bus service builds it.
struct DesktopNotification {
  std::string app_name;
  std::string icon;  // a file path, or empty
  std::string summary;
  std::string body;
  std::uint8_t urgency = 1;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
};

// The body of `Notify` (signature "susssasa{sv}i"): the fields, no replaced notification, no
// actions, the urgency and position hints and an expiry of 13 seconds.
[[nodiscard]] std::string notify_call_body(const DesktopNotification& notification);

}  // namespace corvanta
