#include "base/utf8_text.hpp"

namespace quarrytide {
namespace {

// The length of the well-formed sequence at the start of `text`, or 0 when it is ill-formed; in
// that case `bad` receives the length of the maximal ill-formed subpart (at least 1).
size_t sequence_length(std::string_view text, size_t& bad) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  bad = 1;
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return 0;
    unsigned char c = byte(i);
    unsigned char min = i == 1 ? low : 0x80;
    unsigned char max = i == 1 ? high : 0xBF;
    if (c < min || c > max) return 0;
    bad = i + 1;
  }
  return length;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  size_t bad = 0;
  while (!text.empty()) {
    size_t length = sequence_length(text, bad);
    if (length == 0) {
      result += "\xEF\xBF\xBD";
      text.remove_prefix(bad);
    } else {
      result.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return result;
}

}  // namespace quarrytide
