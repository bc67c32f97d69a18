#pragma once
// A forgiving HTML reader: it cuts a text into opening tags, closing tags and runs of text (with
// character references decoded), drops comments, declarations and the content of style and
// script elements, and turns anything that is no well-formed tag into text. It builds no tree and
// never fails. Pure functions; any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvanta {

struct HtmlAttribute {
  std::string name;   // ASCII letters lower-cased
  std::string value;  // entity-decoded; empty for an attribute without a value
  bool operator==(const HtmlAttribute&) const = default;
};

struct OpenTag {
  std::string name;  // ASCII letters lower-cased
  std::vector<HtmlAttribute> attributes;
  bool self_closing = false;
  bool operator==(const OpenTag&) const = default;
};

struct CloseTag {
  std::string name;
  bool operator==(const CloseTag&) const = default;
};

struct TextRun {
  std::string text;  // never empty
  bool operator==(const TextRun&) const = default;
};

using HtmlToken = std::variant<OpenTag, CloseTag, TextRun>;

struct HtmlTag {
  std::variant<OpenTag, CloseTag> tag;
  std::size_t end = 0;  // offset just past the closing ">"
};

[[nodiscard]] std::vector<HtmlToken> tokenize_html(std::string_view html);

// The same reading, handing each token to `visit` as it is found.
void for_each_html_token(std::string_view html, const std::function<void(HtmlToken&&)>& visit);

// Reads the tag that starts at the "<" at the front of `text`, or none when no tag starts there.
[[nodiscard]] std::optional<HtmlTag> read_html_tag(std::string_view text);

// Replaces the references &lt; &gt; &amp; &quot; &apos; &nbsp; and numeric ones (decimal or
// hexadecimal, a Unicode scalar value); anything else is kept as written.
[[nodiscard]] std::string decode_html_entities(std::string_view text);

}  // namespace corvanta
