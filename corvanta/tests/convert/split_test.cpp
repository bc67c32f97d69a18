/*
 * Checks how a message body is cut into chunks that each fit a length limit. split_all drives the
 * splitter as a caller would: it gets the format's allowed cut offsets from the characters, then
 * asks dialect_split_chunk for the next chunk from the current character index and moves on by the
 * count it reports as consumed. The cases cover plain text, HTML tags and entity references,
 * markdown word boundaries, a render step whose output length is what must fit, and counting
 * characters rather than bytes.
 */
#include "convert/split.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

// Widens each byte to one code point without decoding UTF-8, so offsets match characters only for
// single-byte text, which is all these callers pass.
std::vector<char32_t> characters_of(std::string_view text) {
  std::vector<char32_t> characters;
  for (const char c : text) characters.push_back(static_cast<unsigned char>(c));
  return characters;
}

// Splits the whole body as the message preparation does.
std::vector<std::string> split_all(std::string_view text, std::uint8_t format, std::size_t limit,
                                   const RenderStep& render = [](std::string_view) { return std::nullopt; }) {
  const auto body = split_body_of(text);
  const auto cuts = dialect_unit_offsets(characters_of(text), format);
  std::vector<std::string> chunks;
  // The loop takes byte_offsets.size() - 1 as the number of characters to cover, and start counts
  // characters, not bytes.
  for (std::size_t start = 0; start < body.byte_offsets.size() - 1;) {
    auto [chunk, consumed] = dialect_split_chunk(body, start, limit, render, cuts);
    EXPECT_GT(consumed, 0u);
    // A zero advance would repeat the same call forever, so the loop stops after the failure is
    // recorded.
    if (consumed == 0) break;
    chunks.push_back(std::move(chunk));
    start += consumed;
  }
  return chunks;
}

constexpr std::uint8_t text = 0;
constexpr std::uint8_t html = 1;
constexpr std::uint8_t markdown = 2;

TEST(DialectSplitChunk, CutsOnlyAtTheFormatsCutPoints) {
  struct Case {
    const char* label;
    std::string body;
    std::uint8_t format;
    std::size_t limit;
    std::vector<std::string> chunks;
  };
  // A cut never falls inside a tag or a reference, so a unit longer than the limit, such as the
  // five-character &amp; under limit 4, becomes a chunk of its own. An unterminated < is not a
  // tag, a > inside quotes does not close one, markdown cuts only after spaces, and limit 0 still
  // moves on one character per chunk.
  const Case cases[] = {
      {"text", std::string(25, 'x'), text, 10, {std::string(10, 'x'), std::string(10, 'x'), std::string(5, 'x')}},
      {"tag", "<b>bold text</b>", html, 8, {"<b>bold ", "text</b>"}},
      {"reference", "a &amp; b", html, 4, {"a ", "&amp;", " b"}},
      {"unterminated tag", "ab x < y z", html, 4, {"ab x", " ", "< y z"}},
      {"quoted >", "<a t='>'>x", html, 9, {"<a t='>'>", "x"}},
      {"markdown words", "alpha beta gamma", markdown, 12, {"alpha beta ", "gamma"}},
      {"long word", "abcdefghij k", markdown, 4, {"abcdefghij ", "k"}},
      {"limit 0", "ab", text, 0, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(split_all(c.body, c.format, c.limit), c.chunks);
  }
}

TEST(DialectSplitChunk, FitsTheRenderedLength) {
  // Turns each star into two characters, so a piece's rendered length is larger than its source
  // length.
  const RenderStep doubling = [](std::string_view piece) {
    std::string out;
    for (const char c : piece) out += c == '*' ? std::string("\\*") : std::string(1, c);
    return std::optional(out);
  };
  // With limit 4, a*b renders to the four characters a\*b and fills the first chunk; each later
  // chunk holds one star and one letter, three rendered characters, since adding the next star
  // would make five. The returned chunks are the rendered text.
  EXPECT_EQ(split_all("a*b*c*d", text, 4, doubling), (std::vector<std::string>{"a\\*b", "\\*c", "\\*d"}));
}

TEST(DialectSplitChunk, CountsCharactersNotBytes) {
  const std::string body = "\xC3\xA9\xC3\xA9\xC3\xA9";  // three characters of two bytes
  // With no cut list any character boundary may be used, so limit 2 takes two characters, four
  // bytes, and reports 2 consumed.
  const auto chunk = dialect_split_chunk(split_body_of(body), 0, 2, [](std::string_view) { return std::nullopt; },
                                         std::nullopt);
  EXPECT_EQ(chunk, (std::pair<std::string, std::size_t>{"\xC3\xA9\xC3\xA9", 2}));
}

TEST(DialectUnitOffsets, PerFormat) {
  // Text allows a cut at every offset, both ends included, and markdown only after each space.
  EXPECT_EQ(dialect_unit_offsets(characters_of("ab"), text), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(dialect_unit_offsets(characters_of("a b "), markdown), (std::vector<std::size_t>{2, 4}));
  // In HTML the offsets 6 and 7 inside <i> are missing, while the & followed by a space is not a
  // reference, so offsets 1 to 4 remain.
  EXPECT_EQ(dialect_unit_offsets(characters_of("&x y;<i>z"), html), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 8, 9}));
}

}  // namespace
}  // namespace corvanta
