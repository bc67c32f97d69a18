/*
 * Turns tag text into a name with an optional priority and retry count. For example, " 5:Alerts:3
 * " is trimmed and matched case-insensitively, giving name "alerts", priority 5 and retry 3. Text
 * that does not fit the pattern keeps its whole trimmed form, lowercased by Unicode rules, with no
 * numbers.
 */
#include <corvanta/tag.hpp>

#include <charconv>

#include "regex.hpp"
#include "text.hpp"

namespace corvanta {

namespace {

const Regex& tag_pattern() {
  static const Regex pattern = Regex::fixed(
      "(?i)^(?:(?P<priority>[0-9]+):)?(?P<tag>[a-z0-9][a-z0-9_-]*)(?::(?P<retry>[0-9]+))?$");
  return pattern;
}

std::optional<std::uint64_t> read_number(std::optional<std::string_view> digits) {
  if (!digits) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  // Digits too large for 64 bits give no number instead of an error.
  if (error != std::errc{} || end != digits->data() + digits->size()) return std::nullopt;
  return value;
}

}  // namespace

Tag parse_tag(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  const Regex& pattern = tag_pattern();
  const auto match = pattern.find(trimmed);
  if (!match) return Tag{unicode_lower(trimmed), std::nullopt, std::nullopt};
  return Tag{ascii_lower(*match->group(pattern.group_index("tag"))),
             read_number(match->group(pattern.group_index("priority"))),
             read_number(match->group(pattern.group_index("retry")))};
}

}  // namespace corvanta
