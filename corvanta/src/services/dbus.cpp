#include "services/dbus.hpp"

#include <fmt/format.h>

#include <limits>

#include <corvanta/env.hpp>
#include "convert/markup.hpp"
#include "services/_dbus.hpp"
#include "services/_desktop.hpp"
#include "services/options.hpp"
#include "text.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>

namespace corvanta {

namespace {

// The expire timeout written as the call's last argument: 13 seconds for every notification.
constexpr std::int32_t expire_milliseconds = 13000;

// By the first character: low ("0", "l", "m"), normal ("1", "n"), critical ("2", "h", "e", "c");
// normal for anything else.
std::uint8_t read_urgency(std::string_view text) {
  // An empty value is normal. The caller lowercases first, so "HIGH" reads as 'h' and gives 2,
  // "low" gives 0, and "x" falls to the default 1.
  if (text.empty()) return 1;
  switch (text.front()) {
    case '0':
    case 'l':
    case 'm': return 0;
    case '2':
    case 'h':
    case 'e':
    case 'c': return 2;
    default: return 1;
  }
}

// The position hints are D-Bus int32 values; 3000000000 fails here because it exceeds 2147483647.
bool fits_i32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// Starts one a{sv} dict entry: entries align to 8 bytes, then come the key and the one-character
// signature of the variant. The caller writes the value right after.
void write_hint_entry(std::string& out, std::string_view key, char type) {
  dbus_align(out, 8);
  write_dbus_string(out, key);
  write_dbus_signature(out, std::string(1, type));
}

// Holds only the parsed options; the app name, texts, icon and environment come from the send
// context on each send.
class DBusNotification final : public Service {
 public:
  DBusNotification(std::uint8_t urgency, std::optional<std::pair<std::int64_t, std::int64_t>> xy, bool include_image)
      : urgency_(urgency), xy_(xy), include_image_(include_image) {}

  std::string describe() const override {
    return fmt::format("DBus {{ urgency: {}, xy: {}, include_image: {} }}", urgency_,
                       xy_ ? fmt::format("Some(({}, {}))", xy_->first, xy_->second) : "None", include_image_);
  }

  Plan send(SendContext& context, const PieceContext& piece) const override {
    DesktopNotification notification{.app_name = context.asset.app_id,
                                     .icon = {},
                                     .summary = piece.title,
                                     .body = piece.body,
                                     .urgency = urgency_,
                                     .position = std::nullopt};
    // With no title, the body moves into the summary, so a body-only message is shown as the
    // summary rather than under a blank one.
    if (notification.summary.empty()) std::swap(notification.summary, notification.body);
    // Notification servers read the body (not the summary) as markup: its text is escaped.
    notification.body = escape_html_text(notification.body);
    // A context without its own environment uses the process's.
    const std::shared_ptr<const Environment> env = context.env ? context.env : system_env();
    std::optional<IconFile> icon;
    if (include_image_) {
      // The icon is sought only when the image option is on and the asset has SVG bytes for this
      // notify type; otherwise no icon file is written.
      if (auto found = asset_icon_bytes(context.asset, piece.notify_type, "svg"))
        icon = desktop_icon_path(std::move(*found), *env);
    }
    auto socket = session_bus_path(*env);
    // The bus address is resolved before the coordinates are checked, so a missing session bus is
    // reported first.
    if (!socket) return Plan::fail(std::move(socket.error()));
    if (xy_) {
      if (!fits_i32(xy_->first) || !fits_i32(xy_->second)) {
        return Plan::fail(Error::Service{"the x,y coordinates specified are out of range"});
      }
      notification.position = {static_cast<std::int32_t>(xy_->first), static_cast<std::int32_t>(xy_->second)};
    }
    // The icon, if any, is written first. The next step receives its path, or none, and only then
    // builds the call, because the icon field sits inside the call body.
    return notification_icon_file(
        std::move(icon),
        [notification = std::move(notification), socket = std::move(*socket)](std::optional<std::string> path) mutable {
          // The icon is a file:// URI (a bare path is read as an icon theme's name by some servers).
          if (path) {
            notification.icon = "file://";
            percent_encode_into(notification.icon, *path, "/", false);
          }
          // The signature's parts are, in order: app name, replaced id, icon, summary, body,
          // actions, hints and timeout.
          return dbus_call_step(socket, DbusCall{.destination = "org.freedesktop.Notifications",
                                                 .path = "/org/freedesktop/Notifications",
                                                 .interface = "org.freedesktop.Notifications",
                                                 .member = "Notify",
                                                 .signature = "susssasa{sv}i",
                                                 .body = notify_call_body(notification)});
        });
  }

