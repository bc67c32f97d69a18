/*
 * Turns an HTTP response into either acceptance or an Error, and converts between civil dates and
 * seconds since 1970. check_response and classify_rate_limited_response both end in
 * failed_response_error. It pairs the status with an excerpt of the body and, for 429 or 503, a
 * wait read from Retry-After or supplied by the caller. Retry-After is read as whole seconds, or
 * as an exact HTTP date measured against the Environment clock; the overloads without an
 * Environment use the system one. The date helpers do day-count arithmetic on the proleptic
 * Gregorian calendar in UTC.
 */
#include "time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include <corvanta/env.hpp>
#include "secret_mask.hpp"
#include "text.hpp"
#include "warnings.hpp"

namespace corvanta {

namespace {

// Counted in code points, not bytes: a 250-character body becomes its first 200 characters plus
// "...", 203 in all.
constexpr std::size_t excerpt_limit = 200;

// Keeps empty pieces: "a  b" gives three pieces, so a doubled space in a date changes the field
// count and the date is refused.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// from_chars takes no sign for unsigned types, so "+5" and "-5" give nothing, as does a value too
// big for unsigned.
std::optional<unsigned> read_unsigned(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_four_digits(std::string_view text) {
  if (text.size() != 4 || !all_digits(text)) return std::nullopt;
  return (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
}

// Monday first, so index (days + 3) % 7 in rfc5322_date_text maps day 0, a Thursday, to index 3.
constexpr std::array<std::string_view, 7> day_names = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The moment of "Sun, 06 Nov 1994 08:49:37 GMT", exactly in that form.
std::optional<std::int64_t> parse_http_date(std::string_view value) {
  // The weekday must be a name in day_names, but it is never checked against the date.
  const std::size_t comma = value.find(", ");
  if (comma != 3 || std::find(day_names.begin(), day_names.end(), value.substr(0, 3)) == day_names.end()) {
    return std::nullopt;
  }
  const auto fields = split_at(value.substr(comma + 2), ' ');
  if (fields.size() != 5 || fields[4] != "GMT") return std::nullopt;
  if (fields[0].size() != 2 || !all_digits(fields[0])) return std::nullopt;
  const unsigned day = static_cast<unsigned>((fields[0][0] - '0') * 10 + (fields[0][1] - '0'));
  if (day < 1 || day > 31) return std::nullopt;
  const auto month = std::find(months.begin(), months.end(), fields[1]);
  if (month == months.end()) return std::nullopt;
  const auto year = parse_four_digits(fields[2]);
  if (!year) return std::nullopt;
  const auto clock = split_at(fields[3], ':');
  if (clock.size() != 3) return std::nullopt;
  const auto hour = read_unsigned(clock[0]);
  const auto minute = read_unsigned(clock[1]);
  const auto second = read_unsigned(clock[2]);
  // A second of 60 is let through; unix_seconds_of_date simply adds it, so 23:59:60 equals the
  // next day's 00:00:00.
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return unix_seconds_of_date(*year, static_cast<unsigned>(month - months.begin()) + 1, day, *hour, *minute, *second);
}

// A wait from the response's Retry-After wins over default_delay. The wait only matters for 429
// and 503, so any other status becomes a plain Http error even when a wait is known.
Error failed_response_error(const ResponseView& response, std::optional<Duration> default_delay,
                            const Environment& environment) {
  std::string reason = service_error_excerpt(response.body);
  std::optional<Duration> delay = parse_retry_after(response.retry_after, environment);
  if (!delay) delay = default_delay;
  if (delay && (response.status == 429 || response.status == 503)) {
    return Error::RateLimited{response.status, std::move(reason), delay};
  }
  return Error::Http{response.status, std::move(reason)};
}

}  // namespace

bool status_code_in_list(std::uint16_t status, std::span<const std::uint16_t> list) {
  return std::find(list.begin(), list.end(), status) != list.end();
}

std::int64_t unix_seconds_of_date(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                  unsigned second) {
  // Days from civil (Howard Hinnant's algorithm); the day is added as a count, so 31 February
  // runs on into March.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Worked: 1970-01-01 gives y = 1969, era 4, year_of_era 369, month_index 10, day_of_year 306,
  // day_of_era 135080, and days 584388 + 135080 - 719468 = 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  // Months are counted from March, so that February, with its leap day, falls at the end of the
  // counting year.
  const std::int64_t month_index = month > 2 ? month - 3 : month + 9;
  const std::int64_t day_of_year = (153 * month_index + 2) / 5;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::int64_t days = era * 146097 + day_of_era - 719468 + (static_cast<std::int64_t>(day) - 1);
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::string rfc5322_date_text(std::uint64_t unix_seconds) {
  // Civil from days (Howard Hinnant's algorithm); 1 January 1970 was a Thursday.
  const auto days = static_cast<std::int64_t>(unix_seconds / 86400);
  const std::uint64_t clock = unix_seconds % 86400;
  // Worked: 0 seconds gives shifted 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year
  // 306 and month_index 10, so day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = shifted / 146097;
  const std::int64_t day_of_era = shifted - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", day_names[static_cast<std::size_t>((days + 3) % 7)],
                     day, months[static_cast<std::size_t>(month - 1)], year, clock / 3600, clock / 60 % 60, clock % 60);
}

// Only plain digits count as seconds: "+5", "5.0" or "-1" fall through to the date parse, which
// refuses them. A digit string too big for 64 bits saturates to the largest count instead of
// failing.
std::optional<Duration> parse_retry_after(std::optional<std::string_view> value, const Environment& environment) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*value);
  if (all_digits(trimmed)) {
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), seconds);
    if (error == std::errc::result_out_of_range) seconds = std::numeric_limits<std::uint64_t>::max();
    return Duration::from_seconds(seconds);
  }
  const auto date = parse_http_date(trimmed);
  if (!date) return std::nullopt;
  const std::uint64_t ticks = environment.now_filetime();
  // Clock ticks below filetime_unix_epoch give no wait rather than a negative now.
  if (ticks < filetime_unix_epoch) return std::nullopt;
  const auto now = static_cast<std::int64_t>(duration_of_ticks(ticks - filetime_unix_epoch).seconds);
  // A date already past yields a zero wait, not nothing.
  return Duration::from_seconds(*date > now ? static_cast<std::uint64_t>(*date - now) : 0);
}

