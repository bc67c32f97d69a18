// What the setup page starts from: the default form for backing up one folder of the home
// folder, the example lines of the notification services, and the kind selectors' groups.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "setup/setup_form.hpp"
#include "sys/random.hpp"

namespace corvanta {
struct ServiceDescriptor;
}

namespace quarrytide {

// The default form for backing up `folder_name` of the home folder ("/home/me" when none is
// known): the source is the home folder's `folder_name`, or "/home" as root; the primary is an
// external drive under the home folder's "backup"; two fresh passwords of 32 random bytes as
// lower-case hexadecimal; `notify` "dbus://" when not root and a session bus answers; daily,
// kept a year, no copy target. A failing random source is its error: a form never offers an
// empty repository password.
[[nodiscard]] std::expected<SetupForm, std::error_code> default_setup_form(
    std::string_view folder_name, const sys::Platform& platform,
    const sys::RandomSource& random = sys::system_random());

// The default form for the first of the home folder's Documents, Pictures, Desktop, Music, Videos
// and Downloads that is a directory (links followed) and that no profile is named after (its name,
// or its name and "-" at the start of a profile's name). None left: the Documents form without a
// name. Blocking: it reads the file system.
[[nodiscard]] std::expected<SetupForm, std::error_code> suggested_backup_folders(
    std::span<const std::string> profile_names, const sys::Platform& platform,
    const sys::RandomSource& random = sys::system_random());

// One line of the setup page's list of notification services.
struct NotificationUrlExample {
  std::string name;
  std::string schemes;  // joined by one blank
  std::string example;
  bool in_use = false;  // a URL of the service stands in the caller's text
};

// The line of one service: its schemes joined by one blank; `in_use` when a whitespace-separated
// part of `urls` has one of `schemes` before its first "://" (any letter case).
[[nodiscard]] NotificationUrlExample build_notification_example(std::string_view name, std::string_view urls,
                                                                std::span<const std::string_view> schemes,
                                                                std::string_view example);

// The services that take a URL, in the list's order, with an example URL each; `in_use` when a
// whitespace-separated part of `urls` has one of the service's schemes (any letter case).
[[nodiscard]] std::vector<NotificationUrlExample> notification_url_examples(
    std::span<const corvanta::ServiceDescriptor> services, std::string_view urls);

// The same over the notification library's built-in services.
[[nodiscard]] std::vector<NotificationUrlExample> notification_url_examples(std::string_view urls);

// The line of the desktop's notifications, named `name`, with the example "dbus://"; none when
// the library has no desktop service.
[[nodiscard]] std::optional<NotificationUrlExample> desktop_notification_example(std::string_view name,
                                                                                 std::string_view urls);

// The three groups in order, each with the kinds of `kinds` that belong to it, in list order
// (possibly none).
[[nodiscard]] std::vector<std::pair<StorageGroup, std::vector<StorageKind>>> next_kind_group(
    std::span<const StorageKind> kinds);

}  // namespace quarrytide
