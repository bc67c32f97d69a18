/*
 * Checks the JSON reader and writer. parse_json reads exactly one value and refuses trailing text
 * unless it is allowed, ill-formed UTF-8, and nesting past json_depth_limit. parse_json_prefix
 * reports where the first complete value ends. Repeated keys either resolve to the later value, or
 * are kept so that member refuses them only when that key is looked up. write_json emits compact
 * text and replaces invalid UTF-8 with U+FFFD.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"

namespace quarrytide {
namespace {

// Builds depth opening brackets followed by as many closing ones, so depth 3 gives "[[[]]]", a
// value nested exactly depth levels.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, ReadsOneValueAndRefusesWhatIsNotJson) {
  struct Case { const char* label; std::string text; Trailing trailing; bool reads; };
  const Case cases[] = {
      {"object", R"({"a":[1,2.5,"x",null,true]})", Trailing::Refused, true},
      {"blanks around", " \n[1]\n ", Trailing::Refused, true},
      {"words after", "[1] words", Trailing::Refused, false},
      {"words after, allowed", "[1] words", Trailing::Allowed, true},
      {"not JSON", "nothing", Trailing::Refused, false},
      {"string not UTF-8", "[\"\xff\"]", Trailing::Refused, false},
      {"as deep as allowed", nested_arrays(json_depth_limit), Trailing::Refused, true},
  };
  // Only whether a value came back is compared; repeated keys are refused in every case, so only
  // trailing text, encoding and depth vary between rows.
  for (const auto& c : cases) EXPECT_EQ(parse_json(c.text, RepeatedKeys::Refused, c.trailing).has_value(), c.reads) << c.label;
}

TEST(Json, NestingBeyondTheLimitIsRefusedWithoutExhaustingTheStack) {
  // Both one level past the limit and a million levels must fail with TooDeep; a reader that
  // recursed without stopping at the limit would crash on the second instead of returning an
  // error.
  for (std::size_t depth : {json_depth_limit + 1, std::size_t{1'000'000}}) {
    auto value = parse_json(nested_arrays(depth), RepeatedKeys::LaterWins);
    ASSERT_FALSE(value) << depth;
    EXPECT_EQ(value.error().kind, JsonError::Kind::TooDeep);
  }
  std::size_t end = 0;
  // The prefix reader applies the same depth limit, even though a well-formed "[]" follows the
  // over-deep value.
  EXPECT_FALSE(parse_json_prefix(nested_arrays(json_depth_limit + 1) + "[]", end));
}

TEST(Json, ARepeatedKeyKeepsTheLaterValueOrIsRefusedOnlyWhereItIsRead) {
  const std::string text = R"({"a":1,"a":2,"b":{"c":1,"c":{"d":[1]}},"e":"x"})";
  auto later = parse_json(text, RepeatedKeys::LaterWins);
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["a"], 2);
  EXPECT_EQ((*later)["b"]["c"], Json::parse(R"({"d":[1]})"));
  // With Refused the parse itself still succeeds and keeps both entries of "a"; the duplicate only
  // surfaces when member is asked for that key.
  auto value = parse_json(text, RepeatedKeys::Refused);
  ASSERT_TRUE(value);
  auto a = member(*value, "a");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "duplicate field `a`");
  ASSERT_TRUE(member(*value, "b"));
  // The nested repeated "c" is refused in the same way when it is reached through "b", while the
  // untouched "e" still reads normally.
  EXPECT_FALSE(member(**member(*value, "b"), "c"));
  EXPECT_EQ(**member(*value, "e"), "x");
  // A missing key is not an error: member succeeds and yields a null pointer.
  EXPECT_EQ(*member(*value, "z"), nullptr);
}

TEST(Json, PrefixEndsWhereItsBracketsClose) {
  std::size_t end = 0;
  auto value = parse_json_prefix(R"({"a":"]}"}[2])", end);
  ASSERT_TRUE(value);
  // The "]}" inside the string closes nothing; the object {"a":"]}"} is ten bytes long, so end is
  // 10 and the following [2] is left unread.
  EXPECT_EQ(end, 10u);
  // A bare number, an unclosed array, a trailing comma and a raw newline inside a string are each
  // refused as a prefix.
  for (const char* bad : {"1", "[1", "{\"a\":1,}", "[\"\n\"]"}) EXPECT_FALSE(parse_json_prefix(bad, end)) << bad;
}

TEST(Json, WritesCompactlyAndRepairsTextThatIsNotUtf8) {
  struct Case { const char* label; std::string text; std::string written; };
  // A three-byte sequence cut short becomes one replacement character, while each byte of the
  // two-byte "\xc0\xaf" and of the three-byte surrogate encoding is replaced on its own.
  const Case cases[] = {
      {"valid", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"stray byte", "a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"cut sequence is one part", "a\xe2\x82" "b", "\"a\xef\xbf\xbd" "b\""},
      {"two bad bytes", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"quote and control", "\"\n", R"("\"\n")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_json(Json(c.text)), c.written) << c.label;
    // holds_ill_formed_text must be true exactly when the written form needed a replacement
    // character, and it is checked here through an array wrapper.
    EXPECT_EQ(holds_ill_formed_text(Json::array({c.text})), c.written.find("\xef\xbf\xbd") != std::string::npos)
        << c.label;
  }
  Json keyed = Json::object();
  keyed["k\xff"] = 1;
  keyed["b"] = 2;
  // An object's keys are written in sorted order, "b" before the repaired key, and a key is
  // repaired just as a value is.
  EXPECT_EQ(write_json(keyed), "{\"b\":2,\"k\xef\xbf\xbd\":1}");
  OrderedJson ordered = OrderedJson::object();
  ordered["z"] = 1;
  ordered["a"] = OrderedJson::array({"\xff"});
  // OrderedJson keeps insertion order, so "z" stays ahead of "a", and strings nested in its arrays
  // are repaired too.
  EXPECT_EQ(write_json(ordered), "{\"z\":1,\"a\":[\"\xef\xbf\xbd\"]}");
}

}  // namespace
}  // namespace quarrytide
