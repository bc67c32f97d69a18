/*
 * Accumulates converted text while keeping spaces off line starts and limiting each run of block
 * boundaries to one line break or one blank line. at_break marks that a break was already ensured,
 * so a quote prefix written after it does not cause a second line end.
 */
#include "convert/text_writer.hpp"

#include <array>

#include "convert/tag_subset.hpp"

namespace corvanta {

void TextWriter::push_text(std::string_view text) {
  // Only spaces are dropped, not tabs; text that becomes empty here leaves at_break set.
  if (out.empty() || out.back() == '\n') {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  if (text.empty()) return;
  at_break = false;
  out += text;
}

void TextWriter::remove_trailing_spaces() {
  while (!out.empty() && out.back() == ' ') out.pop_back();
}

void TextWriter::line_break() {
  if (out.empty() || out.back() == '\n') return;
  if (!at_break) {
    remove_trailing_spaces();
    out.push_back('\n');
  }
  at_break = true;
}

void TextWriter::paragraph_break() {
  if (out.empty()) return;
  line_break();
  // Repeated calls add nothing once the text ends in a blank line: "a" becomes "a\n\n" and stays
  // that way.
  if (!out.ends_with("\n\n")) out.push_back('\n');
  at_break = true;
}

void TextWriter::block_boundary(std::string_view tag) {
  if (is_paragraph_tag(tag)) {
    paragraph_break();
  } else if (is_block_tag(tag)) {
    line_break();
  }
}

void quote_prefix(TextWriter& writer, std::size_t depth) {
  if (depth == 0 || !(writer.out.empty() || writer.out.back() == '\n')) return;
  for (std::size_t i = 0; i < depth; ++i) writer.out += "> ";
}

bool is_paragraph_tag(std::string_view tag) {
  static constexpr std::array<std::string_view, 15> paragraph_tags{
      "p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "hr", "dl", "pre", "table", "figure", "blockquote"};
  for (const auto name : paragraph_tags) {
    if (name == tag) return true;
  }
  return false;
}

}  // namespace corvanta
