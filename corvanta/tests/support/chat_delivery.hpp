// Sending through a notifier in the chat services' tests: one notifier over a given machine (the
// fake machine, or the system machine behind a redirecting wrapper that puts a service's fixed
// hosts on a loopback peer), with an app identity whose texts the tests can predict, and a log
// capture that takes every line down to trace level while it lives.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "logging.hpp"
#include "support/log_capture.hpp"
#include <corvanta/notify.hpp>
#include <corvanta/outcome.hpp>

namespace corvanta::testing {

// The default identity with the app id "Quarrytide" and images at "https://img.example/{TYPE}-{XY}.png".
inline Asset chat_test_asset() {
  Asset asset = default_app_identity();
  asset.app_id = "Quarrytide";
  asset.image_url_mask = "https://img.example/{TYPE}-{XY}.png";
  return asset;
}

struct ChatDelivery {
  std::shared_ptr<Machine> machine;
  Notifier notifier;
  std::vector<Error> url_errors;

  ChatDelivery(std::shared_ptr<Machine> with, std::string_view urls)
      : machine(with), notifier(notifier_with_machine(std::move(with))) {
    notifier.asset = chat_test_asset();
    url_errors = parse_url_list(notifier, urls);
  }

  std::vector<Outcome> send(const NotifyMessage& message) const { return notifier_send(notifier, message); }
  // The diagnostic text of the first target.
  std::string describe() const { return notifier.targets.at(0).service->describe(); }

  // Whether the URLs were read without an error.
  ::testing::AssertionResult read_cleanly() const {
    if (url_errors.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the URLs read as " << fmt_notify_error(url_errors[0]);
  }
  // Whether reading the URLs gave one error, whose text ends with `end`.
  ::testing::AssertionResult refused_with(std::string_view end) const {
    if (url_errors.size() != 1) return ::testing::AssertionFailure() << url_errors.size() << " errors, not 1";
    const std::string text = fmt_notify_error(url_errors[0]);
    if (text.ends_with(end)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "refused with " << text;
  }
};

inline std::shared_ptr<const std::string> shared_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// An answer of the fake machine.
inline HttpResult fake_answer(std::uint16_t status, std::string body = {}, std::vector<Header> headers = {}) {
  return HttpResponse{.status = status, .headers = std::move(headers), .body = std::move(body)};
}

// "ok", or the send's summary of failures.
inline std::string failure_text(const std::vector<Outcome>& outcomes) {
  const auto summary = outcome_summary(outcomes);
  return summary ? "ok" : summary.error();
}

// The first error recorded for the first target, with its labels taken off.
inline std::optional<Error> first_error(const std::vector<Outcome>& outcomes) {
  for (const AttemptRecord& record : outcomes.at(0).records) {
    if (!record.error) continue;
    const Error* error = &*record.error;
    while (const auto* context = error->as<Error::Context>()) error = context->source.get();
    return *error;
  }
  return std::nullopt;
}

// The wait of the first error when it is a rate limit that named one.
inline std::optional<Duration> rate_limit_wait(const std::vector<Outcome>& outcomes) {
  const std::optional<Error> error = first_error(outcomes);
  const auto* limited = error ? error->as<Error::RateLimited>() : nullptr;
  return limited != nullptr ? limited->retry_after : std::nullopt;
}

// The texts of outcomes a user could see: labels, warnings, and each record's key and error.
inline std::vector<std::string> outcome_texts(const std::vector<Outcome>& outcomes) {
  std::vector<std::string> texts;
  for (const Outcome& outcome : outcomes) {
    texts.push_back(outcome.label);
    texts.insert(texts.end(), outcome.warnings.begin(), outcome.warnings.end());
    for (const DeliveryAttempt& attempt : outcome.attempts) {
      for (const AttemptRecord& record : attempt.records) {
        if (record.key) texts.push_back(*record.key);
        if (record.error) texts.push_back(fmt_notify_error(*record.error) + " " + describe_error(*record.error));
      }
    }
  }
  return texts;
}

// Every text a user or a log could see of a delivery: outcomes, warnings and log lines.
inline std::vector<std::string> visible_texts(const std::vector<Outcome>& outcomes, const LogCapture& log) {
  std::vector<std::string> texts = log.lines();
  texts.push_back(failure_text(outcomes));
  for (std::string& text : outcome_texts(outcomes)) texts.push_back(std::move(text));
  return texts;
}

}  // namespace corvanta::testing
