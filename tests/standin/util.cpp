// Small texts the stand-in writes and reads: RFC 3339 times, durations, digests, quoting.
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "standin.hpp"

namespace standin {
namespace {

// Counts days from the Unix epoch to a proleptic Gregorian date by treating March as the first
// month, so the leap day falls at the end of each year. January and February count toward the
// previous year. For example, with y=1970, m=1, d=1: y becomes 1969, era=4, yoe=369, doy=306,
// doe=135080, and 4*146097+135080-719468 = 0. Negative years round the era toward minus infinity.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads exactly `count` decimal digits starting at `at` into `value`. Returns false if the text is
// too short or any of those characters is not a digit, so callers can chain it without their own
// bounds checks.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

// Accepts `YYYY-MM-DDThh:mm:ss[.fraction](Z|±hh:mm)`, with 't' or a space also allowed as the
// separator. Any other layout, trailing text or out-of-range field gives nullopt.
std::optional<Time> parse_time(std::string_view text) {
  int year, month, day, hour, minute, second;
  // `digits` checks its own bounds, so the four-digit year is read before the length check; the
  // later index checks rely on `size() >= 19`.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // A second of 60 is let through for a leap second. The day is only checked against 31, not
  // against the month's length.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  size_t at = 19;
  int32_t nanos = 0;
  // Fraction digits past the ninth are consumed but dropped. A shorter fraction is scaled up, so
  // ".25" gives 25 * 10^7 = 250000000 ns. A dot with no digits after it is refused.
  if (at < text.size() && text[at] == '.') {
    ++at;
    int count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (count < 9) nanos = nanos * 10 + (text[at] - '0');
      ++count;
      ++at;
    }
    if (count == 0) return std::nullopt;
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int oh, om;
    // Each offset part needs exactly two digits and a colon, so "+0530" is refused. "+05:30" gives
    // 5*3600 + 30*60 = 19800 s.
    if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, om)) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  int64_t local = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                  hour * 3600 + minute * 60 + second;
  // Stored seconds are UTC: the local wall-clock seconds minus the offset, so "01:00:00+01:00" on
  // the epoch day gives 3600 - 3600 = 0. The offset is kept so the text can be rebuilt in its own
  // zone.
  return Time{local - offset, nanos, offset};
}

// Inverts `days_from_civil` on the wall-clock seconds, which are the UTC seconds plus the stored
// offset, and splits the remainder into hour, minute and second.
Civil civil_of(const Time& time) {
  int64_t local = time.seconds + time.offset;
  // Floor division, so times before the epoch land on the previous day. For local = -1: days = (-1
  // - 86399) / 86400 = -1 and rest = 86399, which is 23:59:59.
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t rest = local - days * 86400;
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  Civil civil{};
  civil.year = static_cast<int>(y + (m <= 2));
  civil.month = static_cast<int>(m);
  civil.day = static_cast<int>(d);
  civil.hour = static_cast<int>(rest / 3600);
  civil.minute = static_cast<int>(rest / 60 % 60);
  civil.second = static_cast<int>(rest % 60);
  // C++ `%` can give -6..6 for negative days; adding 11 keeps the sum positive before the final `%
  // 7`. For days = 0 this gives 4.
  civil.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 0 = Sunday (1970-01-01 was a Thursday)
  civil.yearday = static_cast<int>(days - days_from_civil(civil.year, 1, 1));
  return civil;
}

// A negative `fraction_digits` writes the shortest exact fraction, or none when nanos is zero; for
// example 250000000 ns becomes ".25". A positive count truncates to that many digits without
// rounding, and zero writes no fraction at all.
std::string format_time(const Time& time, int fraction_digits) {
  Civil c = civil_of(time);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                                 c.minute, c.second);
  if (fraction_digits < 0) {
    if (time.nanos != 0) {
      std::string fraction = fmt::format("{:09}", time.nanos);
      while (fraction.back() == '0') fraction.pop_back();
      text += "." + fraction;
    }
  } else if (fraction_digits > 0) {
    text += "." + fmt::format("{:09}", time.nanos).substr(0, static_cast<size_t>(fraction_digits));
  }
  // The offset is always written numerically, so UTC shows as "+00:00" rather than "Z". For
  // example, -19800 becomes "-05:30".
  int offset = time.offset;
  char sign = offset < 0 ? '-' : '+';
  offset = std::abs(offset);
  text += fmt::format("{}{:02}:{:02}", sign, offset / 3600, offset / 60 % 60);
  return text;
}

