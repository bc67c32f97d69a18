/*
 * Rewrites HTML into the tag subset a service accepts, one token at a time. html_to_tag_subset
 * tokenizes the input and hands each token to render_html_subset, which dispatches to render_open,
 * render_close or render_text. All three share a TagSubsetState holding the output, the stack of
 * tags opened in the output, the depth inside skipped elements and inside "pre", and whether a
 * line break was just written. Option sets map input tag names to output names and list the
 * attributes kept for each output name. After the last token, the open tags are closed and
 * trailing breaks and white space are trimmed.
 */
#include "convert/tag_subset.hpp"

#include <algorithm>
#include <array>

#include "convert/markup.hpp"
#include "text.hpp"

namespace corvanta {
namespace {

// h1 to h6 all become "b" in both option sets.
std::vector<std::pair<std::string, std::string>> headings_as_bold() {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (char digit = '1'; digit <= '6'; ++digit) pairs.push_back({std::string("h") + digit, "b"});
  return pairs;
}

TagSubsetOptions with_headings(TagSubsetOptions options) {
  for (auto& pair : headings_as_bold()) options.allowed_tags.push_back(std::move(pair));
  return options;
}

// The first pair with a matching input name wins; null means the tag is dropped while its text
// stays.
const std::string* output_name(const TagSubsetOptions& options, std::string_view input_name) {
  for (const auto& [input, output] : options.allowed_tags) {
    if (input == input_name) return &output;
  }
  return nullptr;
}

bool keeps_attribute(const TagSubsetOptions& options, std::string_view tag, std::string_view attribute) {
  return std::any_of(options.kept_attributes.begin(), options.kept_attributes.end(),
                     [&](const auto& pair) { return pair.first == tag && pair.second == attribute; });
}

// Sets break_just_written so that a "<br>" right after a block boundary adds no second break, as
// in "<p>x</p><br>y".
void break_for_block(TagSubsetState& state) {
  const auto& line_break = state.options.line_break;
  if (state.out.empty() || state.out.ends_with(line_break)) return;
  state.out += line_break;
  state.break_just_written = true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Resuming the search after the inserted text lets `to` contain `from`, as when "\n" becomes
  // "\r\n", without looping forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void render_open(TagSubsetState& state, const OpenTag& tag) {
  // A self-closing skipped element opens no level that a close would have to leave.
  if (is_skipped_element(tag.name)) {
    if (!tag.self_closing) ++state.skip_depth;
    return;
  }
  if (tag.name == "br") {
    // Swallows at most one "<br>" per block break; the flag is cleared here and by non-empty text.
    if (state.break_just_written) {
      state.break_just_written = false;
    } else {
      state.out += state.options.line_break;
    }
    return;
  }
  if (is_block_tag(tag.name)) {
    break_for_block(state);
    if (tag.name == "pre" && !tag.self_closing) ++state.pre_depth;
    if (tag.name == "li") state.out += "- ";
  }
  const auto* output = output_name(state.options, tag.name);
  if (output == nullptr) return;
  state.out += "<" + *output;
  for (const auto& attribute : tag.attributes) {
    // Attributes are matched by the output name, so "strong" keeps what is listed for "b".
    if (!keeps_attribute(state.options, *output, attribute.name)) continue;
    // Escaping before replacing the quotes keeps the "&" of "&quot;" from being escaped a second
    // time.
    auto value = escape_html_text(attribute.value);
    replace_all(value, "\"", "&quot;");
    state.out += " " + attribute.name + "=\"" + value + "\"";
  }
  state.out += ">";
  // A self-closing allowed tag is closed at once and never enters the stack.
  if (tag.self_closing) {
    push_closing_tag(state.out, *output);
  } else {
    state.open_tags.push_back(*output);
  }
}

void render_close(TagSubsetState& state, const CloseTag& tag) {
  if (is_skipped_element(tag.name)) {
    if (state.skip_depth > 0) --state.skip_depth;
    return;
  }
  if (const auto* output = output_name(state.options, tag.name)) {
    // Closes the innermost matching open tag together with every tag opened inside it, innermost
    // first, so the output stays nested: with "b" and then "i" open, "</b>" writes "</i></b>". A
    // close with no matching open tag writes nothing.
    const auto found = std::find(state.open_tags.rbegin(), state.open_tags.rend(), *output);
    if (found != state.open_tags.rend()) {
      const auto keep = static_cast<std::size_t>(state.open_tags.rend() - found) - 1;
      while (state.open_tags.size() > keep) {
        push_closing_tag(state.out, state.open_tags.back());
        state.open_tags.pop_back();
      }
    }
  }
  if (is_block_tag(tag.name)) {
    break_for_block(state);
    if (tag.name == "pre" && state.pre_depth > 0) --state.pre_depth;
  }
}

void render_text(TagSubsetState& state, const TextRun& run) {
  if (state.skip_depth > 0) return;
  const auto& line_break = state.options.line_break;
  std::string text;
  if (state.pre_depth > 0) {
    text = run.text;
  } else {
    if (state.options.newlines_as_breaks && run.text.find('\n') != std::string::npos) {
      const auto lines = split_text_lines(run.text);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += line_break;
        text += lines[i];
      }
    } else {
      text = collapse_whitespace(run.text);
    }
    // At a line start, the leading white space left over from collapsing is dropped.
    if (state.out.empty() || state.out.ends_with(line_break)) text = std::string(trim_unicode_start(text));
  }
  text = escape_html_text(text);
  if (!text.empty()) state.break_just_written = false;
  // When the service lacks "pre", line feeds of preformatted text become the service's line break;
  // this runs after escaping so that a "<br>" break stays markup.
  if (state.pre_depth > 0 && !state.pre_allowed) replace_all(text, "\n", line_break);
  state.out += text;
}

}  // namespace