 private:
  std::uint8_t urgency_;
  std::optional<std::pair<std::int64_t, std::int64_t>> xy_;
  bool include_image_;
};

}  // namespace

std::string notify_call_body(const DesktopNotification& notification) {
  std::string body;
  write_dbus_string(body, notification.app_name);
  // A replaced id of 0 asks for a new notification rather than replacing an existing one.
  write_dbus_u32(body, 0);
  write_dbus_string(body, notification.icon);
  write_dbus_string(body, notification.summary);
  write_dbus_string(body, notification.body);
  write_dbus_u32(body, 0);  // no actions
  // The hints: their byte length, then entries aligned to 8 from the first one on.
  write_dbus_u32(body, 0);
  // The placeholder's offset: the last four bytes just written.
  const std::size_t length_at = body.size() - 4;
  dbus_align(body, 8);
  // The length counts from here, after the padding to 8, so the padding itself is not included.
  const std::size_t start = body.size();
  write_hint_entry(body, "urgency", 'y');
  // The urgency variant's value is a single byte.
  body += static_cast<char>(notification.urgency);
  if (notification.position) {
    write_hint_entry(body, "x", 'i');
    write_dbus_i32(body, notification.position->first);
    write_hint_entry(body, "y", 'i');
    write_dbus_i32(body, notification.position->second);
  }
  // The bytes written for all entries. The loop stores them low byte first, so a length of 300
  // becomes 0x2C, 0x01, 0x00, 0x00.
  const auto length = static_cast<std::uint32_t>(body.size() - start);
  for (int i = 0; i < 4; ++i)
    body[length_at + static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  write_dbus_i32(body, expire_milliseconds);
  return body;
}

std::expected<std::unique_ptr<Service>, Error> parse_dbus_url(const NotifyUrl& url) {
  const ServiceDescriptor& descriptor = *find_builtin_service("dbus");
  std::optional<std::string> urgency_text;
  // The first of "urgency" and "priority" with a non-empty value wins; if neither has one, the
  // urgency is normal (1).
  for (const std::string_view key : {"urgency", "priority"}) {
    if (const std::string* value = url.args.find(key); value != nullptr && !value->empty()) {
      urgency_text = *value;
      break;
    }
  }
  // The value is decoded and lowercased before `read_urgency` looks at its first character.
  const std::uint8_t urgency = urgency_text ? read_urgency(unicode_lower(percent_decode(*urgency_text))) : 1;
  const auto coordinate = [&](std::string_view key) -> std::optional<std::string> {
    const auto value = find_query_value(descriptor, url, key);
    if (!value || value->empty()) return std::nullopt;
    return percent_decode(*value);
  };
  const auto x = coordinate("x");
  const auto y = coordinate("y");
  std::optional<std::pair<std::int64_t, std::int64_t>> xy;
  // x and y only work as a pair. "x=10" alone fails here because y has no number, as does any
  // value that is not an integer.
  if (x || y) {
    const auto x_number = x ? parse_int_option(*x) : std::nullopt;
    const auto y_number = y ? parse_int_option(*y) : std::nullopt;
    if (!x_number || !y_number) {
      return std::unexpected(Error::Config{std::string(descriptor.name), "the x,y coordinates specified are invalid"});
    }
    xy = std::pair{*x_number, *y_number};
  }
  return std::make_unique<DBusNotification>(urgency, xy, option_flag(descriptor, url, "image"));
}

}  // namespace corvanta
