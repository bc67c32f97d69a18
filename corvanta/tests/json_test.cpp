#include "json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "text.hpp"

namespace corvanta {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJsonDocument, ReadsValuesUpToTheDepthLimit) {
  EXPECT_EQ(parse_json_document(R"({"a":[1,{"b":null}],"a":2})"), nlohmann::json::parse(R"({"a":2})"));
  EXPECT_EQ(parse_json_document("\"x\""), nlohmann::json("x"));
  EXPECT_TRUE(parse_json_document(nested_arrays(max_json_depth)));
  EXPECT_FALSE(parse_json_document(nested_arrays(max_json_depth + 1)));
  EXPECT_FALSE(parse_json_document("{\"a\":" + nested_arrays(max_json_depth) + "}"));
  // A document far deeper than any stack would bear is refused without harm.
  EXPECT_FALSE(parse_json_document(nested_arrays(100'000)));
  for (const char* bad : {"", "{", "[1,]", "{} {}", "\"\xFF\"", "nul"}) EXPECT_FALSE(parse_json_document(bad)) << bad;
  // A reply is read whole: a NUL byte does not end it early, wherever it stands.
  using namespace std::string_literals;
  for (const std::string& nul : {"{\"ok\":false}\0{\"ok\":true}"s, "{\"ok\":true}\0"s, "\"a\0b\""s}) {
    EXPECT_FALSE(parse_json_document(nul)) << nul.size();
  }
}

TEST(ReadJsonMembers, KeepsOnlyTheNamedMembersOfAnObjectAndRefusesWhatTheDocumentReaderRefuses) {
  using nlohmann::json;
  const std::string reply =
      R"({"ok":false,"parameters":{"retry_after":3,"list":[1,{"a":[2]}]},"skip":[{"id":1}],"error":"x","error":"late"})";
  EXPECT_EQ(read_json_members(reply, {"parameters", "error", "absent"}),
            json::parse(R"({"parameters":{"retry_after":3,"list":[1,{"a":[2]}]},"error":"late"})"));
  EXPECT_EQ(read_json_members(R"({"ok":true})", {}), json::object());
  // Only top-level members count; a document that is no object reads as null.
  EXPECT_EQ(read_json_members(R"({"a":{"error":1}})", {"error"}), json::object());
  EXPECT_EQ(read_json_members(R"([{"error":1}])", {"error"}), json());
  EXPECT_EQ(read_json_members("3", {"error"}), json());
  using namespace std::string_literals;
  for (const std::string& bad : {"{\"error\":1"s, "{\"error\":1} x"s, "{\"error\":1}\0"s, "{\"a\":"s + nested_arrays(max_json_depth) + "}"}) {
    EXPECT_FALSE(read_json_members(bad, {"error"})) << bad;
  }
}

TEST(ParseJsonDocument, ReadsAReplyAsLargeAsTheBodyLimitAndCountsOnlyRealBrackets) {
  // 16 MiB of small objects: read whole (a depth check that rescans the array at each object's
  // end would take hours here).
  std::string many = "[";
  std::size_t count = 0;
  while (many.size() < (std::size_t{16} << 20)) {
    many += "{\"id\":12345,\"text\":\"the nightly backup of /home finished\"},";
    ++count;
  }
  many.back() = ']';
  const auto read = parse_json_document(many);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), count);
  // Past the limit after a long flat stretch, the document is refused all the same.
  EXPECT_FALSE(parse_json_document("[" + many + "," + nested_arrays(max_json_depth) + "]"));
  // Brackets inside strings, escaped quotation marks among them, open nothing.
  const std::string quoted_brackets = "\"\\\"" + std::string(max_json_depth + 10, '[') + "\"";
  EXPECT_TRUE(parse_json_document("[" + quoted_brackets + "," + nested_arrays(max_json_depth - 1) + "]"));
}

TEST(JsonWriting, EscapesAndRepairsInvalidUtf8LikeTheTextModule) {
  const std::string_view texts[] = {"plain", "a\"b\\c\n\t\x01", "a\xE2\x82" "b", "\xED\xA0\x80", "\xE0\x80" "a", "\xFF"};
  for (const std::string_view text : texts) {
    const std::string quoted = json_quoted(text);
    EXPECT_EQ(quoted, "\"" + json_string_content(text) + "\"") << text;
    EXPECT_EQ(json_quoted_length(text), quoted.size()) << text;
    // What was written reads back as the text repaired by the one UTF-8 module.
    const auto read = parse_json_document(quoted);
    ASSERT_TRUE(read) << quoted;
    EXPECT_EQ(read->get<std::string>(), decode_utf8_lossy(text)) << text;
  }
  EXPECT_EQ(json_string_content("say \"hi\"\n\x01"), "say \\\"hi\\\"\\n\\u0001");
  EXPECT_EQ(json_compact(nlohmann::json{{"k", "v\xC3"}, {"n", 1}}), "{\"k\":\"v\xEF\xBF\xBD\",\"n\":1}");
}

}  // namespace
}  // namespace corvanta
