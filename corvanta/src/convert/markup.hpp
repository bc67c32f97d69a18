#pragma once
// Text operations the HTML conversions share: white-space collapsing, cutting text at line
// feeds, and the escapes for HTML and Markdown. Pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// Every run of Unicode white space becomes one space (a run at either end included).
[[nodiscard]] std::string collapse_whitespace(std::string_view text);

// Cuts at each line feed together with the blanks before it and all ASCII white space after it;
// each piece is collapsed. Empty pieces are kept.
[[nodiscard]] std::vector<std::string> split_text_lines(std::string_view text);

// A backslash before each of # * < > [ \ ] _ ` | ~ and nothing else.
[[nodiscard]] std::string escape_markdown_text(std::string_view text);

// "&", "<" and ">" as character references.
[[nodiscard]] std::string escape_html_text(std::string_view text);

enum class NewlinesAsBreaks { No, Yes };
enum class SpacesAsEntities { No, Yes };

// HTML for plain text: & < > " and ' as references, optionally line feeds as "<br/>", spaces as
// "&nbsp;" and tabs as "&emsp;".
[[nodiscard]] std::string escape_html_rich(std::string_view text, NewlinesAsBreaks newlines, SpacesAsEntities spaces);
void escape_html_rich_into(std::string& out, std::string_view text, NewlinesAsBreaks newlines,
                           SpacesAsEntities spaces);

}  // namespace corvanta
