/*
 * Text helpers for markup output: white space collapsing, line splitting, and escaping for
 * Markdown and HTML, with options to write line feeds as line breaks and spaces as entities.
 */
#include "convert/markup.hpp"

#include "text.hpp"

namespace corvanta {
namespace {

bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Each run of white space becomes one space; leading and trailing runs stay as a single space
// rather than being removed.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const auto length = white_space_length_at(text, i)) {
      if (out.empty() || out.back() != ' ') out.push_back(' ');
      i += length;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

// Splits at each line feed, dropping line blanks before it and all ASCII white space after it, so
// blank lines and the next line's indentation vanish and "a\n\n b" gives two pieces. Each piece is
// collapsed; an empty text gives one empty piece.
std::vector<std::string> split_text_lines(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t piece_start = 0;
  std::size_t search = 0;
  while (true) {
    const auto line_feed = text.find('\n', search);
    if (line_feed == std::string_view::npos) break;
    auto match_start = line_feed;
    while (match_start > piece_start && is_line_blank(text[match_start - 1])) --match_start;
    auto match_end = line_feed + 1;
    while (match_end < text.size() && is_ascii_white_space(text[match_end])) ++match_end;
    pieces.push_back(collapse_whitespace(text.substr(piece_start, match_start - piece_start)));
    piece_start = search = match_end;
  }
  pieces.push_back(collapse_whitespace(text.substr(piece_start)));
  return pieces;
}

std::string escape_markdown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    // Every byte in this set gets a backslash, the backslash itself included.
    if (std::string_view("#*<>[\\]_`|~").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Only "&", "<" and ">" are replaced; quotes stay as written.
std::string escape_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Appends to `out`, keeping what it already holds.
void escape_html_rich_into(std::string& out, std::string_view text, NewlinesAsBreaks newlines,
                           SpacesAsEntities spaces) {
  out.reserve(out.size() + text.size() + text.size() / 8);
  const bool breaks = newlines == NewlinesAsBreaks::Yes;
  const bool entities = spaces == SpacesAsEntities::Yes;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += breaks ? "<br/>" : "\n"; break;
      case ' ': out += entities ? "&nbsp;" : " "; break;
      case '\t': out += entities ? "&emsp;" : "\t"; break;
      default: out.push_back(c);
    }
  }
}

std::string escape_html_rich(std::string_view text, NewlinesAsBreaks newlines, SpacesAsEntities spaces) {
  std::string out;
  escape_html_rich_into(out, text, newlines, spaces);
  return out;
}

}  // namespace corvanta
