/*
 * Parses, orders and prints semantic versions. Parsing strips build metadata after the first "+",
 * then the pre-release after the first "-" of what remains, and requires exactly three numeric
 * core parts. Ordering compares the core numbers, then whether a pre-release is present, then the
 * pre-release identifiers one by one.
 */
#include "base/semver.hpp"

#include <charconv>
#include <vector>

#include "base/utf8_text.hpp"

namespace quarrytide {
namespace {

bool is_identifier_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_numeric(std::string_view text) {
  // "0" is accepted, "01" and "" are not.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow past 64 bits, or anything but digits (a sign included), makes from_chars fail or stop
  // early and the part is rejected.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    // Empty pieces are kept: "a..b" gives "a", "", "b" and "" gives one empty piece, so
    // valid_identifiers rejects both.
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Dot-separated non-empty identifiers; numeric ones of a pre-release have no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  for (std::string_view part : split_dots(text)) {
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    bool numeric = part.find_first_not_of("0123456789") == std::string_view::npos;
    // Only pre-release identifiers reject leading zeros; build metadata such as "001" is accepted.
    if (numeric_rule && numeric && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_numeric = a.find_first_not_of("0123456789") == std::string_view::npos;
  bool b_numeric = b.find_first_not_of("0123456789") == std::string_view::npos;
  if (a_numeric && b_numeric) {
    // Numeric identifiers compare by length, then by text. This equals numeric order only without
    // leading zeros, e.g. "10" > "9". Numeric identifiers sort before alphanumeric ones.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release sorts before its release.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release (empty pre-release) gives true, which sorts above false: "1.0.0-alpha" < "1.0.0".
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  auto left = split_dots(a.pre_release);
  auto right = split_dots(b.pre_release);
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (auto c = compare_identifier(left[i], right[i]); c != 0) return c;
  }
  // With equal leading identifiers the longer list wins: "alpha" < "alpha.1".
  return left.size() <=> right.size();
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The build is already cut off, so a "-" in it is not taken as the pre-release start;
  // "1.0.0-rc-1" has the pre-release "rc-1".
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = parse_numeric(core[0]);
  auto minor = parse_numeric(core[1]);
  auto patch = parse_numeric(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string display_semantic_version(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace quarrytide
