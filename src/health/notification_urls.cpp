/*
 * Puts notification URLs into the library's notifier, checks URL lists without sending anything,
 * and turns notification errors into user text or debug text. `add_notification_urls` does the
 * real work of adding URLs. `check_notification_urls` runs it against a throwaway notifier.
 * `notification_url_problems` keeps a process-wide, mutex-guarded cache of each URL text's
 * problems, so a given text's dropped options are reported and logged only once.
 */
#include "health/notification_urls.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "base/i18n.hpp"
#include <corvanta/notify.hpp>
#include <corvanta/system_machine.hpp>
#include <corvanta/url_list.hpp>

namespace quarrytide {

std::string describe_notify_error(const NotifyError& error) {
  struct Visitor {
    // User text comes from catalog messages. Only `Failed` passes the library's summary through
    // unchanged.
    std::string operator()(const NotifyError::InvalidUrls& e) const {
      return message_text_with_args("notification-invalid-urls", {{"urls", e.urls}});
    }
    std::string operator()(const NotifyError::NoUrls&) const {
      return message_text_with_args("notification-no-urls", {{"key", "QUARRYTIDE_NOTIFY_URLS"}});
    }
    std::string operator()(const NotifyError::Failed& e) const { return e.text; }
  };
  return std::visit(Visitor{}, error.value);
}

std::string debug_notify_error(const NotifyError& error) {
  struct Visitor {
    std::string operator()(const NotifyError::InvalidUrls& e) const {
      // `{:?}` gives fmt's escaped, quoted debug form of the string, so a URL list holding quotes
      // or newlines prints on one readable line.
      return fmt::format("InvalidUrls {{ urls: {:?}, others_reached: {} }}", e.urls, e.others_reached);
    }
    std::string operator()(const NotifyError::NoUrls&) const { return "NoUrls"; }
    std::string operator()(const NotifyError::Failed& e) const { return fmt::format("Failed({:?})", e.text); }
  };
  return std::visit(Visitor{}, error.value);
}

std::expected<void, NotifyError> add_notification_urls(corvanta::Notifier& notifier, std::string_view urls) {
  // Returns one failure for each URL that was refused. An empty list means every URL was accepted.
  const auto failures = corvanta::parse_url_list(notifier, urls);
  if (failures.empty()) return {};
  std::string joined;
  for (const auto& failure : failures) {
    if (!joined.empty()) joined += "; ";
    joined += corvanta::fmt_notify_error(failure);
  }
  // `others_reached` stays false: this step only adds URLs and sends nothing.
  return std::unexpected(NotifyError{NotifyError::InvalidUrls{std::move(joined)}});
}

std::expected<void, NotifyError> check_notification_urls(std::string_view urls) {
  auto notifier = corvanta::notifier_with_machine(corvanta::system_machine());
  return add_notification_urls(notifier, urls);
}

std::vector<NotificationUrlProblem> notification_url_problems(std::string_view urls) {
  // Function-local statics: the mutex guards the cache. `std::less<>` lets the cache be searched
  // with the `string_view` directly, without building a string.
  static std::mutex mutex;
  static std::map<std::string, std::vector<NotificationUrlProblem>, std::less<>> read;
  {
    const std::lock_guard lock(mutex);
    if (const auto found = read.find(urls); found != read.end()) return found->second;
  }
  // The lock is not held while the list is checked, so two threads given the same new text may
  // both check it. `emplace` keeps whichever entry was stored first.
  std::vector<NotificationUrlProblem> problems;
  std::size_t index = 0;
  for (const corvanta::UrlCheck& check : corvanta::check_url_list({}, urls)) {
    // Incremented before use, so the first URL in the list has index 1.
    ++index;
    if (check.error) {
      // A URL that cannot be used yields exactly one problem, and its warnings are not examined. A
      // usable URL yields one problem per warning.
      problems.push_back({.index = index, .reason = corvanta::fmt_notify_error(*check.error), .unusable = true});
      continue;
    }
    for (const std::string& warning : check.warnings) {
      problems.push_back({.index = index, .reason = warning, .unusable = false});
    }
  }
  const std::lock_guard lock(mutex);
  read.emplace(std::string(urls), problems);
  return problems;
}

}  // namespace quarrytide