// `tm_gmtoff` is the zone's offset east of UTC at that instant, so daylight-saving changes are
// applied per time, not once per process.
Time local_time_of(int64_t seconds, int32_t nanos) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  return Time{seconds, nanos, static_cast<int32_t>(tm.tm_gmtoff)};
}

Time now_local() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return local_time_of(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec));
}

// Orders by instant only: the offset is ignored, so the same moment written in two zones is not
// "before" either one.
bool time_before(const Time& a, const Time& b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanos < b.nanos;
}

// Sums space-separated `<integer><unit>` pairs; a number may also run straight into its unit or
// have spaces before it. For example, "1h 30m" gives 3600 + 1800 = 5400 s. Units are
// case-sensitive: "m" is minutes and "M" is months.
std::optional<double> parse_duration(std::string_view text) {
  static const std::vector<std::pair<std::vector<std::string>, double>> units = {
      {{"ns", "nsec", "nanos"}, 1e-9},
      {{"us", "usec", "micros"}, 1e-6},
      {{"ms", "msec", "millis", "milliseconds", "millisecond"}, 1e-3},
      {{"s", "sec", "secs", "second", "seconds"}, 1},
      {{"m", "min", "mins", "minute", "minutes"}, 60},
      {{"h", "hr", "hrs", "hour", "hours"}, 3600},
      {{"d", "day", "days"}, 86400},
      {{"w", "week", "weeks"}, 7 * 86400},
      {{"M", "month", "months"}, 30.44 * 86400},
      {{"y", "year", "years"}, 365.25 * 86400},
  };
  double total = 0;
  size_t at = 0;
  bool any = false;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // Only digit runs are accepted, so "1.5h" fails: the unit scan stops at '.', leaving an empty
    // unit that matches no name.
    if (at == start) return std::nullopt;
    double number = std::stod(std::string(text.substr(start, at - start)));
    while (at < text.size() && text[at] == ' ') ++at;
    size_t unit_start = at;
    while (at < text.size() && ((text[at] >= 'a' && text[at] <= 'z') || (text[at] >= 'A' && text[at] <= 'Z'))) ++at;
    std::string unit(text.substr(unit_start, at - unit_start));
    bool found = false;
    for (const auto& [names, factor] : units) {
      for (const auto& name : names) {
        if (name == unit) {
          total += number * factor;
          found = true;
        }
      }
    }
    if (!found) return std::nullopt;
    any = true;
  }
  // Empty or all-space text is refused rather than read as zero.
  if (!any) return std::nullopt;
  return total;
}

// Two lowercase hex digits per byte, with bytes taken as unsigned so values of 0x80 and above do
// not sign-extend.
std::string hex_of(std::string_view bytes) {
  std::string text;
  for (char byte : bytes) text += fmt::format("{:02x}", static_cast<unsigned char>(byte));
  return text;
}

// The SHA-256 digest is 32 bytes, so the result is 64 lowercase hex characters; `is_hex_id` checks
// for exactly that form.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_of(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Draws one byte more than half of `count`, which always gives enough hex digits, then cuts to
// `count`. For count 5: 3 bytes give 6 digits, trimmed to 5. If `getrandom` fails, every byte is
// 0x01, so the text repeats "01".
std::string random_hex(size_t count) {
  std::string bytes(count / 2 + 1, '\0');
  if (getrandom(bytes.data(), bytes.size(), 0) < 0) bytes.assign(bytes.size(), '\1');
  return hex_of(bytes).substr(0, count);
}

// Below 1024 the exact byte count is shown. Above that the value is divided by 1024 until it drops
// under 1024 or reaches TiB, so 1536 gives "1.5 KiB" and anything past 1024 TiB still shows in
// TiB.
std::string size_text(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static const char* names[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, names[unit]);
}

