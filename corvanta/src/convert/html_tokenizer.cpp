/*
 * Reads HTML leniently into opening tags, closing tags and text runs. The Tokenizer gathers the
 * text between tags in a pending buffer and flushes it, entity-decoded, as one TextRun before each
 * tag and at the end, so adjacent text never yields two runs. At each "<", `step_at_open` decides
 * whether a comment, declaration, tag or literal text starts there, using `read_html_tag` for
 * tags. Attribute values and text both go through `decode_html_entities`.
 */
#include "convert/html_tokenizer.hpp"

#include <array>
#include <cstdint>

#include "http1/response_head.hpp"
#include "text.hpp"

namespace corvanta {
namespace {

// Longest name after the "&" that gets decoded.
constexpr std::size_t max_reference_name = 32;

bool is_quote(char c) { return c == '"' || c == '\''; }

std::size_t skip_white_space(std::string_view text, std::size_t i) {
  while (const auto length = white_space_length_at(text, i)) i += length;
  return i;
}

// Position of the first white space or one of `stops` at or after `i`.
std::size_t find_delimiter(std::string_view text, std::size_t i, std::string_view stops) {
  while (i < text.size() && stops.find(text[i]) == std::string_view::npos && white_space_length_at(text, i) == 0) {
    ++i;
  }
  return i;
}

// Stray quotes, "/", "=" and ">" between attributes are skipped. A name runs to white space or one
// of those characters; duplicate names are all kept, in order.
std::vector<HtmlAttribute> read_attributes(std::string_view text) {
  std::vector<HtmlAttribute> attributes;
  std::size_t i = 0;
  while (true) {
    while (i < text.size()) {
      if (const auto length = white_space_length_at(text, i)) {
        i += length;
      } else if (is_quote(text[i]) || text[i] == '/' || text[i] == '=' || text[i] == '>') {
        ++i;
      } else {
        break;
      }
    }
    if (i >= text.size()) return attributes;
    const auto name_end = find_delimiter(text, i, "\"'/=>");
    HtmlAttribute attribute{ascii_lower(text.substr(i, name_end - i)), {}};
    i = name_end;
    auto j = skip_white_space(text, i);
    if (j < text.size() && text[j] == '=') {
      j = skip_white_space(text, j + 1);
      // A quoted value needs its closing quote; without one no value is read and the quote is
      // skipped as stray next round, so "a='x" yields a with an empty value, then an attribute x.
      if (j < text.size() && is_quote(text[j]) && text.find(text[j], j + 1) != std::string_view::npos) {
        const auto close = text.find(text[j], j + 1);
        attribute.value = decode_html_entities(text.substr(j + 1, close - j - 1));
        i = close + 1;
      } else {
        const auto value_end = find_delimiter(text, j, "\"'>");
        if (value_end > j) {
          // An unquoted value ends at white space, a quote or ">"; "a=" with nothing after gives
          // an empty value.
          attribute.value = decode_html_entities(text.substr(j, value_end - j));
          i = value_end;
        }
      }
    }
    attributes.push_back(std::move(attribute));
  }
}

bool is_raw_text_element(const OpenTag& tag) {
  return !tag.self_closing && (tag.name == "style" || tag.name == "script");
}

// Matches only at a "<", comparing the needle's length without regard to ASCII case.
std::size_t find_ignoring_ascii_case(std::string_view text, std::string_view needle, std::size_t from) {
  for (auto i = text.find('<', from); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (equals_ignoring_ascii_case(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

std::optional<char32_t> reference_character(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 6> named{{
      {"lt", U'<'}, {"gt", U'>'}, {"amp", U'&'}, {"quot", U'"'}, {"apos", U'\''}, {"nbsp", U'\u00A0'},
  }};
  for (const auto& [reference, character] : named) {
    if (name == reference) return character;
  }
  // Numeric references are "#" then decimal digits, or "#x"/"#X" then hexadecimal ones; surrogates
  // and values past 0x10FFFF are refused so the result is a Unicode scalar value.
  if (!name.starts_with('#') || name.size() < 2 || name.size() > max_reference_name) return std::nullopt;
  const bool hexadecimal = name[1] == 'x' || name[1] == 'X';
  const auto value = parse_u64_radix(name.substr(hexadecimal ? 2 : 1), hexadecimal ? 16 : 10);
  if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*value);
}

class Tokenizer {
 public:
  // Keeps only a reference to `visit`, which must outlive the Tokenizer.
  explicit Tokenizer(const std::function<void(HtmlToken&&)>& visit) : visit_(visit) {}

  void run(std::string_view html) {
    std::size_t position = 0;
    while (position < html.size()) {
      const auto open = html.find('<', position);
      if (open == std::string_view::npos) break;
      pending_.append(html.substr(position, open - position));
      position = step_at_open(html, open);
    }
    // Text after the last "<" joins the pending run before the final flush.
    if (position < html.size()) pending_.append(html.substr(position));
    flush_text();
  }

 private:
  // Handles the "<" at `open`; returns where reading goes on.
  std::size_t step_at_open(std::string_view html, std::size_t open) {
    const auto rest = html.substr(open);
    // An unterminated comment swallows the rest of the input; declarations and processing
    // instructions end at the first ">".
    if (rest.starts_with("<!--")) {
      const auto close = html.find("-->", open);
      return close == std::string_view::npos ? html.size() : close + 3;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      const auto close = html.find('>', open);
      return close == std::string_view::npos ? html.size() : close + 1;
    }
    auto tag = read_html_tag(rest);
    if (!tag) {
      // A "<" that starts no tag stays in the text, and reading resumes just after it.
      pending_.push_back('<');
      return open + 1;
    }
    // Pending text goes out before the tag so tokens keep document order.
    flush_text();
    const auto after = open + tag->end;
    if (auto* opening = std::get_if<OpenTag>(&tag->tag)) {
      const bool raw_text = is_raw_text_element(*opening);
      // Built before `opening` is moved into the visit.
      const std::string closing = "</" + opening->name;
      visit_(std::move(*opening));
      if (raw_text) {
        const auto close = find_ignoring_ascii_case(html, closing, after);
        // Raw text is skipped up to its closing tag, which is not consumed, so the next step reads
        // it as a CloseTag; without one, the rest of the input is dropped.
        return close == std::string_view::npos ? html.size() : close;
      }
    } else {
      visit_(std::move(std::get<CloseTag>(tag->tag)));
    }
    return after;
  }

  void flush_text() {
    if (pending_.empty()) return;
    std::string text = pending_.find('&') == std::string::npos ? std::move(pending_) : decode_html_entities(pending_);
    // Clearing after the move leaves the buffer empty whichever branch ran.
    pending_.clear();
    visit_(TextRun{std::move(text)});
  }

  const std::function<void(HtmlToken&&)>& visit_;
  std::string pending_;
};

}  // namespace

std::optional<HtmlTag> read_html_tag(std::string_view text) {
  const bool closing = text.size() > 1 && text[1] == '/';
  const std::size_t name_start = closing ? 2 : 1;
  // A tag name must start with an ASCII letter, so "<!" and "< a" are no tags here.
  if (name_start >= text.size() || !is_ascii_letter(text[name_start])) return std::nullopt;
  char quote = 0;
  std::size_t end = std::string_view::npos;
  // A quoted ">" does not end the tag; an unquoted "<" before the end means no tag.
  for (std::size_t i = 1; i < text.size() && end == std::string_view::npos; ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '<') {
      return std::nullopt;
    } else if (c == '>') {
      end = i;
    }
  }
  if (end == std::string_view::npos) return std::nullopt;
  const auto name_end = std::min(find_delimiter(text, name_start, "/>"), end);
  auto name = ascii_lower(text.substr(name_start, name_end - name_start));
  // Anything after a closing tag's name is ignored.
  if (closing) return HtmlTag{CloseTag{std::move(name)}, end + 1};

  auto inside = trim_unicode(text.substr(name_end, end - name_end));
  // Example: "<br/>" leaves "/" inside, so self_closing is set and no attributes remain; every
  // trailing "/" is removed before attributes are read.
  const bool self_closing = inside.ends_with('/');
  while (inside.ends_with('/')) inside.remove_suffix(1);
  return HtmlTag{OpenTag{std::move(name), read_attributes(inside), self_closing}, end + 1};
}

void for_each_html_token(std::string_view html, const std::function<void(HtmlToken&&)>& visit) {
  Tokenizer(visit).run(html);
}

std::vector<HtmlToken> tokenize_html(std::string_view html) {
  std::vector<HtmlToken> tokens;
  for_each_html_token(html, [&](HtmlToken&& token) { tokens.push_back(std::move(token)); });
  return tokens;
}

std::string decode_html_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  std::size_t semicolon = 0;  // the next ";" at or after the current "&", found once per stretch
  while (true) {
    const auto ampersand = text.find('&', position);
    if (ampersand == std::string_view::npos) break;
    // The ";" is searched again only when the last one found lies at or before this "&", so many
    // "&" before one ";" do not rescan the text.
    if (semicolon <= ampersand) semicolon = text.find(';', ampersand + 1);
    // With no ";" left, no later "&" can start a reference, and the rest is copied as it is.
    if (semicolon == std::string_view::npos) break;
    out.append(text.substr(position, ampersand - position));
    const auto name = text.substr(ampersand + 1, semicolon - ampersand - 1);
    const auto character = name.size() <= max_reference_name ? reference_character(name) : std::nullopt;
    if (character) {
      append_utf8(out, *character);
      position = semicolon + 1;
    } else {
      out.push_back('&');
      // An unknown name keeps its "&", and reading resumes right after it, so a reference inside
      // still decodes. Example: "&foo&lt;" gives "&foo<".
      position = ampersand + 1;
    }
  }
  out.append(text.substr(position));
  return out;
}

}  // namespace corvanta
