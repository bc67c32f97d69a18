/*
 * Reads and writes instants as text. Reader is a cursor with fixed-width digit readers. read_civil
 * reads the date and optional time that both parsers share, leaving the cursor after what it took.
 * parse_rfc3339 then requires an offset and converts the fields as UTC minus that offset.
 * parse_time_text tries it first, else reads the whole text as a local date or date and time.
 * Every parse must use up the entire text.
 */
#include "base/timestamp_text.hpp"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "base/civil_time.hpp"
#include "base/i18n.hpp"
#include "base/utf8_text.hpp"

namespace quarrytide {

namespace {

// A small cursor over the text with fixed-width number readers.
struct Reader {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at == text.size(); }
  bool take(char c) {
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  bool take_any(std::string_view set) {
    if (at < text.size() && set.find(text[at]) != std::string_view::npos) {
      ++at;
      return true;
    }
    return false;
  }
  std::optional<int> digits(std::size_t count) {
    // Fails without moving when fewer than count characters remain or any of them is not a digit.
    // Counts here are 2 or 4, so the value cannot overflow.
    if (text.size() - at < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at += count;
    return value;
  }
};

struct CivilReading {
  CivilDateTime civil;
  std::int32_t nanoseconds = 0;
  bool has_time = false;
};

// Date, and when present a separator and hh:mm[:ss[.fraction]].
std::optional<CivilReading> read_civil(Reader& reader, bool time_required) {
  CivilReading reading;
  auto year = reader.digits(4);
  if (!year || !reader.take('-')) return std::nullopt;
  auto month = reader.digits(2);
  if (!month || !reader.take('-')) return std::nullopt;
  auto day = reader.digits(2);
  if (!day) return std::nullopt;
  reading.civil = {*year, *month, *day, 0, 0, 0};
  // The date is checked before any time is read, so an impossible day fails even without a time.
  if (!valid_date(*year, *month, *day)) return std::nullopt;
  // Without a separator, a parse that needs a time fails. Otherwise the bare date is returned with
  // has_time false, and the caller checks that the text ends there.
  if (!reader.take_any("Tt ")) return time_required ? std::nullopt : std::optional(reading);
  auto hour = reader.digits(2);
  if (!hour || !reader.take(':')) return std::nullopt;
  auto minute = reader.digits(2);
  if (!minute) return std::nullopt;
  int second = 0;
  if (reader.take(':')) {
    auto read = reader.digits(2);
    if (!read) return std::nullopt;
    second = *read;
    if (reader.take('.')) {
      std::size_t count = 0;
      std::int32_t fraction = 0;
      while (!reader.done() && reader.text[reader.at] >= '0' && reader.text[reader.at] <= '9') {
        // A tenth fraction digit fails the parse rather than being dropped.
        if (count == 9) return std::nullopt;
        fraction = fraction * 10 + (reader.text[reader.at] - '0');
        ++reader.at;
        ++count;
      }
      if (count == 0) return std::nullopt;
      // The fraction is padded to nanoseconds: .5 becomes 500,000,000 and .123 becomes
      // 123,000,000.
      for (; count < 9; ++count) fraction *= 10;
      reading.nanoseconds = fraction;
    }
  } else if (time_required) {
    // Seconds are optional only for typed local times; RFC 3339 requires them.
    return std::nullopt;
  }
  // Hour 24 and second 60 are refused.
  if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
  reading.civil.hour = *hour;
  reading.civil.minute = *minute;
  reading.civil.second = second;
  reading.has_time = true;
  return reading;
}

}  // namespace

std::string format_rfc3339(Timestamp instant) {
  std::int64_t seconds = instant.seconds;
  std::int64_t nanoseconds = instant.nanoseconds;
  // Same borrowing as for any negative fraction, so the printed seconds never lead a negative
  // fraction.
  if (nanoseconds < 0) {
    seconds -= 1;
    nanoseconds += 1'000'000'000;
  }
  auto civil = civil_from_unix(seconds);
  auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", civil.year, civil.month, civil.day,
                          civil.hour, civil.minute, civil.second);
  if (nanoseconds != 0) {
    auto fraction = fmt::format("{:09}", nanoseconds);
    // The fraction is not zero here, so at least one digit stays: 120,000,000 prints as .12.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += '.';
    text += fraction;
  }
  text += 'Z';
  return text;
}

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
  Reader reader{text};
  auto reading = read_civil(reader, true);
  if (!reading) return std::nullopt;
  int offset_minutes = 0;
  if (!reader.take_any("Zz")) {
    int sign = reader.take('+') ? 1 : reader.take('-') ? -1 : 0;
    if (sign == 0) return std::nullopt;
    auto hours = reader.digits(2);
    if (!hours || !reader.take(':')) return std::nullopt;
    auto minutes = reader.digits(2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // 09:30 at +02:00 gives offset 120, and 7,200 s are subtracted to reach UTC.
    offset_minutes = sign * (*hours * 60 + *minutes);
  }
  // An annotation's content is skipped unread. It must be non-empty and closed.
  if (reader.take('[')) {
    auto close = text.find(']', reader.at);
    if (close == std::string_view::npos || close == reader.at) return std::nullopt;
    reader.at = close + 1;
  }
  if (!reader.done()) return std::nullopt;
  std::int64_t seconds = unix_from_civil(reading->civil) - std::int64_t{offset_minutes} * 60;
  return Timestamp::normalised(seconds, reading->nanoseconds);
}

std::string to_text(const TimeTextError& error) {
  return message_text_with_args("time-error-unreadable", {{"time", error.time}});
}

std::expected<Timestamp, TimeTextError> parse_time_text(std::string_view text) {
  // The trimmed text is parsed, but an error carries the text as given.
  auto trimmed = trim_ascii_white_space(text);
  if (auto instant = parse_rfc3339(trimmed)) return *instant;
  Reader reader{trimmed};
  auto reading = read_civil(reader, false);
  if (!reading || !reader.done()) return std::unexpected(TimeTextError{std::string(text)});
  if (!reading->has_time) {
    // A bare date means its last instant, 23:59:59.999999999 local time, so the whole day is
    // included.
    reading->civil.hour = 23;
    reading->civil.minute = 59;
    reading->civil.second = 59;
    reading->nanoseconds = 999'999'999;
  }
  auto seconds = unix_from_local(reading->civil);
  // A local time that unix_from_local cannot convert is reported as unreadable too.
  if (!seconds) return std::unexpected(TimeTextError{std::string(text)});
  return Timestamp::normalised(*seconds, reading->nanoseconds);
}

}  // namespace quarrytide