namespace {

// Combining marks, which Rust's debug form escapes as it does every grapheme-extending character:
// the common blocks of that class, not the whole Unicode table.
bool is_combining_mark(uint32_t code) {
  // Inclusive [first, last] code-point ranges checked with a linear scan.
  static constexpr std::pair<uint32_t, uint32_t> ranges[] = {
      {0x300, 0x36f},   {0x483, 0x489},   {0x591, 0x5bd},     {0x5bf, 0x5bf},   {0x5c1, 0x5c2},
      {0x5c4, 0x5c5},   {0x5c7, 0x5c7},   {0x610, 0x61a},     {0x64b, 0x65f},   {0x670, 0x670},
      {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff}, {0x20d0, 0x20f0},   {0x302a, 0x302f}, {0x3099, 0x309a},
      {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}, {0xe0100, 0xe01ef}};
  for (const auto& [first, last] : ranges) {
    if (code >= first && code <= last) return true;
  }
  return false;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string result = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = c;
    size_t length = 1;
    if (c >= 0x80) {
      // A byte that starts no valid UTF-8 sequence is shown as Rust shows it: \xHH.
      length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      // Lead bytes 0x80–0xC1 (continuation bytes and overlong two-byte leads) and those above 0xF4
      // are never valid. The length check keeps the continuation loop inside the text.
      bool valid = c >= 0xc2 && c <= 0xf4 && i + length <= text.size();
      // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
      // four.
      code = c & (0x3f >> (length - 1));
      for (size_t k = 1; valid && k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        valid = (next & 0xc0) == 0x80;
        code = (code << 6) | (next & 0x3f);
      }
      const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      // Overlong encodings, values past U+10FFFF and surrogates are refused. Only the lead byte is
      // escaped and decoding restarts at the next byte, so "\xC0\xAF" becomes "\xC0\xAF" as two
      // separate escapes.
      if (!valid || code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        result += fmt::format("\\x{:02X}", c);
        ++i;
        continue;
      }
    }
    switch (code) {
      case '"': result += "\\\""; break;
      case '\\': result += "\\\\"; break;
      case '\n': result += "\\n"; break;
      case '\r': result += "\\r"; break;
      case '\t': result += "\\t"; break;
      case 0: result += "\\0"; break;
      default:
        if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0) || code == 0xad ||
            (code >= 0x200b && code <= 0x200f) || (code >= 0x2028 && code <= 0x202e) || code == 0xfeff || is_combining_mark(code)) {
          result += fmt::format("\\u{{{:x}}}", code);
        } else {
          result.append(text.substr(i, length));
        }
    }
    i += length;
  }
  return result + "\"";
}

// Indents by two spaces and writes non-ASCII as UTF-8. The replace handler puts U+FFFD in place of
// ill-formed UTF-8 instead of throwing.
std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// Same as `pretty` but on one line, with no spaces between tokens.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Keeps empty parts, so "a,,b" gives three parts, a trailing separator gives a trailing empty
// part, and empty text gives one empty part; `join` with the same separator rebuilds the input.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// Reads the whole file as raw bytes. Returns nullopt if it cannot be opened or a read error
// occurs; an empty file gives an empty string.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

bool is_hex_id(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Exact, case-sensitive match: "True" or "YES" give nullopt.
std::optional<bool> parse_bool(std::string_view text) {
  if (text == "true" || text == "1" || text == "yes" || text == "on") return true;
  if (text == "false" || text == "0" || text == "no" || text == "off") return false;
  return std::nullopt;
}

void sleep_seconds(double seconds) {
  if (seconds <= 0) return;
  // Splits into whole seconds and nanoseconds, so 1.25 gives {1, 250000000}.
  timespec ts{static_cast<time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
  // On a signal, `nanosleep` writes the unslept time back into `ts`, so the retry sleeps only the
  // rest rather than starting over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Uses the monotonic clock, which wall-clock changes do not move, so differences between two calls
// measure elapsed time.
double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string user_name(uint32_t uid) {
  passwd entry{}, *result = nullptr;
  char buffer[4096];
  // Uses the reentrant lookup with a fixed 4096-byte buffer. No entry, a lookup error or a
  // too-small buffer all give "?".
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr) return entry.pw_name;
  return "?";
}

std::string group_name(uint32_t gid) {
  group entry{}, *result = nullptr;
  char buffer[4096];
  if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr) return entry.gr_name;
  return "?";
}

}  // namespace standin