std::optional<Duration> parse_retry_after(std::optional<std::string_view> value) {
  return parse_retry_after(value, *system_env());
}

std::string service_error_excerpt(std::string_view body) {
  // Masked before it is cut, so that no part of a secret the peer echoed survives the cut.
  const std::string decoded = decode_utf8_lossy(mask_private_values(body));
  // Every run of Unicode white space, line breaks included, becomes one space, so the excerpt is a
  // single line.
  std::string joined;
  for (const std::string& piece : split_unicode_space(decoded)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  const std::u32string characters = utf8_characters(joined);
  if (characters.size() <= excerpt_limit) return joined;
  return utf8_from_characters(std::u32string_view(characters).substr(0, excerpt_limit)) + "...";
}

std::optional<Error> check_response(const ResponseView& response, std::span<const std::uint16_t> expected,
                                    const Environment& environment) {
  // Any 2xx passes whatever the list holds; the list only adds statuses, e.g. {404} also accepts
  // 404.
  if ((response.status >= 200 && response.status <= 299) || status_code_in_list(response.status, expected)) {
    return std::nullopt;
  }
  return failed_response_error(response, std::nullopt, environment);
}

std::optional<Error> check_response(const ResponseView& response, std::span<const std::uint16_t> expected) {
  return check_response(response, expected, *system_env());
}

Error classify_rate_limited_response(const ResponseView& response, std::optional<Duration> default_delay,
                                     const Environment& environment) {
  return failed_response_error(response, default_delay, environment);
}

Error classify_rate_limited_response(const ResponseView& response, std::optional<Duration> default_delay) {
  return failed_response_error(response, default_delay, *system_env());
}

// Empty or blank text answers no without a warning. Otherwise the trimmed, lowercased zone is
// compared with a fixed list of UTC names, so " Etc/UTC " passes; the warning quotes the text
// untrimmed.
bool parse_time_zone_option(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return false;
  const std::string zone = unicode_lower(trimmed);
  for (std::string_view utc : {"z", "utc", "gmt", "utc0", "gmt0", "etc/utc", "etc/gmt"}) {
    if (zone == utc) return true;
  }
  warn_and_record("corvanta::time",
                  fmt::format("Time zone {} is not available: this build has no time-zone support, only UTC", text));
  return false;
}

}  // namespace corvanta
