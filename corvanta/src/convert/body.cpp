/*
 * Converts message bodies between text, HTML and Markdown. HTML is read as tokens from
 * `for_each_html_token`. The plain-text path keeps only block structure, line breaks and
 * preformatted runs. `MarkdownWriter` also keeps emphasis, links, images, headings, lists, block
 * quotes and code fences. Both write through a `TextWriter` and finish with `split_paragraphs`.
 * Text becomes Markdown by backslash escapes; Markdown becomes HTML only as escaped text, with a
 * recorded warning.
 */
#include "convert/body.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "convert/markup.hpp"
#include "convert/tag_subset.hpp"
#include "convert/text_writer.hpp"
#include "http1/response_head.hpp"
#include "parse.hpp"
#include "text.hpp"
#include "warnings.hpp"

namespace corvanta {
namespace {

constexpr std::size_t max_reference_name = 32;

// Takes text starting at "&" and is true when an optional "#", then 1 to 32 ASCII letters or
// digits, then ";" follow. "&amp;" and "&#38;" qualify; "& x;" and a lone "&" do not. The scan
// stops after 33 characters.
bool starts_reference(std::string_view text) {
  std::size_t i = 1;  // past "&"
  if (i < text.size() && text[i] == '#') ++i;
  const std::size_t name_start = i;
  while (i < text.size() && i - name_start < max_reference_name + 1 && (is_ascii_letter(text[i]) || is_ascii_digit(text[i]))) {
    ++i;
  }
  const std::size_t length = i - name_start;
  return length >= 1 && length <= max_reference_name && i < text.size() && text[i] == ';';
}

// Shared by both converters: `br`, skipped elements and the counters that stop at 0.
struct Counters {
  // `skip` counts open skipped elements, whose text is dropped; `pre` counts open pre elements,
  // whose text is kept verbatim. Both go down through decrement, so a stray closing tag cannot
  // wrap them below zero.
  unsigned skip = 0;
  unsigned pre = 0;
};

void write_break(TextWriter& writer) {
  // Trailing spaces are trimmed and a newline is written only when the writer is not flagged at a
  // break. The flag is cleared either way, so a second br in a row adds its own newline.
  if (!writer.at_break) {
    writer.remove_trailing_spaces();
    writer.out.push_back('\n');
  }
  writer.at_break = false;
}

void write_preformatted(TextWriter& writer, const std::string& text) {
  // Preformatted text is written without collapsing whitespace; an empty run leaves the break flag
  // as it was.
  if (text.empty()) return;
  writer.out += text;
  writer.at_break = false;
}

void decrement(unsigned& counter) {
  if (counter > 0) --counter;
}

// Keeps stacks of open links and lists, a blockquote depth and a skip counter, so nested
// constructs close in order. Closing tags with an empty stack or a zero counter change nothing.
class MarkdownWriter {
 public:
  void token(const HtmlToken& token) {
    if (const auto* open = std::get_if<OpenTag>(&token)) {
      start(*open);
    } else if (const auto* close = std::get_if<CloseTag>(&token)) {
      end(close->name);
    } else {
      text(std::get<TextRun>(token).text);
    }
  }

  std::string finish() { return split_paragraphs(writer_.out); }

 private:
  struct Link {
    std::optional<std::string> address;
    std::size_t text_start;
  };
  struct List {
    bool ordered;
    std::uint64_t next;
  };

  static std::optional<int> heading_level(std::string_view name) {
    if (name.size() != 2 || name[0] != 'h' || !is_ascii_digit(name[1])) return std::nullopt;
    // Only "h" plus one digit counts, and the digit is clamped: "h0" gives level 1 and "h9" gives
    // level 6.
    return std::clamp(name[1] - '0', 1, 6);
  }

  static std::string attribute(const OpenTag& tag, std::string_view name) {
    for (const auto& item : tag.attributes) {
      if (item.name == name) return item.value;
    }
    // An absent attribute gives an empty string, so an img without alt writes "![](src)".
    return {};
  }

  // The inline markers are the same at both ends of their element.
  bool write_inline_marker(std::string_view name) {
    if (name == "b" || name == "strong") {
      writer_.push_text("**");
    } else if (name == "i" || name == "em") {
      writer_.push_text("_");
    } else if (name == "s" || name == "strike" || name == "del") {
      writer_.push_text("~~");
    } else if (name == "code") {
      // Inside a pre block the backtick is dropped, since the fence already marks the code.
      if (!pre_) writer_.push_text("`");
    } else {
      return false;
    }
    return true;
  }

