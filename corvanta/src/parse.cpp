/*
 * Checks and takes apart values users write: host names and IP addresses by fixed patterns, e-mail
 * addresses by named groups, telephone numbers by digit count, lists and yes/no words. Each fixed
 * pattern is a function-local static, compiled once on first use under the language's guarantee
 * for static initialisation. Patterns supplied by services are compiled on demand into a
 * mutex-guarded cache that keeps them for the life of the process.
 */
#include "parse.hpp"

#include <utility>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "logging.hpp"
#include "regex.hpp"
#include "text.hpp"

namespace corvanta {

namespace {

const Regex& label_pattern(bool underscores) {
  // A label is 2 to 63 characters beginning with a letter or digit, or one letter (or "-", or "_"
  // where allowed); one final newline is tolerated.
  static const Regex with = Regex::fixed("(?i)^(?:[a-z0-9][a-z0-9_-]{1,62}|[a-z_-])\\n?$");
  static const Regex without = Regex::fixed("(?i)^(?:[a-z0-9][a-z0-9-]{1,62}|[a-z-])\\n?$");
  return underscores ? with : without;
}

const Regex& dotted_digits_pattern() {
  // Only digits and dots; marks a four-piece name as meant to be an IPv4 address.
  static const Regex pattern = Regex::fixed("^[0-9.]+\\n?$");
  return pattern;
}

const Regex& ipv4_pattern() {
  static const Regex pattern = Regex::fixed(
      "^((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\n?$");
  return pattern;
}

const Regex& ipv6_pattern() {
  static const Regex pattern = Regex::fixed(
      "(?i)^((([0-9a-f]{1,4}:){7,7}[0-9a-f]{1,4}|([0-9a-f]{1,4}:){1,7}:|([0-9a-f]{1,4}:){1,6}:[0-9a-f]{1,4}|"
      "([0-9a-f]{1,4}:){1,5}(:[0-9a-f]{1,4}){1,2}|([0-9a-f]{1,4}:){1,4}(:[0-9a-f]{1,4}){1,3}|"
      "([0-9a-f]{1,4}:){1,3}(:[0-9a-f]{1,4}){1,4}|([0-9a-f]{1,4}:){1,2}(:[0-9a-f]{1,4}){1,5}|"
      "[0-9a-f]{1,4}:((:[0-9a-f]{1,4}){1,6})|:((:[0-9a-f]{1,4}){1,7}|:)|fe80:(:[0-9a-f]{0,4}){0,4}%[0-9a-z]{1,}|"
      "::(ffff(:0{1,4}){0,1}:){0,1}((25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])\\.){3,3}"
      "(25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])|([0-9a-f]{1,4}:){1,4}:((25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])\\.){3,3}"
      "(25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])))\\n?$");
  return pattern;
}

const Regex& phone_text_pattern() {
  // Only digits, white space, parentheses, "+" and "-", with an optional leading "+".
  static const Regex pattern = Regex::fixed("^\\+?[0-9\\s)(+-]+\\s*$");
  return pattern;
}

const Regex& email_pattern() {
  // An optional display name ending in ":", "<", white space or a quote, an optional label before
  // "+", then user id and domain. The domain has at least one dot or is a dotless name of six
  // characters or more. Nothing anchors the end, so text after the address is ignored.
  static const Regex pattern = Regex::fixed(
      "(?i)^(?:(?:[\\s\"']{0,32})?(?P<name>[^:<'\"]{0,128})?[:<\\s'\"]{1,32})?"
      "(?P<full_email>(?:(?P<label>[^+\\s]{1,128})\\+)?(?P<email>(?P<userid>[a-z0-9_!#$%&*/=?%`{|}~^-]+"
      "(?:\\.[a-z0-9_!#$%&'*/=?%`{|}~^-]+)*)@(?P<domain>(?:(?:[a-z0-9](?:[a-z0-9_-]*[a-z0-9])?\\.)+"
      "[a-z0-9](?:[a-z0-9_-]*[a-z0-9]))|[a-z0-9][a-z0-9_-]{5,})))\\s*>?");
  return pattern;
}

// Compiled service patterns, keyed by pattern text and then by a flags string; only "i" is used
// here.
struct PatternCache {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, std::shared_ptr<const Regex>, std::less<>>, std::less<>> entries;
};

PatternCache& pattern_cache() {
  static PatternCache cache;
  return cache;
}

// Example: "  Ann  " becomes "  Ann"; text of white space only becomes empty.
std::string trim_end_unicode(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  // Keep leading white space: only the end is trimmed.
  const std::size_t end = static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size();
  // An empty trimmed view gives no position to cut at, so the result is empty then.
  return std::string(trimmed.empty() ? std::string_view{} : text.substr(0, end));
}

}  // namespace

// One list entry: a display part (quoted strings or plain characters) followed by an address in
// angle brackets, or a bare address; the top-level domain is 2 to 63 letters.
const Regex& address_token_pattern() {
  static const Regex pattern = Regex::fixed(
      "(?i)^(?:(?:\"(?:[^\"\\\\]|\\\\.)*\"|[^<>\"@,;\\r\\n])*?<[^@>\\r\\n]{1,64}@(?:[a-z0-9][a-z0-9_-]*\\.)+"
      "[a-z]{2,63}>|[^\\s@,;\\r\\n][^@,;\\r\\n]*@(?:[a-z0-9][a-z0-9_-]*\\.)+[a-z]{2,63})");
  return pattern;
}

const Regex& phone_number_pattern() {
  // An optional run of "+", "(" and spaces, then a digit, 1 to 32 digits, parentheses, spaces or
  // hyphens, and a closing digit.
  static const Regex pattern = Regex::fixed("^(?:[+(][+(\\s]{0,32})?[0-9][0-9()\\s-]{1,32}[0-9]$");
  return pattern;
}

const Regex& phone_list_start_pattern() {
  // Separators, "+" or "(" followed by a digit.
  static const Regex pattern = Regex::fixed("^[\\s,+(]+[0-9]");
  return pattern;
}

std::optional<std::string> check_ip_address(std::string_view text, bool ipv4, bool ipv6) {
  // IPv4 is returned as written.
  if (ipv4 && ipv4_pattern().is_match(text)) return std::string(text);
  if (ipv6) {
    std::string_view part = text;
    // Brackets are optional on input but must pair: "[" alone and "::1]" are refused; "::1" and
    // "[::1]" both give "[::1]".
    if (part.starts_with('[')) {
      if (part.size() <= 1 || !part.ends_with(']')) return std::nullopt;
      part = part.substr(1, part.size() - 2);
    } else if (part.ends_with(']')) {
      return std::nullopt;
    }
    if (ipv6_pattern().is_match(part)) return "[" + std::string(part) + "]";
  }
  return std::nullopt;
}

std::optional<std::string> check_host_name(std::string_view host, HostRules rules) {
  // The length limit counts characters, not bytes.
  if (host.empty() || character_count(host) > 253) return std::nullopt;
  std::string_view stripped = host;
  if (stripped.ends_with('.')) stripped.remove_suffix(1);
  std::vector<std::string_view> pieces;
  // Splits on every dot, keeping empty pieces, so "a..b" yields an empty label that fails the
  // pattern.
  for (std::size_t start = 0;;) {
    const std::size_t dot = stripped.find('.', start);
    pieces.push_back(stripped.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() == 4 && dotted_digits_pattern().is_match(stripped)) {
    return check_ip_address(stripped, rules.ipv4, false);
  }
  for (std::string_view piece : pieces) {
    // A label may not end in "-", nor in "_" when underscores are allowed; the pattern alone would
    // let those through.
    const bool bad_end = piece.ends_with('-') || (rules.underscores && piece.ends_with('_'));
    if (!label_pattern(rules.underscores).is_match(piece) || bad_end) {
      // Any bad label sends the whole name to the address check, which is how "[::1]" (one piece,
      // starting with "[") is accepted.
      return check_ip_address(stripped, rules.ipv4, rules.ipv6);
    }
  }
  return std::string(stripped);
}

std::optional<EmailAddress> parse_email_address(std::string_view text) {
  // Refuses at once before running the pattern.
  if (text.find('@') == std::string_view::npos) return std::nullopt;
  const Regex& pattern = email_pattern();
  const auto match = pattern.find(text);
  if (!match) return std::nullopt;
  const auto group = [&](std::string_view name) {
    return std::string(match->group(pattern.group_index(name)).value_or(""));
  };
  EmailAddress address;
  // The display name keeps leading white space; only its end is trimmed.
  address.name = trim_end_unicode(group("name"));
  address.label = std::string(trim_unicode(group("label")));
  address.email = group("email");
  address.full_email = group("full_email");
  address.userid = group("userid");
  address.domain = group("domain");
  return address;
}

std::optional<PhoneNumber> parse_phone_number(std::string_view text) {
  if (!phone_text_pattern().is_match(text)) return std::nullopt;
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // Example: "+1 (555) 123-4567" has 11 digits: line "1234567", area "555", country "1", pretty
  // "+1 555-123-4567". Ten digits leave the country empty.
  if (digits.size() < 10 || digits.size() > 14) return std::nullopt;
  PhoneNumber number;
  number.full = digits;
  number.line = digits.substr(digits.size() - 7);
  number.area = digits.substr(digits.size() - 10, 3);
  number.country = digits.substr(0, digits.size() - 10);
  if (!number.country.empty()) number.pretty = "+" + number.country + " ";
  number.pretty += number.area + "-" + number.line.substr(0, 3) + "-" + number.line.substr(3);
  return number;
}

std::vector<std::string> split_list_items(std::string_view text) {
  std::vector<std::string> items;
  // Cuts at white space first, then at separators within each piece: "a,b [c]; d" gives a, b, c,
  // d.
  for (std::string& piece : split_unicode_space(text)) {
    std::string current;
    for (char c : piece) {
      if (c == ',' || c == ';' || c == '[' || c == ']') {
        if (!current.empty()) items.push_back(std::exchange(current, {}));
      } else {
        current += c;
      }
    }
    if (!current.empty()) items.push_back(std::move(current));
  }
  return items;
}

std::vector<std::string> split_sorted_list(std::optional<std::string_view> text) {
  if (!text) return {};
  // Copied so the single text can be passed as a span of one.
  const std::string only(*text);
  return split_sorted_list_all(std::span(&only, 1));
}

std::vector<std::string> split_sorted_list_all(std::span<const std::string> texts) {
  std::vector<std::string> items;
  for (const std::string& text : texts) {
    for (std::string& item : split_list_items(text)) items.push_back(std::move(item));
  }
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

bool parse_bool_text(std::string_view text, bool fallback) {
  const std::u32string characters = utf8_characters(unicode_lower(text));
  // Read by code points after lower-casing, so a single non-ASCII character goes to `fallback` as
  // one character rather than several bytes.
  if (characters.size() == 1) {
    switch (characters[0]) {
      case U'0': case U'f': case U'n': return false;
      case U'1': case U't': case U'y': return true;
      default: return fallback;
    }
  }
  // Empty text gives `fallback`.
  if (characters.size() < 2) return fallback;
  const std::u32string_view start(characters.data(), 2);
  // Only the first two characters count: "off" and "Never" give false, "yes" and "ON" give true,
  // "maybe" gives `fallback`.
  for (std::u32string_view word : {U"de", U"di", U"ne", U"no", U"of", U"fa"}) {
    if (start == word) return false;
  }
  for (std::u32string_view word : {U"en", U"al", U"ye", U"on", U"tr"}) {
    if (start == word) return true;
  }
  return fallback;
}

std::shared_ptr<const Regex> cached_regex(std::string_view pattern) {
  PatternCache& cache = pattern_cache();
  // The lock is held through compiling, so two threads asking for the same new pattern compile it
  // once.
  std::lock_guard lock(cache.mutex);
  if (const auto by_pattern = cache.entries.find(pattern); by_pattern != cache.entries.end()) {
    if (const auto by_flags = by_pattern->second.find("i"); by_flags != by_pattern->second.end()) {
      return by_flags->second;
    }
  }
  // The group keeps the start anchor over every alternative of the service's pattern.
  auto compiled = Regex::compile(fmt::format("(?i)^(?:{})", pattern));
  if (!compiled) {
    log_line(LogLevel::Error, "corvanta::parse",
             fmt::format("bad validate regex {}: {}", pattern, compiled.error()));
    // Failures are not cached, so each later request compiles and logs again.
    return nullptr;
  }
  auto shared = std::make_shared<const Regex>(std::move(*compiled));
  cache.entries[std::string(pattern)]["i"] = shared;
  return shared;
}

std::optional<std::string> cached_regex_is_match(std::string_view text, std::string_view pattern) {
  const auto regex = cached_regex(pattern);
  // A missing or non-compiling pattern gives nothing.
  if (!regex || !regex->is_match(text)) return std::nullopt;
  return std::string(trim_unicode(text));
}

std::string split_paragraphs(std::string_view text) {
  std::string out;
  bool pending_gap = false;
  std::size_t start = 0;
  // `<=` lets the text after the last newline, even when empty, be handled as a line.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = trim_end_unicode(text.substr(start, end - start));
    if (line.empty()) {
      // A blank line before any text adds no gap, and blank lines at the end add nothing since no
      // line follows. Example: "a  \n\n\nb" gives "a\n\nb".
      pending_gap = !out.empty();
    } else {
      if (!out.empty()) out += pending_gap ? "\n\n" : "\n";
      out += line;
      pending_gap = false;
    }
    // After the last line `end` is the text size, so `start` passes it and the loop stops.
    start = end + 1;
  }
  return out;
}

}  // namespace corvanta
