/*
 * Replaces each of five markup characters with its decimal character reference and copies every
 * other byte unchanged, either appending to a caller's string or into a new one.
 */
#include "base/html_escape.hpp"

namespace quarrytide {

void append_html_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '&': out += "&#38;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&#60;"; break;
      case '>': out += "&#62;"; break;
      default: out += c;
    }
  }
}

std::string html_escaped(std::string_view text) {
  std::string out;
  // Only a lower bound, since each replaced character grows to five bytes.
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

}  // namespace quarrytide
