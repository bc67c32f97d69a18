/*
 * Checks the text helpers that pages build on. These are HTML escaping by numeric references,
 * percent-encoding of path and query values, hx-vals JSON that must come back intact once a
 * browser undoes the escaping, and the FNV-1a hash the events link carries.
 */
#include "ui/html_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"

namespace quarrytide {
namespace {

TEST(HtmlText, EscapesExactlyFiveCharacters) {
  EXPECT_EQ(html_escaped(R"(<a href="x">Tom & Jerry's</a>)"),
            "&#60;a href=&#34;x&#34;&#62;Tom &#38; Jerry&#39;s&#60;/a&#62;");
  // Every character except the five passes through unchanged, including non-ASCII letters, percent
  // signs, backslashes and backticks.
  EXPECT_EQ(html_escaped("plain / text ß %20 \\ `"), "plain / text ß %20 \\ `");
}

TEST(HtmlText, QueryEncodingKeepsUnreservedAndSlash) {
  // Letters, digits, '-', '.', '_', '~' and '/' stay as they are. Every other byte becomes %XX in
  // upper-case hex, including each UTF-8 byte of "è", which gives two escapes.
  const struct {
    const char* value;
    const char* encoded;
  } cases[] = {
      {"a&b c", "a%26b%20c"},
      {"home/photos", "home/photos"},
      {"A-z.0_9~", "A-z.0_9~"},
      {"a\"b<c>", "a%22b%3Cc%3E"},
      {"è", "%C3%A8"},
      {"+%?#=", "%2B%25%3F%23%3D"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_encoded(c.value), c.encoded) << c.value;
}

// The attribute value, once the browser has undone the HTML escaping, must be the JSON object.
std::string html_unescaped(std::string text) {
  // &#38; is replaced last, so a reference that was itself escaped, such as &#38;#34;, becomes the
  // text &#34; rather than a quote.
  const std::pair<const char*, const char*> references[] = {
      {"&#34;", "\""}, {"&#39;", "'"}, {"&#60;", "<"}, {"&#62;", ">"}, {"&#38;", "&"}};
  for (const auto& [reference, character] : references) {
    // Each reference is five characters long, hence the fixed length of 5. Searching again from
    // the start cannot rematch a replacement, because only the last pass adds '&'.
    for (std::size_t at; (at = text.find(reference)) != std::string::npos;) text.replace(at, 5, character);
  }
  return text;
}

TEST(HtmlText, HxValsParsesBackAsJson) {
  EXPECT_EQ(hx_vals({{"kind", "backup"}}), "{&#34;kind&#34;: &#34;backup&#34;}");
  const std::string value = hx_vals({{"kind", "restore"}, {"repo", "a\"b\\c'<d>&"}});
  // The value must hold no quote of either kind and no angle bracket, so it can sit in an
  // attribute of either quoting.
  EXPECT_EQ(value.find_first_of("\"'<>"), std::string::npos) << value;
  const auto json = nlohmann::json::parse(html_unescaped(value));
  EXPECT_EQ(json.at("kind"), "restore");
  EXPECT_EQ(json.at("repo"), "a\"b\\c'<d>&");
}

TEST(HtmlText, ContentHashIsFnv1a64) {
  // An empty input folds in no byte, so its hash is the algorithm's starting value. A single byte
  // checks one xor-and-multiply step.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
}

}  // namespace
}  // namespace quarrytide