bool is_block_tag(std::string_view name) {
  static constexpr std::array<std::string_view, 28> block_tags{
      "p",       "div",    "h1",     "h2",  "h3",    "h4",   "h5",   "h6",         "li",  "ul",
      "ol",      "tr",     "table",  "pre", "blockquote", "hr", "section", "article", "header", "footer",
      "nav",     "aside",  "main",   "form", "dl",   "dt",   "dd",   "figure"};
  return std::find(block_tags.begin(), block_tags.end(), name) != block_tags.end();
}

bool is_skipped_element(std::string_view name) {
  return name == "head" || name == "style" || name == "title" || name == "script" || name == "template";
}

const TagSubsetOptions& telegram_tag_subset() {
  // Built on the first call and shared afterwards; Telegram ends lines with "\r\n" and turns line
  // feeds in text into breaks.
  static const TagSubsetOptions options = with_headings({
      {{"b", "b"}, {"strong", "b"}, {"i", "i"}, {"em", "i"}, {"u", "u"}, {"ins", "u"}, {"s", "s"}, {"strike", "s"},
       {"del", "s"}, {"tg-spoiler", "tg-spoiler"}, {"tg-emoji", "tg-emoji"}, {"a", "a"}, {"code", "code"},
       {"pre", "pre"}, {"blockquote", "blockquote"}},
      {{"a", "href"}, {"tg-emoji", "emoji-id"}},
      "\r\n",
      true,
  });
  return options;
}

const TagSubsetOptions& pushover_tag_subset() {
  // Pushover ends lines with "<br>" and collapses line feeds in text into spaces.
  static const TagSubsetOptions options = with_headings({
      {{"b", "b"}, {"strong", "b"}, {"i", "i"}, {"em", "i"}, {"u", "u"}, {"ins", "u"}, {"font", "font"}, {"a", "a"}},
      {{"font", "color"}, {"a", "href"}},
      "<br>",
      false,
  });
  return options;
}

// pre_allowed records whether "pre" is an input tag that the service keeps.
TagSubsetState::TagSubsetState(const TagSubsetOptions& options_in)
    : options(options_in), pre_allowed(output_name(options_in, "pre") != nullptr) {}

void render_html_subset(TagSubsetState& state, const HtmlToken& token) {
  if (const auto* open = std::get_if<OpenTag>(&token)) {
    render_open(state, *open);
  } else if (const auto* close = std::get_if<CloseTag>(&token)) {
    render_close(state, *close);
  } else {
    render_text(state, std::get<TextRun>(token));
  }
}

std::string html_to_tag_subset(std::string_view html, const TagSubsetOptions& options) {
  TagSubsetState state(options);
  for_each_html_token(html, [&](HtmlToken&& token) { render_html_subset(state, token); });
  while (!state.open_tags.empty()) {
    push_closing_tag(state.out, state.open_tags.back());
    state.open_tags.pop_back();
  }
  auto& out = state.out;
  // The check guards against an empty line break, which every string ends with and which would
  // make the loop run forever.
  if (!options.line_break.empty()) {
    while (out.ends_with(options.line_break)) out.resize(out.size() - options.line_break.size());
  }
  out.resize(trim_unicode_end(out).size());
  return std::move(out);
}

void push_closing_tag(std::string& out, std::string_view name) {
  out += "</";
  out += name;
  out += ">";
}

std::string apply_text_hook(const TextHook& hook, std::string_view segment) {
  // An empty hook and a hook that returns none both keep the segment as it is.
  if (hook.replace) {
    if (auto replaced = hook.replace(segment, hook.flag)) return std::move(*replaced);
  }
  return std::string(segment);
}

}  // namespace corvanta
