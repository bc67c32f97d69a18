#include "health/status_notify.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include <corvanta/notify.hpp>
#include <corvanta/redact.hpp>
#include <corvanta/url_list.hpp>

#include "base/settings.hpp"
#include "health/logo.hpp"
#include "health/issue_text.hpp"
#include "health/status_notification.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {

namespace {

constexpr std::string_view product_name = "Quarrytide";

void use_product_identity(corvanta::Notifier& notifier) {
  corvanta::Asset asset = notifier.asset;
  asset.image_url_mask = std::string(product_logo_url);
  asset.image_url_logo = std::string(product_logo_url);
  const std::string_view png = product_logo_png();
  asset.image_bytes = std::vector<std::uint8_t>(png.begin(), png.end());
  corvanta::notifier_set_asset(notifier, std::move(asset));
  corvanta::notifier_set_app_id(notifier, product_name);
}

// The summary with every URL of the list, as configured, replaced by its redacted form: the
// text is logged, stored with the notified record and shown as an issue.
std::string without_urls(std::string text, std::string_view urls) {
  auto list = corvanta::split_url_list(urls);
  std::ranges::sort(list, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& url : list) {
    if (url.empty()) continue;
    const std::string shown = corvanta::redact_url_for_log(url);
    for (auto found = text.find(url); found != std::string::npos; found = text.find(url, found + shown.size())) {
      text.replace(found, url.size(), shown);
    }
  }
  return text;
}

std::optional<std::string> collection_urls(const Collection& collection) {
  const ProfileEnv* profiles[] = {&collection.profile->env};
  return read_setting(setting::NOTIFY_URLS, profiles);
}

// A long failure text must reach every service within its limits: a chat takes it whole as
// several messages in a row, while a push or desktop notice, a mail or a webhook carries its
// first part (the whole text is on the collection's page). A URL's own "overflow" stands.
corvanta::OverflowMode overflow_for(std::string_view service_id) {
  constexpr std::string_view chats[] = {"discord", "matrix", "signalapi", "slack", "telegram"};
  if (std::ranges::find(chats, service_id) != std::end(chats)) return corvanta::OverflowMode::Split;
  return corvanta::OverflowMode::Truncate;
}

// A health level is the notification type one place further on (corvanta's first is `Info`).
constexpr corvanta::NotifyType notify_type_of(HealthLevel level) {
  return static_cast<corvanta::NotifyType>(static_cast<int>(level) + 1);
}
static_assert(notify_type_of(HealthLevel::Success) == corvanta::NotifyType::Success);
static_assert(notify_type_of(HealthLevel::Warning) == corvanta::NotifyType::Warning);
static_assert(notify_type_of(HealthLevel::Failure) == corvanta::NotifyType::Failure);

}  // namespace

bool has_notification_urls(const Collection& collection) { return collection_urls(collection).has_value(); }

std::string_view product_logo_png() { return embedded::logo[0].second; }

std::expected<void, NotifyError> send_notification(corvanta::Notifier& notifier, const NotificationWarning& warn,
                                                   std::string_view urls, HealthLevel level,
                                                   std::string_view message) {
  use_product_identity(notifier);
  // A URL that cannot be used keeps the message from none of the others.
  auto added = add_notification_urls(notifier, urls);
  if (notifier.targets.empty()) {
    if (!added) return added;
    return std::unexpected(NotifyError{NotifyError::NoUrls{}});
  }
  for (corvanta::DeliveryTarget& target : notifier.targets) {
    if (!target.overflow_given && target.descriptor != nullptr) target.overflow = overflow_for(target.descriptor->id);
  }

  // The texts are plain: each service escapes or converts them for its own markup.
  corvanta::NotifyMessage notification{.body_format = static_cast<std::uint8_t>(corvanta::BodyFormat::Text)};
  const auto line_end = message.find('\n');
  notification.title = std::string(message.substr(0, line_end));
  if (line_end != std::string_view::npos) notification.body = std::string(message.substr(line_end + 1));
  if (std::ranges::all_of(notification.body, [](unsigned char c) { return std::isspace(c); })) {
    notification.body = notification.title;
  }
  notification.notify_type = notify_type_of(level);

  const auto outcomes = corvanta::notifier_send(notifier, notification);
  auto summary = corvanta::outcome_summary(outcomes);
  std::optional<std::string> failure;
  if (!summary) failure = without_urls(std::move(summary).error(), urls);
  // Only a delivery that arrived was "sent with a warning"; a failed one is told by the failure.
  for (const corvanta::Outcome& outcome : outcomes) {
    if (!outcome.successful()) continue;
    for (const std::string& warning : outcome.warnings) {
      if (failure && failure->find(warning) != std::string::npos) continue;
      if (warn) warn(warning);
    }
  }
  if (failure) return std::unexpected(NotifyError{NotifyError::Failed{std::move(*failure)}});
  if (!added) {
    std::get<NotifyError::InvalidUrls>(added.error().value).others_reached = true;
    return added;
  }
  return {};
}

