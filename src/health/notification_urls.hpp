// Notification URLs as the program hands them to the notification library: the error of a
// notification, and the check of a URL text that sends nothing (the setup form runs it before
// it writes a profile).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvanta {
struct Notifier;
}

namespace quarrytide {

struct NotifyError {
  // notification-invalid-urls: the library's text of every refused URL, joined by "; ";
  // `others_reached` when the message went to the list's other URLs.
  struct InvalidUrls {
    std::string urls;
    bool others_reached = false;
  };
  // notification-no-urls: the text named no URL at all.
  struct NoUrls {};
  // The library's summary of the failed deliveries, shown as it is.
  struct Failed {
    std::string text;
  };

  std::variant<InvalidUrls, NoUrls, Failed> value;
};

[[nodiscard]] std::string describe_notify_error(const NotifyError& error);
[[nodiscard]] std::string debug_notify_error(const NotifyError& error);

// Adds every URL of the text to the notifier; a URL that cannot be used is refused, and then
// `InvalidUrls` names each refused one (its shortened form and the reason) in the text's order.
[[nodiscard]] std::expected<void, NotifyError> add_notification_urls(corvanta::Notifier& notifier,
                                                                     std::string_view urls);

// Validation only: the URLs go into a throwaway default notifier that is dropped again. An
// empty text passes. Nothing is sent.
[[nodiscard]] std::expected<void, NotifyError> check_notification_urls(std::string_view urls);

// A URL of a list that cannot be used, or whose reading dropped an option: its place in the
// list (from 1) and the library's reason, which names no secret.
struct NotificationUrlProblem {
  std::size_t index = 0;
  std::string reason;
  bool unusable = false;  // else the URL is used without the dropped option
};

// The problems of every URL of the list, in its order; each distinct text is read once per
// process (the library logs what it drops when it reads it). Sends nothing.
[[nodiscard]] std::vector<NotificationUrlProblem> notification_url_problems(std::string_view urls);

}  // namespace quarrytide
