/*
 * Converts host names to their ASCII form with Punycode. A label is first decoded from UTF-8 to
 * code points, and its basic (ASCII) code points are copied out first. Each larger code point is
 * then written as a variable-length base-36 number whose digit thresholds follow a bias, and the
 * bias is adapted after every code point. host_to_ascii splits a host at dots and sends each label
 * through host_label_to_ascii, which leaves ASCII labels as they are and prefixes encoded ones
 * with "xn--".
 */
#include "http1/punycode.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "text/unicode.hpp"

namespace corvanta {
namespace {

// The RFC 3492 parameters; a decoder must use the same values to read the output back.
constexpr std::uint32_t base = 36;
constexpr std::uint32_t tmin = 1;
constexpr std::uint32_t tmax = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 128;
constexpr std::uint32_t max_value = std::numeric_limits<std::uint32_t>::max();

char encode_digit(std::uint32_t digit) {
  // Digits 0 to 25 become 'a' to 'z' and 26 to 35 become '0' to '9', so 27 gives '1'.
  return digit < 26 ? static_cast<char>('a' + digit) : static_cast<char>('0' + (digit - 26));
}

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time) {
  delta = first_time ? delta / damp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  // The bound is (35 * 26) / 2 = 455: each division by 35 adds 36 to k until the delta is at most
  // 455.
  while (delta > ((base - tmin) * tmax) / 2) {
    delta /= base - tmin;
    k += base;
  }
  return k + (base - tmin + 1) * delta / (delta + skew);
}

std::optional<std::vector<char32_t>> code_points_of(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decode_utf8_at(text, i);
    // Any invalid UTF-8 sequence makes the whole label fail; empty text gives an empty vector.
    if (!decoded.valid) return std::nullopt;
    points.push_back(decoded.code_point);
    i += decoded.length;
  }
  return points;
}

}  // namespace

std::optional<std::string> punycode_encode(std::string_view label) {
  const auto input = code_points_of(label);
  if (!input) return std::nullopt;
  std::string output;
  for (const char32_t c : *input) {
    if (c < 0x80) output.push_back(static_cast<char>(c));
  }
  const auto basic_count = static_cast<std::uint32_t>(output.size());
  std::uint32_t handled = basic_count;
  // The '-' delimiter is written only when at least one basic code point was copied.
  if (basic_count > 0) output.push_back('-');

  std::uint32_t n = initial_n;
  std::uint32_t delta = 0;
  std::uint32_t bias = initial_bias;
  // Each pass encodes every occurrence of the smallest code point m that is not yet handled.
  while (handled < input->size()) {
    std::uint32_t m = max_value;
    for (const char32_t c : *input) {
      if (c >= n && c < m) m = c;
    }
    // Rejects the label before (m - n) * (handled + 1) could overflow delta.
    if (m - n > (max_value - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (const char32_t c : *input) {
      // Every smaller code point adds one to delta; a wrap to zero means overflow.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = base;; k += base) {
        // The threshold is clamped to the range 1 to 26 by the bias.
        const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
        if (q < t) break;
        output.push_back(encode_digit(t + (q - t) % (base - t)));
        q = (q - t) / (base - t);
      }
      output.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic_count);
      delta = 0;
      ++handled;
    }
    if (delta == max_value || n == max_value) return std::nullopt;
    ++delta;
    ++n;
  }
  return output;
}

std::optional<std::string> host_label_to_ascii(std::string_view label) {
  if (is_ascii(label)) return std::string(label);
  auto encoded = punycode_encode(label);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

std::optional<std::string> host_to_ascii(std::string_view host) {
  std::string out;
  out.reserve(host.size() + 8);
  while (true) {
    const auto dot = host.find('.');
    // substr with npos takes the rest of the host. An empty label, as in "a..b", is ASCII and
    // passes through unchanged.
    const auto label = host_label_to_ascii(host.substr(0, dot));
    if (!label) return std::nullopt;
    out += *label;
    if (dot == std::string_view::npos) return out;
    out.push_back('.');
    host.remove_prefix(dot + 1);
  }
}

}  // namespace corvanta
