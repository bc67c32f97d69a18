// How services judge an HTTP answer: a status they expect means the message was taken; any other
// becomes an `Error` with the status and a short excerpt of the body, and a 429 or 503 that says
// how long to wait becomes a rate-limited error the retry decision can honour. Also the reading
// of Retry-After (seconds or an HTTP date) and the time-zone option, which this build supports
// only for UTC. Pure functions apart from the clock and the time-zone warning.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <corvanta/duration.hpp>
#include <corvanta/error.hpp>

namespace corvanta {

class Environment;

// What the judgement reads of a response: its status, the value of its first Retry-After
// header (names compared without regard to ASCII case; later ones are ignored) and its body.
struct ResponseView {
  std::uint16_t status = 0;
  std::optional<std::string_view> retry_after;
  std::string_view body;
};

[[nodiscard]] bool status_code_in_list(std::uint16_t status, std::span<const std::uint16_t> list);

// The wait a Retry-After value asks for: whole seconds, or an HTTP date minus now (0 when past).
// Malformed values, and a clock before 1970, give nothing.
[[nodiscard]] std::optional<Duration> parse_retry_after(std::optional<std::string_view> value,
                                                        const Environment& environment);
[[nodiscard]] std::optional<Duration> parse_retry_after(std::optional<std::string_view> value);

// The body as one line of at most 200 characters, "..." marking a cut.
[[nodiscard]] std::string service_error_excerpt(std::string_view body);

// Accepts 2xx and the listed statuses; anything else is the failed-response error.
[[nodiscard]] std::optional<Error> check_response(const ResponseView& response, std::span<const std::uint16_t> expected);
[[nodiscard]] std::optional<Error> check_response(const ResponseView& response, std::span<const std::uint16_t> expected,
                                                  const Environment& environment);

// The error of a response already known to have failed; `default_delay` stands in when the
// response gives no wait.
[[nodiscard]] Error classify_rate_limited_response(const ResponseView& response, std::optional<Duration> default_delay);
[[nodiscard]] Error classify_rate_limited_response(const ResponseView& response, std::optional<Duration> default_delay,
                                                   const Environment& environment);

// Whether the zone is UTC. Another zone answers no after a warning (logged and recorded).
[[nodiscard]] bool parse_time_zone_option(std::string_view text);

// Seconds since 1970 of a proleptic Gregorian date; the day is not checked against the month.
[[nodiscard]] std::int64_t unix_seconds_of_date(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                                unsigned minute, unsigned second);
// "Tue, 14 Nov 2023 22:13:20 +0000": the RFC 5322 date of a moment, always in UTC.
[[nodiscard]] std::string rfc5322_date_text(std::uint64_t unix_seconds);

}  // namespace corvanta
