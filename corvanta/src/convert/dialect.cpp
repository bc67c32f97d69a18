/*
 * Escapes a body for a service's Markdown variant by putting a backslash before every byte in the
 * dialect's special set, line by line.
 */
#include "convert/dialect.hpp"

#include "convert/tag_subset.hpp"

namespace corvanta {

std::string backslash_escape(std::string_view text, std::string_view set) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (set.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string escape_for_dialect(std::string_view body, const MarkdownDialect& dialect) {
  // The hook ignores its second argument and escapes each segment it is given.
  const TextHook hook{.replace = [&dialect](std::string_view segment, unsigned char) -> std::optional<std::string> {
    return backslash_escape(segment, dialect.special);
  }};
  std::string out;
  out.reserve(body.size() + body.size() / 8);
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = body.find('\n', start);
    // A body without line feeds is handed over whole.
    out += apply_text_hook(hook,
                           body.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start));
    if (feed == std::string_view::npos) break;
    out += '\n';
    start = feed + 1;
  }
  return out;
}

}  // namespace corvanta
