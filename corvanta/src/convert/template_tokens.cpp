/*
 * Fills "{{ name }}" placeholders of a template with token values escaped for JSON strings, and
 * holds the compiled Markdown heading pattern. The filler builds one case-insensitive pattern from
 * the quoted token names, copies the text between matches and looks up each matched name exactly.
 * A name that matches only when letter case is ignored is recorded as undefined while filling goes
 * on, and the last such name is reported.
 */
#include "convert/template_tokens.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace corvanta {

std::string json_string_content(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::optional<std::string> fill_template_tokens(std::string_view template_text, const TemplateTokens& tokens) {
  auto filled = fill_template_tokens_or_undefined(template_text, tokens);
  if (!filled) return std::nullopt;
  return std::move(*filled);
}

std::expected<std::string, UndefinedTemplateToken> fill_template_tokens_or_undefined(std::string_view template_text,
                                                                                     const TemplateTokens& tokens) {
  // With no tokens there is no pattern to build, and the template is returned as it is.
  if (tokens.empty()) return std::string(template_text);
  std::string names;
  for (const auto& [name, value] : tokens) {
    if (!names.empty()) names += "|";
    // Quoting keeps characters such as "." in a name from acting as pattern syntax.
    names += RE2::QuoteMeta(name);
  }
  // RE2's \s leaves out the vertical tab, so the white-space class is spelled out.
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  const RE2 pattern("\\{\\{[\\t\\n\\x0b\\f\\r ]*(?:" + names + ")[\\t\\n\\x0b\\f\\r ]*\\}\\}", options);
  if (!pattern.ok()) return std::unexpected(UndefinedTemplateToken{});

  std::string out;
  out.reserve(template_text.size());
  std::optional<std::string> undefined;
  re2::StringPiece input(template_text.data(), template_text.size());
  std::size_t position = 0;
  while (position <= template_text.size()) {
    re2::StringPiece found;
    if (!pattern.Match(input, position, input.size(), RE2::UNANCHORED, &found, 1)) break;
    const auto match_start = static_cast<std::size_t>(found.data() - template_text.data());
    out.append(template_text.substr(position, match_start - position));
    std::string_view matched(found.data(), found.size());
    // Strips the braces and the surrounding white space, keeping the name's letter case as
    // written.
    const auto name = trim_ascii_white_space(matched.substr(2, matched.size() - 4));
    const std::string* value = nullptr;
    // When names repeat, the last token with an equal name wins.
    for (const auto& token : tokens) {
      if (token.first == name) value = &token.second;
    }
    if (value == nullptr) {
      undefined = std::string(name);
    } else {
      out += json_string_content(*value);
    }
    // A match is at least four bytes long, so the position always advances.
    position = match_start + found.size();
  }
  out.append(template_text.substr(std::min(position, template_text.size())));
  if (undefined) return std::unexpected(UndefinedTemplateToken{std::move(undefined)});
  return out;
}

const re2::RE2& markdown_heading_pattern() {
  // Compiled once, on the first call.
  static const RE2 pattern("^ {0,3}#{1,6}[ \\t]+(.*?)(?:[ \\t]+#+)?[ \\t]*$");
  return pattern;
}

}  // namespace corvanta
