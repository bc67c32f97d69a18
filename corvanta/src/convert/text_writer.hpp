#pragma once
// The output buffer of the HTML-to-text and HTML-to-Markdown converters: it keeps line starts
// free of stray spaces and never writes more than one blank line for a run of block boundaries.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

struct TextWriter {
  std::string out;
  bool at_break = false;  // a line break was ensured after the last written text

  // Appends `text`, without its leading spaces at a line start; clears `at_break` when anything
  // is written.
  void push_text(std::string_view text);
  // Ends the current line once (trailing spaces removed).
  void line_break();
  // Ends the current line and leaves one blank line.
  void paragraph_break();
  // `paragraph_break` for the paragraph tags, `line_break` for the other block tags.
  void block_boundary(std::string_view tag);
  void remove_trailing_spaces();
};

// Appends "> " once per quote level when the writer is at a line start.
void quote_prefix(TextWriter& writer, std::size_t depth);

[[nodiscard]] bool is_paragraph_tag(std::string_view tag);

}  // namespace corvanta
