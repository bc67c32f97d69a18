#pragma once
// Converting a message body between the three body formats: HTML to plain text or Markdown,
// plain text to HTML or Markdown with escaping. Markdown is never rendered: Markdown bound for an
// HTML target goes out as escaped text, with a warning. Conversion never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/html_tokenizer.hpp"
#include <corvanta/notify_message.hpp>

namespace corvanta {

[[nodiscard]] std::string convert_message_body(std::string_view body, BodyFormat from, BodyFormat to);

// Block structure as line feeds and blank lines, list items as "- ", script and style text
// dropped; never starts or ends with a line feed, never holds two blank lines in a row.
[[nodiscard]] std::string html_to_plain_text(std::string_view html);
[[nodiscard]] std::string html_to_markdown(std::string_view html);

// Plain text for a Markdown target: a backslash before each Markdown punctuation character and
// before an "&" that starts something shaped like a character reference.
[[nodiscard]] std::string escape_markdown_plain_text(std::string_view text);

// Logs and records that Markdown goes out as plain text in this build.
void warn_markdown_plain();

[[nodiscard]] std::optional<std::string> list_start_attribute(const std::vector<HtmlAttribute>& attributes);
// Trimmed digits with one optional leading "+", within 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace corvanta