bool reached_others(const NotifyError& error) {
  const auto* invalid = std::get_if<NotifyError::InvalidUrls>(&error.value);
  return invalid != nullptr && invalid->others_reached;
}

std::expected<void, NotifyError> send_test_notification(std::string_view urls) {
  if (auto checked = check_notification_urls(urls); !checked) return checked;
  auto notifier = corvanta::default_notifier();
  const std::string text = describe_test_notification(product_name, level_emoji(HealthLevel::Success));
  return send_notification(
      notifier,
      [](std::string_view warning) {
        emit_notification_event(std::nullopt, notification_outcome::Warned{std::string(warning)});
      },
      urls, HealthLevel::Success, text);
}

std::expected<StatusSent, NotifyError> send_status_notification_now(const Configuration& configuration,
                                                                     const Collection& collection,
                                                                     const NotificationWarning& warn) {
  const Ledger ledger = configuration.services->store ? load_ledger(*configuration.services->store) : Ledger{};
  const CollectionHealth health =
      evaluate_collection_health(configuration, collection, ledger, configuration.services->now());
  const auto urls = collection_urls(collection);
  if (!urls) return std::unexpected(NotifyError{NotifyError::NoUrls{}});
  std::optional<Notified> previous;
  if (configuration.services->store) {
    if (auto stored = read_notified(*configuration.services->store, collection.name())) previous = std::move(*stored);
  }
  std::string text = compose_status_notification(configuration, collection, health, previous);
  if (configuration.rustic.dry_run || !configuration.services->store || configuration.services->store->dry_run) {
    return StatusSent{.text = std::move(text), .unusable = std::nullopt};
  }

  auto notifier = corvanta::default_notifier();
  StatusSent status{.text = std::move(text), .unusable = std::nullopt};
  if (auto sent = send_notification(notifier, warn, *urls, health.level, status.text); !sent) {
    if (!reached_others(sent.error())) return std::unexpected(std::move(sent).error());
    status.unusable = std::move(sent).error();
  }
  (void)record_notified(*configuration.services->store, collection.name(), collection.name(), health.level,
                        NotifyOutcome{});
  return status;
}

std::vector<NotificationOutcome> notify_collection_from_cli(const Configuration& configuration,
                                                            const Collection& collection,
                                                            std::uint8_t& outcome_mark) {
  std::vector<std::string> warnings;
  auto sent = send_status_notification_now(configuration, collection, [&](std::string_view warning) {
    warnings.emplace_back(warning);
  });
  // The message's last line ends the logged text: no blank line after it.
  if (sent) {
    while (sent->text.ends_with('\n')) sent->text.pop_back();
  }
  std::vector<NotificationOutcome> outcomes;
  const bool dry_run =
      configuration.rustic.dry_run || (configuration.services->store && configuration.services->store->dry_run);
  if (!sent) {
    outcomes.emplace_back(notification_outcome::Undelivered{describe_notify_error(sent.error())});
    outcome_mark = 2;
  } else if (dry_run) {
    outcomes.emplace_back(notification_outcome::WouldNotify{std::move(sent->text)});
  } else {
    outcomes.emplace_back(notification_outcome::Notified{std::move(sent->text)});
  }
  // The others had it: a warning, as a message that reached not all of its places.
  if (sent && sent->unusable) {
    outcomes.emplace_back(notification_outcome::Warned{describe_notify_error(*sent->unusable)});
    outcome_mark = std::max<std::uint8_t>(outcome_mark, 1);
  }
  for (std::string& warning : warnings) outcomes.emplace_back(notification_outcome::Warned{std::move(warning)});
  return outcomes;
}

NotifyServices notify_services() {
  NotifyServices services;
  services.send = [](const std::string& urls, HealthLevel level, const std::string& message,
                     const DeliveryWarning& warn) -> NotifyOutcome {
    auto notifier = corvanta::default_notifier();
    auto sent = send_notification(notifier, warn, urls, level, message);
    // The URLs that could not be used are issues of the collection already; the others had it.
    if (!sent && !reached_others(sent.error())) return std::unexpected(describe_notify_error(sent.error()));
    return {};
  };
  return services;
}

std::optional<Timestamp> notify_collection_on_change(const Configuration& configuration,
                                                     const Collection& collection, const Ledger* ledger) {
  return notify_on_change(configuration, collection, notify_services(), ledger);
}

}  // namespace quarrytide
