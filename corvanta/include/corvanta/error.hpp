// The library's one error type. Every failure of parsing, preparing, connecting or sending is
// one of eleven alternatives; `fmt_notify_error` gives the fixed English text that callers log
// and that a send's summary joins. Values are immutable once built, cheap to copy, and may move
// between threads (a wrapped cause is shared, never changed).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <corvanta/duration.hpp>

namespace corvanta {

class Error {
 public:
  // A notification URL that cannot be read.
  struct InvalidUrl { std::string text; };
  // No service, built-in or registered, handles the scheme.
  struct UnknownScheme { std::string scheme; };
  // A URL or option that the named service cannot use.
  struct Config { std::string service; std::string reason; };
  // A message that cannot be sent as given.
  struct Message { std::string text; };
  // Connecting, the secure channel or the exchange failed.
  struct Transport { std::string text; };
  // The exchange broke off after the request was sent: delivery is unknown either way.
  struct Unconfirmed { std::string text; };
  // The service answered with a status that means failure; `reason` may be empty.
  struct Http { std::uint16_t status = 0; std::string reason; };
  // The service refused for rate limiting and may have said how long to wait.
  struct RateLimited {
    std::uint16_t status = 0;
    std::string reason;
    std::optional<Duration> retry_after;
  };
  // The service reported a failure in its own terms, or a service-specific step failed.
  struct Service { std::string text; };
  // A feature this build or this service does not offer.
  struct Unsupported { std::string text; };
  // Another error with a leading context, such as the redacted URL it belongs to.
  struct Context { std::string context; std::shared_ptr<const Error> source; };

  using Kind = std::variant<InvalidUrl, UnknownScheme, Config, Message, Transport, Unconfirmed,
                            Http, RateLimited, Service, Unsupported, Context>;

  template <typename Alternative>
    requires std::is_constructible_v<Kind, Alternative&&>
  Error(Alternative&& alternative) : kind_(std::forward<Alternative>(alternative)) {}  // NOLINT

  const Kind& kind() const { return kind_; }
  template <typename Alternative>
  const Alternative* as() const { return std::get_if<Alternative>(&kind_); }

 private:
  Kind kind_;
};

// Wraps `source` under a leading context: displays as "{context}: {source}".
[[nodiscard]] Error error_with_context(Error source, std::string context);

// The display text of an error (the library's fixed English wording).
std::string fmt_notify_error(const Error& error);
// Same as fmt_notify_error: the name every module's error type offers for its text.
std::string to_text(const Error& error);
// The diagnostic form: the alternative's name and its fields, for debug logs and tests.
std::string describe_error(const Error& error);

// The short explanation of an HTTP status used when a failure carries no reason; empty for
// statuses without one.
std::string_view http_status_explanation(std::uint16_t status);

}  // namespace corvanta
