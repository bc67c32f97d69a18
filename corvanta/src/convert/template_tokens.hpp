#pragma once
// Filling the placeholders ("{{ name }}") of a user's JSON template with message values, and the
// pattern that recognises a Markdown heading line. Any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

namespace corvanta {

using TemplateTokens = std::vector<std::pair<std::string, std::string>>;  // name, value

// Each placeholder naming a token (matched without regard to case) is replaced by the token's
// value escaped for a JSON string. None when a placeholder's name equals no token exactly
// (letter case included) or the pattern cannot be built. Other "{{ ... }}" stay as written.
[[nodiscard]] std::optional<std::string> fill_template_tokens(std::string_view template_text,
                                                              const TemplateTokens& tokens);

// Why `fill_template_tokens` refused: the name (as written between the braces) of the last
// placeholder that names a token only when letter case is ignored; none when the pattern made of
// the token names cannot be built.
struct UndefinedTemplateToken {
  std::optional<std::string> name;
};
// The same filling, telling which placeholder was not defined.
[[nodiscard]] std::expected<std::string, UndefinedTemplateToken> fill_template_tokens_or_undefined(
    std::string_view template_text, const TemplateTokens& tokens);

// "^ {0,3}#{1,6}[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$", compiled once; group 1 is the heading's text.
// Matched against one line at a time.
[[nodiscard]] const re2::RE2& markdown_heading_pattern();

// The JSON string escape of a text, without the enclosing quotation marks.
[[nodiscard]] std::string json_string_content(std::string_view text);

}  // namespace corvanta
