// The text of a collection's status notification and of the test notification. The first line
// is the title ("nas: Docs is now failing"); each further line carries one issue behind a
// coloured circle, and after a return to health, how long the bad level lasted and how many
// collections sharing the notification URLs are still failing or degraded. Composing cannot
// fail; it runs on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "health/collection_health.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

// One line that carries catalog arguments.
namespace notification_line {
struct Title {
  std::string host;
  std::string collection;
  HealthLevel level = HealthLevel::Success;
};
struct TitleUnnamed {
  std::string collection;
  HealthLevel level = HealthLevel::Success;
};
struct Lasted {
  std::string age;
  std::string_view emoji;
  HealthLevel level = HealthLevel::Success;
};
struct Others {
  std::string_view emoji;
  std::uint64_t count = 0;
  HealthLevel level = HealthLevel::Success;
};
}  // namespace notification_line
using NotificationLine = std::variant<notification_line::Title, notification_line::TitleUnnamed,
                                      notification_line::Lasted, notification_line::Others>;

std::string describe_notification_line(const NotificationLine& line);

// `notification-test`: "<name> test notification", a line feed, "<emoji> It works!".
std::string describe_test_notification(std::string_view name, std::string_view emoji);

// The computer's host name for notification titles; none when it cannot be read or is empty.
// The process's own platform is asked once and its answer kept for the life of the process.
std::optional<std::string> notification_host(const sys::Platform& platform);

// The notification text of the collection's evaluated health, every line ending with a line
// feed. `previous` is its last notified record, none when there is none or it cannot be read.
std::string compose_status_notification(const Configuration& configuration, const Collection& collection,
                                        const CollectionHealth& health, const std::optional<Notified>& previous);

}  // namespace quarrytide
