/*
 * Parses sample and subset settings. `parse_check_subsets` first tries a 32-bit whole count and
 * otherwise falls back to `parse_check_sample`, which accepts "all", percentages through
 * `parse_decimal_float`, and byte sizes through `parse_byte_size`. `parse_byte_size` splits the
 * text at the first character that is neither digit nor dot. It matches the rest against the unit
 * table in any case, and multiplies exactly for whole numbers and through a double for fractions.
 */
#include "schedule/check_sample.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/utf8_text.hpp"

namespace quarrytide {

namespace {

struct Unit {
  std::string_view name;
  std::uint64_t factor;
};

constexpr std::uint64_t power(std::uint64_t base, int exponent) {
  std::uint64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= base;
  return value;
}

// The empty name stands for no unit, so a bare number is bytes; each unit appears with and without
// its trailing "b".
constexpr std::array<Unit, 26> units{{
    {"", 1},
    {"b", 1},
    {"k", power(1000, 1)},   {"kb", power(1000, 1)},  {"m", power(1000, 2)},   {"mb", power(1000, 2)},
    {"g", power(1000, 3)},   {"gb", power(1000, 3)},  {"t", power(1000, 4)},   {"tb", power(1000, 4)},
    {"p", power(1000, 5)},   {"pb", power(1000, 5)},  {"e", power(1000, 6)},   {"eb", power(1000, 6)},
    {"ki", power(1024, 1)},  {"kib", power(1024, 1)}, {"mi", power(1024, 2)},  {"mib", power(1024, 2)},
    {"gi", power(1024, 3)},  {"gib", power(1024, 3)}, {"ti", power(1024, 4)},  {"tib", power(1024, 4)},
    {"pi", power(1024, 5)},  {"pib", power(1024, 5)}, {"ei", power(1024, 6)},  {"eib", power(1024, 6)},
}};

std::optional<std::uint64_t> unit_factor(std::string_view text) {
  // No unit name is longer than three characters, so longer text cannot match and is refused
  // before it is lowered.
  if (text.size() > 3) return std::nullopt;
  const std::string lower = ascii_lower(text);
  for (const auto& unit : units) {
    if (unit.name == lower) return unit.factor;
  }
  return std::nullopt;
}

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> parse_whole(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Empty digits and values above 64 bits both make `from_chars` fail, giving none.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_decimal_float(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Only one "+" is stripped, so "++1" is refused.
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_byte_size(std::string_view text) {
  const std::size_t number_end = text.find_first_not_of("0123456789.");
  // For "1.5 GiB" the number is "1.5" and the rest " GiB"; for "kb" the number is empty, and the
  // whole-number parse refuses it.
  const std::string_view number = text.substr(0, number_end);
  const std::string_view rest = number_end == std::string_view::npos ? std::string_view() : text.substr(number_end);
  // White space may stand between the number and the unit, but not after the unit.
  const std::string_view unit = trim_white_space(rest);
  // The trimmed unit ending before the rest ends means white space followed the unit, as in "1 GiB
  // ".
  if (unit.data() + unit.size() != rest.data() + rest.size()) return std::nullopt;
  const auto factor = unit_factor(unit);
  if (!factor) return std::nullopt;
  const std::size_t dot = number.find('.');
  if (dot == std::string_view::npos) {
    const auto whole = parse_whole(number);
    // Checked by division before multiplying: "20eb" is 2×10^19, above 2^64−1, so it gives none.
    if (!whole || *whole > std::numeric_limits<std::uint64_t>::max() / *factor) return std::nullopt;
    return *whole * *factor;
  }
  const std::string_view integral = number.substr(0, dot);
  const std::string_view fraction = number.substr(dot + 1);
  // "." is refused, ".5" and "5." are accepted, and "1.2.3" fails because its fraction "2.3" is
  // not all digits.
  if ((integral.empty() && fraction.empty()) || (!integral.empty() && !is_digits(integral)) ||
      (!fraction.empty() && !is_digits(fraction))) {
    return std::nullopt;
  }
  const auto value = parse_decimal_float(number);
  if (!value) return std::nullopt;
  // "1.5k" gives 1500 bytes; "0.0001" truncates to 0, which `parse_check_sample` then refuses as
  // `ZeroSize`.
  const double bytes = std::trunc(*value * static_cast<double>(*factor));
  // 2^64 is exact as a double; anything at or above it does not fit.
  if (!(bytes < 18446744073709551616.0)) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

std::expected<SampleSize, SampleError> parse_check_sample(std::string_view text) {
  // Only lower-case "all" matches; "ALL" falls through to a byte size and is refused there.
  if (text == "all") return SampleSize{SampleSize::All{}};
  if (text.ends_with('%')) {
    const auto percent = parse_decimal_float(trim_white_space(text.substr(0, text.size() - 1)));
    if (!percent) return std::unexpected(SampleError::NotANumber);
    // The negated form also refuses NaN, which fails both comparisons.
    if (!(*percent > 0 && *percent <= 100)) return std::unexpected(SampleError::OutOfRange);
    // std::round rounds halves away from zero.
    return SampleSize{SampleSize::Percent{static_cast<std::uint32_t>(std::round(*percent * 100))}};
  }
  const auto bytes = parse_byte_size(text);
  if (!bytes) return std::unexpected(SampleError::NotASize);
  // A zero byte size refuses the sample; a zero count of subsets, handled in
  // `parse_check_subsets`, is accepted.
  if (*bytes == 0) return std::unexpected(SampleError::ZeroSize);
  return SampleSize{SampleSize::Bytes{*bytes}};
}

std::expected<CheckSubsetsValue, SampleError> parse_check_subsets(std::string_view text) {
  // The "+" is stripped here because the integer `from_chars` does not accept one.
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (is_digits(digits)) {
    std::uint32_t subsets = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), subsets);
    // A count too large for 32 bits, such as "5000000000", fails here and is read below as a byte
    // size of 5×10^9 bytes.
    if (error == std::errc() && end == digits.data() + digits.size()) return CheckSubsetsValue{subsets};
  }
  auto sample = parse_check_sample(text);
  if (!sample) return std::unexpected(sample.error());
  return CheckSubsetsValue{*sample};
}

}  // namespace quarrytide
