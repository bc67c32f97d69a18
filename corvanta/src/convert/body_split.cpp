/*
 * Cuts text to character limits in two ways. Source text is decoded to code points and cut at the
 * best natural boundary within a window of `limit` characters, then pulled back by format rules so
 * that no character reference, HTML tag, Markdown link or escape is split. Rendered HTML is read
 * into tokens and packed greedily: the tags still open at a cut are closed at that chunk's end and
 * reopened at the next chunk's start. A cut only ever moves to a position after the chunk's start,
 * so every chunk holds at least one character and both loops always advance.
 */
#include "convert/body_split.hpp"

#include <algorithm>

#include "text.hpp"

namespace corvanta {

namespace {

// How far, in characters, the rules look around a cut or an "&" for the rest of a character
// reference; `reference_end` accepts at most 31 name characters before the ";".
constexpr std::size_t entity_reach = 33;

bool is_ascii_space_char(char32_t c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// Index of the last occurrence in [from, to), or none.
std::optional<std::size_t> last_of(const std::u32string& chars, std::size_t from, std::size_t to,
                                   std::u32string_view set) {
  // Walks backwards so the first hit is the last one, never reading before `from`.
  for (std::size_t i = to; i > from; --i) {
    if (set.find(chars[i - 1]) != std::u32string_view::npos) return i - 1;
  }
  return std::nullopt;
}

std::optional<std::size_t> first_of(const std::u32string& chars, std::size_t from, std::size_t to, char32_t c) {
  for (std::size_t i = from; i < to; ++i) {
    if (chars[i] == c) return i;
  }
  return std::nullopt;
}

// Prefers, in order: just after the last line break in the window, just after the last space or
// tab, just after the white space following the last ".", "!", "?", ":" or ";", and last a hard
// cut at the window's end.
std::size_t boundary_cut(const std::u32string& chars, std::size_t start, std::size_t window_end) {
  if (auto found = last_of(chars, start, window_end, U"\n\r")) return *found + 1;
  if (auto found = last_of(chars, start, window_end, U" \t")) return *found + 1;
  std::optional<std::size_t> candidate;
  for (std::size_t i = start; i + 1 < window_end; ++i) {
    if (std::u32string_view(U"!.:;?").find(chars[i]) == std::u32string_view::npos) continue;
    if (!is_ascii_space_char(chars[i + 1])) continue;
    std::size_t j = i + 1;
    while (j < window_end && is_ascii_space_char(chars[j])) ++j;
    candidate = j;
  }
  return candidate.value_or(window_end);
}

std::size_t entity_rule(const std::u32string& chars, std::size_t start, std::size_t cut) {
  // Looks back at most entity_reach characters and never before the chunk's start; the conditional
  // keeps the subtraction from wrapping.
  const std::size_t from = std::max(start, cut >= entity_reach ? cut - entity_reach : 0);
  const auto amp = last_of(chars, from, cut, U"&");
  // An "&" at the very start is left alone, since cutting there would leave an empty chunk.
  if (!amp || *amp <= start) return cut;
  const auto semicolon = first_of(chars, *amp + 1, std::min(chars.size(), cut + entity_reach), U';');
  // The reference straddles the cut only when the first ";" after the "&" lies at or past the cut;
  // the cut then moves back to the "&". Example: in "a &amp; b" a cut after "&am" moves to just
  // before the "&".
  return semicolon && *semicolon >= cut ? *amp : cut;
}

// The position of a tag's ">" (quotes skipped), or none when it does not end before `limit`.
std::optional<std::size_t> tag_end(const std::u32string& chars, std::size_t open, std::size_t limit) {
  char32_t quote = 0;
  for (std::size_t i = open + 1; i < limit; ++i) {
    if (quote != 0) {
      if (chars[i] == quote) quote = 0;
    } else if (chars[i] == '"' || chars[i] == '\'') {
      quote = chars[i];
    } else if (chars[i] == '>') {
      return i;
    }
  }
  return std::nullopt;
}

// For each "<" before the cut, finds its ">" within the window. A tag that does not close before
// the cut moves the cut to its "<"; a tag that starts the chunk instead pushes the cut just past
// its ">", still within the window, or keeps the cut when it does not end in the window.
std::size_t html_tag_rule(const std::u32string& chars, std::size_t start, std::size_t cut, std::size_t window_end) {
  auto open = first_of(chars, start, cut, U'<');
  while (open) {
    const auto end = tag_end(chars, *open, window_end);
    if (!end || *end >= cut) {
      if (*open > start) return *open;
      return end ? *end + 1 : cut;
    }
    open = first_of(chars, *end + 1, cut, U'<');
  }
  return cut;
}

std::size_t markdown_link_rules(const std::u32string& chars, std::size_t start, std::size_t cut) {
  // Closing characters are searched as far past the cut as the chunk is long, plus one, capped at
  // the text's end.
  const std::size_t bound = std::min(chars.size(), cut + (cut - start) + 1);
  std::optional<std::size_t> opener = last_of(chars, start, cut, U"[");
  if (!opener) {
    const auto bang = last_of(chars, start, cut, U"!");
    // Without a "[" in the chunk, a "!" right before the cut whose next character is "[" starts an
    // image link and goes with it.
    if (bang && *bang + 1 == cut && cut < chars.size() && chars[cut] == '[') opener = bang;
  }
  if (opener) {
    const auto close = first_of(chars, *opener + 1, bound, U')');
    // A link whose first ")" lies at or past the cut moves whole into the next chunk; any other
    // case with an opener keeps the cut and skips the "<" rule.
    if (close && *close >= cut) return *opener;
    return cut;
  }
  // Otherwise a "<...|...>" form whose ">" lies at or past the cut moves the cut to its "<".
  const auto lt = last_of(chars, start, cut, U"<");
  if (!lt) return cut;
  const auto bar = first_of(chars, *lt + 1, bound, U'|');
  if (!bar) return cut;
  const auto gt = first_of(chars, *bar + 1, bound, U'>');
  return gt && *gt >= cut ? *lt : cut;
}

std::size_t escape_rule(const std::u32string& chars, std::size_t start, std::size_t cut) {
  std::size_t backslashes = 0;
  while (cut - backslashes > start && chars[cut - backslashes - 1] == '\\') ++backslashes;
  // An odd run of backslashes before the cut means the last one escapes the next character, so it
  // moves with that character. Example: three backslashes before the cut pull it back by one.
  return backslashes % 2 == 1 ? cut - 1 : cut;
}

std::size_t chunk_cut(const std::u32string& chars, std::size_t start, std::size_t limit, BodyFormat format) {
  const std::size_t window_end = start + limit;
  std::size_t cut = boundary_cut(chars, start, window_end);
  // Rules run in order, each seeing the cut the previous one left; a result at or before the start
  // is ignored so the chunk is never empty.
  const auto apply = [&](std::size_t moved) {
    if (moved > start) cut = moved;
  };
  // Plain text keeps the boundary cut alone.
  if (format == BodyFormat::Html) {
    apply(entity_rule(chars, start, cut));
    apply(html_tag_rule(chars, start, cut, window_end));
  } else if (format == BodyFormat::Markdown) {
    apply(entity_rule(chars, start, cut));
    apply(markdown_link_rules(chars, start, cut));
    apply(escape_rule(chars, start, cut));
  }
  return cut;
}

// One element of rendered HTML.
struct HtmlToken {
  // Break is a br tag, Void a tag that opens nothing (void element, "/>" or no name), LineFeed and
  // Space single characters, Other any other character or a character reference.
  enum Kind { Open, Close, Break, Void, LineFeed, Space, Other };
  Kind kind = Other;
  std::size_t begin = 0;
  std::size_t end = 0;
  // Width in characters: a tag counts its whole text, a reference its bytes (all ASCII), any other
  // token one.
  std::size_t width = 1;
  std::string name;  // lower case, tags only
};

bool is_void_element(std::string_view name) {
  static constexpr std::string_view names[] = {"hr",  "wbr",  "img",  "col",   "area",  "base",
                                               "link", "meta", "track", "input", "embed", "source"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::optional<std::size_t> reference_end(std::string_view text, std::size_t amp) {
  const std::size_t limit = std::min(text.size(), amp + entity_reach);
  for (std::size_t j = amp + 1; j < limit; ++j) {
    const char c = text[j];
    // Accepts "&", then at least one "#", ASCII letter or digit, then ";" fewer than entity_reach
    // characters past the "&".
    if (c == ';') return j > amp + 1 ? std::optional<std::size_t>(j) : std::nullopt;
    if (!(c == '#' || is_ascii_letter(c) || is_ascii_digit(c))) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<HtmlToken> read_tag(std::string_view text, std::size_t open) {
  // A "<" not followed by a letter, "/" or "!", or with no ">" after it (quotes skipped), is no
  // tag and gets read as a character.
  if (open + 1 >= text.size()) return std::nullopt;
  const char next = text[open + 1];
  if (!(is_ascii_letter(next) || next == '/' || next == '!')) return std::nullopt;
  char quote = 0;
  std::size_t i = open + 1;
  for (; i < text.size(); ++i) {
    if (quote != 0) {
      if (text[i] == quote) quote = 0;
    } else if (text[i] == '"' || text[i] == '\'') {
      quote = text[i];
    } else if (text[i] == '>') {
      break;
    }
  }
  if (i >= text.size()) return std::nullopt;
  HtmlToken token{.begin = open, .end = i + 1};
  const std::string_view whole = text.substr(open, i + 1 - open);
  token.width = character_count(whole);
  const bool closing = next == '/';
  std::size_t n = open + (closing ? 2 : 1);
  while (n < i && (is_ascii_letter(text[n]) || is_ascii_digit(text[n]))) token.name += ascii_lower(text[n++]);
  if (token.name.empty()) {
    token.kind = HtmlToken::Void;
  } else if (token.name == "br") {
    token.kind = HtmlToken::Break;
  } else if (whole.ends_with("/>") || is_void_element(token.name)) {
    token.kind = HtmlToken::Void;
  } else {
    token.kind = closing ? HtmlToken::Close : HtmlToken::Open;
  }
  return token;
}

std::vector<HtmlToken> tokenize(std::string_view text) {
  std::vector<HtmlToken> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      if (const auto end = reference_end(text, i)) {
        // A character reference becomes one token so no cut lands inside it.
        tokens.push_back({HtmlToken::Other, i, *end + 1, *end + 1 - i, {}});
        i = *end + 1;
        continue;
      }
    } else if (text[i] == '<') {
      if (auto tag = read_tag(text, i)) {
        i = tag->end;
        tokens.push_back(std::move(*tag));
        continue;
      }
    }
    // Any other position starts one UTF-8 character taken as one token; only "\n" is a LineFeed,
    // other Unicode white space a Space.
    const DecodedCharacter c = decode_utf8_at(text, i);
    HtmlToken::Kind kind = HtmlToken::Other;
    if (c.code_point == '\n') {
      kind = HtmlToken::LineFeed;
    } else if (is_unicode_white_space(c.code_point)) {
      kind = HtmlToken::Space;
    }
    tokens.push_back({kind, i, i + c.length, 1, {}});
    i += c.length;
  }
  return tokens;
}

struct OpenTag {
  std::string name;
  std::string text;
};
using TagStack = std::vector<OpenTag>;

// Characters that "</name>" takes for each open tag, needed to close them all at a chunk's end.
std::size_t closing_cost(const TagStack& stack) {
  std::size_t cost = 0;
  for (const OpenTag& tag : stack) cost += tag.name.size() + 3;
  return cost;
}

// A Close pops up to and including the innermost open tag of that name, dropping tags still open
// above it; an unmatched Close, a Break or a Void changes nothing.
void apply_token(TagStack& stack, const HtmlToken& token, std::string_view text) {
  if (token.kind == HtmlToken::Open) {
    stack.push_back({token.name, std::string(text.substr(token.begin, token.end - token.begin))});
  } else if (token.kind == HtmlToken::Close) {
    for (std::size_t i = stack.size(); i > 0; --i) {
      if (stack[i - 1].name == token.name) {
        stack.resize(i - 1);
        break;
      }
    }
  }
}

// Tokens that show text; a remainder of only tags yields no further chunk.
bool is_content(const HtmlToken& token) {
  return token.kind == HtmlToken::LineFeed || token.kind == HtmlToken::Space || token.kind == HtmlToken::Other;
}

}  // namespace

std::vector<std::string> cut_text_chunks(std::string_view text, std::size_t limit, BodyFormat format) {
  // Working on code points makes `limit` a character count and keeps UTF-8 sequences whole.
  const std::u32string chars = utf8_characters(text);
  std::vector<std::string> chunks;
  std::size_t start = 0;
  while (start < chars.size()) {
    // The rest fits, so it becomes the last chunk as it is.
    if (chars.size() - start <= limit) {
      chunks.push_back(utf8_from_characters(std::u32string_view(chars).substr(start)));
      break;
    }
    const std::size_t cut = chunk_cut(chars, start, limit, format);
    chunks.push_back(utf8_from_characters(std::u32string_view(chars).substr(start, cut - start)));
    start = cut;
  }
  return chunks;
}

std::string trim_piece(std::string_view text) {
  std::size_t begin = 0;
  // Only vertical breaks are dropped from the front, so leading spaces and tabs survive.
  while (begin < text.size() && (text[begin] == '\n' || text[begin] == '\v' || text[begin] == '\f' ||
                                 text[begin] == '\r')) {
    ++begin;
  }
  return std::string(trim_unicode_end(text.substr(begin)));
}

std::vector<std::string> prepare_split_body(std::string_view text, std::size_t limit, std::size_t max_chunks) {
  // A zero limit or a text that fits comes back as one chunk, untouched.
  if (limit == 0 || character_count(text) <= limit) return {std::string(text)};
  const std::vector<HtmlToken> tokens = tokenize(text);
  std::vector<std::string> chunks;
  TagStack stack;
  std::size_t position = 0;
  // At most max_chunks chunks are built; content after the last one is not emitted.
  while (chunks.size() < max_chunks) {
    while (position < tokens.size() && tokens[position].kind == HtmlToken::Break) ++position;
    if (std::none_of(tokens.begin() + static_cast<std::ptrdiff_t>(position), tokens.end(), is_content)) break;

    std::size_t used = 0;
    // Tags carried over from the previous chunk are reopened at this chunk's front and count
    // against the limit.
    for (const OpenTag& tag : stack) used += character_count(tag.text);
    TagStack working = stack;
    std::vector<std::size_t> used_after;
    std::vector<TagStack> stack_after;
    bool took_other = false;
    std::size_t next = position;
    for (; next < tokens.size(); ++next) {
      const HtmlToken& token = tokens[next];
      TagStack trial = working;
      apply_token(trial, token, text);
      // Stops before the first token that would overflow once its closing tags are counted, but
      // only after one token other than an opening tag was taken, so a chunk may exceed the limit
      // rather than hold nothing.
      if (used + token.width + closing_cost(trial) > limit && took_other) break;
      used += token.width;
      working = std::move(trial);
      took_other = took_other || token.kind != HtmlToken::Open;
      // Totals and stacks after each taken token, indexed from `position`, let the cut move back
      // without replaying tokens.
      used_after.push_back(used);
      stack_after.push_back(working);
    }
    std::size_t cut = next;  // one past the last token of the chunk
    if (next < tokens.size()) {
      const auto last_taken = [&](auto wanted) -> std::optional<std::size_t> {
        for (std::size_t k = next; k > position; --k) {
          // A break counts only when at least half the limit is used at it. Example: with limit
          // 100, a line feed after 40 characters qualifies, one after 30 does not.
          if (wanted(tokens[k - 1]) && used_after[k - 1 - position] * 2 >= limit) return k;
        }
        return std::nullopt;
      };
      auto found = last_taken([](const HtmlToken& t) { return t.kind == HtmlToken::Break || t.kind == HtmlToken::LineFeed; });
      if (!found) found = last_taken([](const HtmlToken& t) { return t.kind == HtmlToken::Space; });
      // With no qualifying break or space, the chunk ends at its last token that is not an opening
      // tag, and takes at least one token.
      if (!found) {
        found = position + 1;
        for (std::size_t k = next; k > position; --k) {
          if (tokens[k - 1].kind != HtmlToken::Open) {
            found = std::max(k, position + 1);
            break;
          }
        }
      }
      cut = *found;
    }
    std::string chunk;
    chunk.reserve(limit + 16);
    for (const OpenTag& tag : stack) chunk += tag.text;
    // A br at the cut is left out of this chunk's text, and the next chunk skips it, so its
    // characters are dropped.
    std::size_t end = tokens[cut - 1].kind == HtmlToken::Break ? tokens[cut - 1].begin : tokens[cut - 1].end;
    chunk.append(text.substr(tokens[position].begin, std::max(end, tokens[position].begin) - tokens[position].begin));
    // The stack after the chunk's last token gives the tags to close here, innermost first, and to
    // reopen in the next chunk.
    stack = stack_after[cut - 1 - position];
    for (auto tag = stack.rbegin(); tag != stack.rend(); ++tag) chunk += "</" + tag->name + ">";
    chunks.push_back(std::move(chunk));
    position = cut;
  }
  // A body with no content, or a max_chunks of zero, still gives one empty chunk.
  if (chunks.empty()) chunks.emplace_back();
  return chunks;
}

std::pair<std::string, std::size_t> next_rendered_chunk(const SplitBody& body, std::size_t start, std::size_t limit,
                                                        const RenderStep& render,
                                                        const std::vector<std::size_t>& cut_points) {
  auto chunk = dialect_split_chunk(body, start, limit, render, cut_points);
  // A chunk built at the given cut points that still has more than `limit` characters is rebuilt
  // without cut points.
  if (character_count(chunk.first) > limit) chunk = dialect_split_chunk(body, start, limit, render, std::nullopt);
  return chunk;
}

}  // namespace corvanta
