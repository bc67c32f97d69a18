/*
 * Composes the plain text of a collection's status notification and of the test notification from
 * catalog messages. `compose_status_notification` writes a title line, naming the host when one is
 * known, then one line per issue that has a level. After a return to success from a different
 * notified level, it adds how long that level lasted and counts of the other collections sharing
 * the notification URLs that are still failing or at warning. Every line goes through `add_line`,
 * and `notification_host` keeps the process platform's answer once.
 */
#include "health/status_notification.hpp"

#include <mutex>

#include "base/control_text.hpp"
#include "base/i18n.hpp"
#include "base/settings.hpp"
#include "base/time_text.hpp"
#include "health/issue_text.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {

namespace {

// Visitor for `std::visit`: each `NotificationLine` alternative becomes its own catalog message,
// with the level passed by its name rather than its number.
struct LineText {
  std::string operator()(const notification_line::Title& line) const {
    return message_text_with_args("notification-title", {{"host", line.host},
                                                         {"collection", line.collection},
                                                         {"level", health_level_name(line.level)}});
  }
  std::string operator()(const notification_line::TitleUnnamed& line) const {
    return message_text_with_args("notification-title-unnamed",
                                  {{"collection", line.collection}, {"level", health_level_name(line.level)}});
  }
  std::string operator()(const notification_line::Lasted& line) const {
    return message_text_with_args("notification-lasted",
                                  {{"emoji", line.emoji}, {"age", line.age}, {"level", health_level_name(line.level)}});
  }
  std::string operator()(const notification_line::Others& line) const {
    return message_text_with_args("notification-others",
                                  {{"emoji", line.emoji}, {"count", line.count}, {"level", health_level_name(line.level)}});
  }
};

// Every line, the last one included, gets its line feed here.
void add_line(std::string& text, std::string_view line) {
  text += line;
  text += '\n';
}

// The other collections sharing the notification URLs, counted at failure and at warning.
void add_other_collections(const Configuration& configuration, const Collection& collection, std::string& text) {
  // The URLs come from the collection's own profile environment only; `collection_notify_urls`
  // then yields the other collections that use them.
  const ProfileEnv* profiles[] = {&collection.profile->env};
  const auto urls = read_setting(setting::NOTIFY_URLS, profiles);
  const auto others = collection_notify_urls(configuration, collection.name(), urls);
  if (others.empty()) return;
  // Without a store the ledger is empty, so the others are evaluated with no recorded history at
  // the same `now`.
  const Ledger ledger = configuration.services->store ? load_ledger(*configuration.services->store) : Ledger{};
  const Timestamp now = configuration.services->now();
  std::uint64_t failing = 0;
  std::uint64_t degraded = 0;
  for (const Collection& other : others) {
    // Levels are exclusive, so a collection adds to at most one count; one at success adds to
    // neither.
    const HealthLevel level = evaluate_collection_health(configuration, other, ledger, now).level;
    if (level == HealthLevel::Failure) ++failing;
    if (level == HealthLevel::Warning) ++degraded;
  }
  // The failure line always precedes the warning line, and a count of zero writes no line: for
  // example 2 failing and 0 degraded give a single line.
  if (failing > 0) {
    add_line(text, describe_notification_line(
                       notification_line::Others{level_emoji(HealthLevel::Failure), failing, HealthLevel::Failure}));
  }
  if (degraded > 0) {
    add_line(text, describe_notification_line(
                       notification_line::Others{level_emoji(HealthLevel::Warning), degraded, HealthLevel::Warning}));
  }
}

// An issue's line: its text with a capital, unless the text begins with the name of one of the
// collection's repositories, which stays as it is written.
std::string issue_line_text(const Collection& collection, std::string text) {
  // The collection's name is tried first, then each target and each missing target. A name matches
  // only as a whole leading word: with a repository "nas", "nas: locked" stays as written, while
  // "nasty" does not match and is capitalised.
  std::vector<std::string_view> names{collection.name()};
  for (const ProfileModel* target : collection.targets) names.emplace_back(target->name);
  for (const std::string& target : collection.missing_targets) names.emplace_back(target);
  for (std::string_view name : names) {
    if (text.starts_with(name) && (text.size() == name.size() || text[name.size()] == ':' || text[name.size()] == ' ')) {
      return text;
    }
  }
  return upper_case_first(text);
}

}  // namespace

std::string describe_notification_line(const NotificationLine& line) { return std::visit(LineText{}, line); }

std::string describe_test_notification(std::string_view name, std::string_view emoji) {
  return message_text_with_args("notification-test", {{"name", name}, {"emoji", emoji}});
}

std::optional<std::string> notification_host(const sys::Platform& platform) {
  auto ask = [&]() -> std::optional<std::string> {
    auto name = platform.computer_name();
    if (!name || name->empty()) return std::nullopt;
    return name;
  };
  // A platform other than the process's own is asked on every call and never cached.
  if (&platform != &sys::platform()) return ask();
  static std::once_flag once;
  static std::optional<std::string> host;
  // `call_once` makes concurrent first calls ask the platform only once; a missing or empty name
  // is kept as none too.
  std::call_once(once, [&] { host = ask(); });
  return host;
}

std::string compose_status_notification(const Configuration& configuration, const Collection& collection,
                                        const CollectionHealth& health, const std::optional<Notified>& previous) {
  const Timestamp now = configuration.services->now();
  std::string text;
  // With no readable host name the title is the unnamed form.
  if (auto host = notification_host(*configuration.services->platform)) {
    add_line(text, describe_notification_line(notification_line::Title{*host, collection.name(), health.level}));
  } else {
    add_line(text, describe_notification_line(notification_line::TitleUnnamed{collection.name(), health.level}));
  }
  for (const Issue& issue : health.issues) {
    const auto level = issue_level(issue);
    if (!level) continue;  // an undelivered notification is not news to its own message
    add_line(text, std::string(level_emoji(*level)) + " " + issue_line_text(collection, describe_issue_with_age(issue, now).text));
  }
  // Only a move to success from another notified level adds these lines. The duration needs
  // `previous->since`, but the other collections are counted even without it.
  if (previous && health.level == HealthLevel::Success && previous->level != HealthLevel::Success) {
    if (previous->since) {
      add_line(text, describe_notification_line(notification_line::Lasted{
                         span_between(*previous->since, now).text, level_emoji(HealthLevel::Success), previous->level}));
    }
    add_other_collections(configuration, collection, text);
  }
  return text;
}

}  // namespace quarrytide
