// Sending notifications through Corvanta: a composed text to every URL of a URL list, the test
// notification, a collection's current status at once, and the send through which
// `notify_on_change` notifies a change of level. Every send is synchronous for its
// caller; each notifier lives for one send. Error texts name URLs only in the library's redacted
// form. Any thread may call these.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "health/collection_health.hpp"
#include "health/notification_urls.hpp"
#include "health/notify_on_change.hpp"
#include "runs/events.hpp"

namespace corvanta {
struct Notifier;
}

namespace quarrytide {

// The product's logo: a 256×256 RGBA PNG carried in the program, and its fixed address.
inline constexpr std::string_view product_logo_url =
    "https://raw.githubusercontent.com/quarrytide/quarrytide/main/assets/quarrytide-logo.png";
std::string_view product_logo_png();

// Called with each warning of a delivery, after the send returns.
using NotificationWarning = std::function<void(std::string_view warning)>;

// Sends `message` (its first line the title, the rest the body; a body of white space only
// becomes the title) to every usable URL of `urls` at `level`. A text with no usable URL is
// `InvalidUrls` (or `NoUrls` when it names none); failed deliveries are `Failed` with the
// library's summary; a delivery to the usable URLs beside unusable ones is `InvalidUrls` with
// `others_reached`. Warnings that the summary already holds are not reported again.
[[nodiscard]] std::expected<void, NotifyError> send_notification(corvanta::Notifier& notifier,
                                                                 const NotificationWarning& warn,
                                                                 std::string_view urls, HealthLevel level,
                                                                 std::string_view message);

// Whether the error is that of a send that reached the list's usable URLs.
bool reached_others(const NotifyError& error);

// The test notification, at success, to every URL of the text; warnings are logged without a
// collection.
[[nodiscard]] std::expected<void, NotifyError> send_test_notification(std::string_view urls);

// Whether the collection's profile sets notification URLs.
bool has_notification_urls(const Collection& collection);

// A status sent: its text, and the URLs that could not be used when the others had it.
struct StatusSent {
  std::string text;
  std::optional<NotifyError> unusable;
};

// Sends the collection's current status whatever was notified last, and records a delivery.
// Returns the text; in a dry run the text without sending or recording. `NoUrls` when the
// collection sets no `QUARRYTIDE_NOTIFY_URLS`.
[[nodiscard]] std::expected<StatusSent, NotifyError> send_status_notification_now(
    const Configuration& configuration, const Collection& collection, const NotificationWarning& warn);

// One step of the `notify` command: the outcome of notifying the collection (notified,
// would-notify or undelivered), then one warned outcome per warning, the first naming the URLs
// that could not be used when the others had the message. An undelivered outcome sets
// `outcome_mark` to 2 (failed), unusable URLs beside usable ones to at least 1 (warning).
std::vector<NotificationOutcome> notify_collection_from_cli(const Configuration& configuration,
                                                            const Collection& collection,
                                                            std::uint8_t& outcome_mark);

// What `notify_on_change` needs to notify for real: sending through a default notifier.
NotifyServices notify_services();

// `notify_on_change` for the collection with the real send: sends its change of level when
// one is due; returns when the next retry of an undelivered message is due. `ledger`: the
// current ledger when the caller holds it.
std::optional<Timestamp> notify_collection_on_change(const Configuration& configuration,
                                                     const Collection& collection, const Ledger* ledger = nullptr);

}  // namespace quarrytide