  void start(const OpenTag& tag) {
    const auto& name = tag.name;
    if (write_inline_marker(name)) return;
    if (name == "a") return open_link(tag);
    if (name == "img") {
      return writer_.push_text(fmt::format("![{}]({})", escape_markdown_text(attribute(tag, "alt")), attribute(tag, "src")));
    }
    if (const auto level = heading_level(name)) {
      writer_.paragraph_break();
      quote_prefix(writer_, depth_);
      return writer_.push_text(std::string(static_cast<std::size_t>(*level), '#') + " ");
    }
    if (name == "hr") {
      writer_.paragraph_break();
      writer_.push_text("---");
      return writer_.paragraph_break();
    }
    if (name == "br") return write_break(writer_);
    if (name == "ul" || name == "ol") return open_list(tag);
    if (name == "li") return open_item();
    if (name == "pre") {
      writer_.paragraph_break();
      writer_.push_text("```");
      pre_ = true;
      return writer_.line_break();
    }
    if (name == "blockquote") {
      writer_.paragraph_break();
      ++depth_;
      return;
    }
    if (is_skipped_element(name)) {
      // A self-closing skipped element has no end tag, so it must not raise the counter.
      if (!tag.self_closing) ++skip_;
      return;
    }
    writer_.block_boundary(name);
  }

  void end(const std::string& name) {
    if (write_inline_marker(name)) return;
    if (name == "a") return close_link();
    if (name == "ul" || name == "ol") {
      if (!lists_.empty()) lists_.pop_back();
      // Closing the outermost list ends a paragraph; closing a nested list only ends the line.
      return lists_.empty() ? writer_.paragraph_break() : writer_.line_break();
    }
    if (name == "pre") {
      writer_.line_break();
      writer_.out += "```";
      writer_.paragraph_break();
      pre_ = false;
      return;
    }
    if (name == "blockquote") {
      writer_.paragraph_break();
      if (depth_ > 0) --depth_;
      return;
    }
    if (is_skipped_element(name)) return decrement(skip_);
    writer_.block_boundary(name);
  }

  void text(const std::string& text) {
    if (skip_ > 0) return;
    if (pre_) return write_preformatted(writer_, text);
    quote_prefix(writer_, depth_);
    // Ordinary text has its whitespace collapsed and its Markdown punctuation escaped, after the
    // prefix for the current quote depth.
    writer_.push_text(escape_markdown_text(collapse_whitespace(text)));
  }

  void open_link(const OpenTag& tag) {
    std::optional<std::string> address;
    for (const auto& item : tag.attributes) {
      if (item.name == "href") {
        address = item.value;
        break;
      }
    }
    writer_.push_text("[");
    // Records where the link text starts, just past "[", so close_link can tell whether any text
    // was written.
    links_.push_back({std::move(address), writer_.out.size()});
  }

  void close_link() {
    if (links_.empty()) return;
    const auto link = std::move(links_.back());
    links_.pop_back();
    const bool has_text = writer_.out.size() > link.text_start;
    if (link.address && !link.address->empty() && has_text) return writer_.push_text("](" + *link.address + ")");
    // Without both an address and text, the "[" is removed if it still stands before the text. A
    // bare address is then appended, so an anchor with href "x" and no text becomes "x", and an
    // anchor without href around "hi" becomes "hi".
    if (link.text_start > 0 && link.text_start <= writer_.out.size() && writer_.out[link.text_start - 1] == '[') {
      writer_.out.erase(link.text_start - 1, 1);
    }
    if (link.address) writer_.push_text(*link.address);
  }

  void open_list(const OpenTag& tag) {
    if (lists_.empty()) {
      writer_.paragraph_break();
    } else {
      writer_.line_break();
    }
    std::uint64_t first = 1;
    if (tag.name == "ol") {
      const auto start_text = list_start_attribute(tag.attributes);
      // A start attribute that does not parse as an unsigned decimal number falls back to 1.
      first = start_text ? parse_unsigned(*start_text).value_or(1) : 1;
    }
    lists_.push_back({tag.name == "ol", first});
  }

