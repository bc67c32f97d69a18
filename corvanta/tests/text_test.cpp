#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvanta {
namespace {

constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string replaced(std::string_view pattern) {
  // "?" in a pattern stands for one U+FFFD.
  std::string out;
  for (const char c : pattern) {
    if (c == '?') {
      out += fffd;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(Utf8, RepairsEachMaximalSubpartWithOneReplacement) {
  struct Case {
    const char* label;
    std::string_view bytes;
    const char* repaired;  // "?" is U+FFFD
  };
  const Case cases[] = {
      {"valid text", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", nullptr},
      {"truncated three-byte sequence inside text", "a\xE2\x82" "b", "a?b"},
      {"truncated sequence at the end", "a\xE2\x82", "a?"},
      {"truncated four-byte sequence", "\xF0\x9F\x98" "x", "?x"},
      {"lone continuation bytes", "\x80\x80" "a", "??a"},
      {"bytes that begin nothing", "\xC0\xC1\xF5\xFF", "????"},
      {"overlong two-byte form", "\xC0\x80", "??"},
      {"overlong three-byte form", "\xE0\x80\x80", "???"},
      {"encoded surrogate", "\xED\xA0\x80", "???"},
      {"surrogate prefix cut short", "\xED\xA0" "a", "??a"},
      {"overlong prefix cut short", "\xE0\x80" "a", "??a"},
      {"surrogate pair in CESU-8", "\xED\xA0\xBD\xED\xB8\x80", "??????"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"lead byte followed by ASCII", "\xC3" "a", "?a"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.repaired == nullptr ? std::string(c.bytes) : replaced(c.repaired);
    EXPECT_EQ(decode_utf8_lossy(c.bytes), expected) << c.label;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.repaired == nullptr) << c.label;
    // Every reader counts and decodes a text alike: characters, count and repair agree.
    EXPECT_EQ(character_count(c.bytes), utf8_characters(expected).size()) << c.label;
    EXPECT_EQ(utf8_from_characters(utf8_characters(c.bytes)), expected) << c.label;
  }
}

TEST(Utf8, DecodesCharactersAndTheirLengths) {
  const std::string_view text = "a\xC3\xA9\xF0\x9F\x98\x80\xE2\x82";
  const DecodedCharacter first = decode_utf8_at(text, 1);
  EXPECT_EQ(first.code_point, U'é');
  EXPECT_EQ(first.length, 2U);
  EXPECT_TRUE(first.valid);
  EXPECT_EQ(decode_utf8_at(text, 3).code_point, U'\U0001F600');
  const DecodedCharacter cut = decode_utf8_at(text, 7);
  EXPECT_EQ(cut.code_point, replacement_character);
  EXPECT_EQ(cut.length, 2U);
  EXPECT_FALSE(cut.valid);
}

TEST(Text, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("\xE2\x80\x83 a b\t\xC2\xA0"), "a b");
  EXPECT_EQ(trim_unicode_start("  a "), "a ");
  EXPECT_EQ(trim_unicode_end("  a \xE3\x80\x80"), "  a");
  // An invalid byte is never white space, also where it looks like the start of one.
  EXPECT_EQ(trim_unicode(" \xC2 "), "\xC2");
  EXPECT_EQ(split_unicode_space("a\xE2\x80\xA8 b\xFF  c "), (std::vector<std::string>{"a", "b\xFF", "c"}));
  EXPECT_EQ(trim_ascii_white_space("\v a \r\n"), "a");
}

TEST(Text, ComparesAndLowersCase) {
  EXPECT_EQ(ascii_lower("ÀBc"), "Àbc");
  EXPECT_EQ(unicode_lower("ÀBc"), "àbc");
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ignoring_ascii_case("À", "à"));
}

}  // namespace
}  // namespace corvanta
