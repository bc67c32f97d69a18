/*
 * Works out the longest Matrix message body that fits in one room event. Each body character is
 * weighed as the bytes it takes inside a JSON string. A binary search finds the largest body byte
 * count whose event estimate stays within the budget. A sliding window then finds the shortest run
 * of characters heavier than that count. The webhook modes and an empty body skip all measuring.
 */
#include "services/matrix/sizing.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "convert/markup.hpp"
#include "services/matrix/config.hpp"
#include "text/unicode.hpp"

namespace corvanta::matrix {

namespace {

// What a room event may weigh, what its members besides the texts take, and the largest body
// part tried.
constexpr std::uint64_t event_budget = 61536;
constexpr std::uint64_t event_allowance = 200;
constexpr std::uint64_t largest_body_part = 985600;
constexpr std::size_t title_max = 250;

std::uint64_t json_byte_size(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\t':
    case '\n':
    case '\f':
    case '\r': return 2;
    default: return static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
  }
}

// The title as it heads an event: trimmed and cut to 250 characters.
std::string heading_title(std::string_view title) {
  // The cut counts code points, so it never splits a UTF-8 sequence.
  const std::u32string characters = utf8_characters(trim_unicode_white_space(title));
  return utf8_from_characters(std::u32string_view(characters).substr(0, std::min(characters.size(), title_max)));
}

}  // namespace

std::uint64_t json_text_size(std::string_view text) {
  std::uint64_t size = 0;
  for (const char c : text) size += json_byte_size(c);
  return size;
}

std::uint64_t body_byte_budget(std::string_view title, BodyFormat format) {
  const std::string heading = heading_title(title);
  std::uint64_t overhead = 0;
  if (!heading.empty()) {
    overhead = json_text_size("# " + heading + "\r\n");
    if (format != BodyFormat::Text) {
      overhead +=
          json_text_size("<h1>" + escape_html_rich(heading, NewlinesAsBreaks::No, SpacesAsEntities::No) + "</h1><br/>");
    }
  }
  const std::uint64_t copies = format == BodyFormat::Text ? 1 : 2;
  const auto estimate = [&](std::uint64_t x) { return x * copies + overhead + event_allowance; };
  // When the heading and the allowance alone exceed the budget, no body fits and the answer is 0.
  if (estimate(0) > event_budget) return 0;
  std::uint64_t low = 0;
  std::uint64_t high = largest_body_part;
  while (low < high) {
    // The middle rounds up, so setting low = middle always moves the search forward; with Text and
    // no title the answer is 61536 - 200 = 61336.
    const std::uint64_t middle = low + (high - low + 1) / 2;
    if (estimate(middle) <= event_budget) low = middle;
    else high = middle - 1;
  }
  return low;
}

MessageLimits matrix_message_limits(const Config& config, std::string_view title, std::string_view body,
                                    BodyFormat format) {
  if (config.mode != MatrixWebhookMode::Off) return {250, 65000, 0};
  // An empty body still gets a maximum of 1 rather than 0.
  if (body.empty()) return {250, 1, 0};
  const std::uint64_t budget = body_byte_budget(title, format);
  std::vector<std::uint64_t> weights;
  for (std::size_t at = 0; at < body.size();) {
    const DecodedCharacter character = decode_utf8_at(body, at);
    weights.push_back(json_text_size(body.substr(at, character.length)));
    at += character.length;
  }
  // The shortest run of characters heavier than the budget; one character less always fits.
  std::size_t shortest = std::numeric_limits<std::size_t>::max();
  std::uint64_t sum = 0;
  // Example with a budget of 5 and weights [3, 3, 1]: at right = 1 the sum 6 exceeds it, so
  // shortest becomes 2 and the sum drops back to 3; at right = 2 the sum is 4; the answer is 1.
  for (std::size_t left = 0, right = 0; right < weights.size(); ++right) {
    sum += weights[right];
    while (sum > budget) {
      shortest = std::min(shortest, right - left + 1);
      sum -= weights[left++];
    }
  }
  // No run is too heavy, so the whole body fits and its character count is the maximum.
  if (shortest == std::numeric_limits<std::size_t>::max()) return {250, weights.size(), 0};
  // The floor of 1 keeps the maximum positive even when a single character outweighs the budget.
  return {250, std::max<std::uint64_t>(shortest - 1, 1), 0};
}

}  // namespace corvanta::matrix
