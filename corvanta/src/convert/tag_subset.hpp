#pragma once
// Rewriting an HTML body into the few tags a service accepts: allowed tags are kept (possibly
// renamed) with the attributes the service reads, block structure becomes the service's line
// break, list items get "- ", everything else is dropped while its text stays, escaped. The
// option sets of Telegram and Pushover are here; other services define their own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/html_tokenizer.hpp"

namespace corvanta {

struct TagSubsetOptions {
  std::vector<std::pair<std::string, std::string>> allowed_tags;     // input name, output name
  std::vector<std::pair<std::string, std::string>> kept_attributes;  // output tag name, attribute
  std::string line_break;
  bool newlines_as_breaks = false;  // a line feed in ordinary text becomes a line break
};

[[nodiscard]] const TagSubsetOptions& telegram_tag_subset();
[[nodiscard]] const TagSubsetOptions& pushover_tag_subset();

// The state of one conversion; all counts start at 0 and the flags clear.
struct TagSubsetState {
  explicit TagSubsetState(const TagSubsetOptions& options);

  const TagSubsetOptions& options;
  std::string out;
  std::vector<std::string> open_tags;  // output names, innermost last
  unsigned skip_depth = 0;
  unsigned pre_depth = 0;
  bool break_just_written = false;
  bool pre_allowed = false;
};

// Writes one token under the state's options. Never fails.
void render_html_subset(TagSubsetState& state, const HtmlToken& token);

// Feeds every token, closes the tags left open and trims trailing breaks and white space.
[[nodiscard]] std::string html_to_tag_subset(std::string_view html, const TagSubsetOptions& options);

void push_closing_tag(std::string& out, std::string_view name);

// A replacement step for text segments with a flag byte of its own; none keeps the segment.
struct TextHook {
  std::function<std::optional<std::string>(std::string_view segment, unsigned char flag)> replace;
  unsigned char flag = 0;
};
[[nodiscard]] std::string apply_text_hook(const TextHook& hook, std::string_view segment);

// The 28 tags that start a new line, and the elements whose text is dropped.
[[nodiscard]] bool is_block_tag(std::string_view name);
[[nodiscard]] bool is_skipped_element(std::string_view name);

}  // namespace corvanta
