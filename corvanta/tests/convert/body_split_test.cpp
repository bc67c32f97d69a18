/*
 * Tests how text is cut into size-limited chunks for each body format, how pieces are trimmed, and
 * how HTML splitting keeps tags balanced across chunks.
 */
#include "convert/body_split.hpp"

#include <gtest/gtest.h>

#include "text.hpp"

namespace corvanta {
namespace {

using Chunks = std::vector<std::string>;

TEST(CutTextChunks, CutsAtTheBoundariesOfEachFormat) {
  // Text cuts after a line break, a sentence end or a space, and hard-cuts when none fits. HTML
  // keeps entities and tags whole. Markdown keeps a link's brackets and escape pairs together.
  // Limits count characters, so eleven "é" split 5, 5 and 1.
  const struct {
    std::string text;
    std::size_t limit;
    BodyFormat format;
    Chunks expected;
  } cases[] = {
      {std::string(25, 'x'), 10, BodyFormat::Text, {std::string(10, 'x'), std::string(10, 'x'), std::string(5, 'x')}},
      {"ab\ncd efgh ij", 10, BodyFormat::Text, {"ab\n", "cd efgh ij"}},
      {"abcdefgh\r\nijklmnop", 10, BodyFormat::Text, {"abcdefgh\r\n", "ijklmnop"}},
      {"Done. Next part", 8, BodyFormat::Text, {"Done. ", "Next ", "part"}},
      {"abcdefg&amp;xyz", 9, BodyFormat::Html, {"abcdefg", "&amp;xyz"}},
      {"<b class='x'>hello world", 14, BodyFormat::Html, {"<b class='x'>", "hello world"}},
      {"ab[link](url) tail", 10, BodyFormat::Markdown, {"ab", "[link](url", ") tail"}},
      {"ab [x](u) more", 8, BodyFormat::Markdown, {"ab ", "[x](u) ", "more"}},
      {"abcdefghi\\jk", 10, BodyFormat::Markdown, {"abcdefghi", "\\jk"}},
      {"abcdefgh\\\\jk", 10, BodyFormat::Markdown, {"abcdefgh\\\\", "jk"}},
      {"ééééééééééé", 5, BodyFormat::Text, {"ééééé", "ééééé", "é"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_text_chunks(c.text, c.limit, c.format), c.expected) << c.text;
}

TEST(TrimPiece, DropsLeadingBreaksAndTrailingWhiteSpace) {
  EXPECT_EQ(trim_piece("\r\n\v\f  text \t\n"), "  text");
  EXPECT_EQ(trim_piece("\n \n"), "");
}

TEST(PrepareSplitBody, ReopensAndClosesTagsAcrossChunks) {
  std::string paragraph = "<b>";
  for (int i = 0; i < 20; ++i) paragraph += "word ";
  paragraph += "</b>";
  // Every chunk reopens <b> and closes it within 30 characters. Stripping the 3-character opening
  // and the 4-character closing tag recovers all 20 words.
  const Chunks chunks = prepare_split_body(paragraph, 30, SIZE_MAX);
  ASSERT_GT(chunks.size(), 2U);
  std::string words;
  for (const std::string& chunk : chunks) {
    EXPECT_TRUE(chunk.starts_with("<b>")) << chunk;
    EXPECT_TRUE(chunk.ends_with("</b>")) << chunk;
    EXPECT_LE(character_count(chunk), 30U) << chunk;
    words += chunk.substr(3, chunk.size() - 7);
  }
  EXPECT_EQ(std::count(words.begin(), words.end(), 'w'), 20);
  // With the last argument 1, only one chunk comes back.
  EXPECT_EQ(prepare_split_body(paragraph, 30, 1).size(), 1U);
}

TEST(PrepareSplitBody, ShortTextsAndTagsOnly) {
  // A limit of 0 leaves the text whole. Markup with no text yields one empty chunk, and "&amp;" is
  // kept inside a chunk.
  EXPECT_EQ(prepare_split_body("<i>short</i>", 30, SIZE_MAX), Chunks{"<i>short</i>"});
  EXPECT_EQ(prepare_split_body("<i>short</i>", 0, SIZE_MAX), Chunks{"<i>short</i>"});
  EXPECT_EQ(prepare_split_body("<i><u><s></s></u></i><br/><hr/>", 10, SIZE_MAX), Chunks{""});
  EXPECT_EQ(prepare_split_body("one&amp;two three four", 12, SIZE_MAX), (Chunks{"one&amp;two ", "three four"}));
}

}  // namespace
}  // namespace corvanta