  void open_item() {
    writer_.line_break();
    quote_prefix(writer_, depth_);
    // Nested items are indented two spaces per enclosing list, so a third-level item gets four
    // spaces.
    if (lists_.size() > 1) writer_.out += std::string(2 * (lists_.size() - 1), ' ');
    if (!lists_.empty() && lists_.back().ordered) {
      // Numbering advances per item from the list's start: start="3" gives "3. ", then "4. ".
      writer_.out += fmt::format("{}. ", lists_.back().next++);
    } else {
      writer_.out += "- ";
    }
  }

  TextWriter writer_;
  unsigned skip_ = 0;
  bool pre_ = false;
  std::size_t depth_ = 0;
  std::vector<Link> links_;
  std::vector<List> lists_;
};

}  // namespace

std::string escape_markdown_plain_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The listed characters always get a backslash, but "&" only when it begins a reference. "1.
    // a_b" becomes "1\. a\_b", "&amp;" becomes "\&amp;", and "a & b" stays.
    if (std::string_view("!#()*+-.=>[]\\_`{}|~").find(c) != std::string_view::npos ||
        (c == '&' && starts_reference(text.substr(i)))) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

void warn_markdown_plain() {
  warn_and_record("corvanta::convert",
                  "Markdown is sent as plain text: this build lacks the optional feature \"markdown\" that renders it");
}

std::string html_to_plain_text(std::string_view html) {
  TextWriter writer;
  Counters counters;
  for_each_html_token(html, [&](HtmlToken&& token) {
    if (const auto* open = std::get_if<OpenTag>(&token)) {
      const auto& name = open->name;
      if (name == "br") return write_break(writer);
      if (is_skipped_element(name)) {
        if (!open->self_closing) ++counters.skip;
        return;
      }
      // Inline tags write nothing here; only their text is kept.
      if (!is_block_tag(name)) return;
      writer.block_boundary(name);
      // The pre counter rises after the block boundary, so the boundary is written before the
      // verbatim text.
      if (name == "pre") ++counters.pre;
      // List items become "- " lines; ordered lists are not numbered in plain text.
      if (name == "li") writer.push_text("- ");
      if (name == "hr") {
        writer.push_text("---");
        writer.paragraph_break();
      }
    } else if (const auto* close = std::get_if<CloseTag>(&token)) {
      if (is_skipped_element(close->name)) return decrement(counters.skip);
      if (!is_block_tag(close->name)) return;
      writer.block_boundary(close->name);
      if (close->name == "pre") decrement(counters.pre);
    } else {
      const auto& text = std::get<TextRun>(token).text;
      if (counters.skip > 0) return;
      if (counters.pre > 0) return write_preformatted(writer, text);
      writer.push_text(collapse_whitespace(text));
    }
  });
  return split_paragraphs(writer.out);
}

std::string html_to_markdown(std::string_view html) {
  MarkdownWriter writer;
  for_each_html_token(html, [&](HtmlToken&& token) { writer.token(token); });
  return writer.finish();
}

std::string convert_message_body(std::string_view body, BodyFormat from, BodyFormat to) {
  if (from == to) return std::string(body);
  switch (from) {
    case BodyFormat::Text:
      if (to == BodyFormat::Html) return escape_html_rich(body, NewlinesAsBreaks::Yes, SpacesAsEntities::Yes);
      return escape_markdown_plain_text(body);
    case BodyFormat::Html:
      return to == BodyFormat::Text ? html_to_plain_text(body) : html_to_markdown(body);
    case BodyFormat::Markdown:
      // Markdown read as text is returned unchanged.
      if (to == BodyFormat::Text) return std::string(body);
      warn_markdown_plain();
      // Markdown is not rendered into HTML: after the warning, its source is escaped exactly like
      // plain text.
      return escape_html_rich(body, NewlinesAsBreaks::Yes, SpacesAsEntities::Yes);
  }
  // Reached only for a value outside the enum's named members; the body is returned unchanged.
  return std::string(body);
}

std::optional<std::string> list_start_attribute(const std::vector<HtmlAttribute>& attributes) {
  for (const auto& attribute : attributes) {
    if (attribute.name == "start") return attribute.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // Surrounding Unicode whitespace is trimmed before the base-10 parse.
  return parse_u64_radix(trim_unicode(text), 10);
}

}  // namespace corvanta
