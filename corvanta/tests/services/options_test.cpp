/*
 * Unit tests for the helpers that services use to read URL options and shared state. They cover
 * option lookup through a service descriptor's alternative names and defaults, the flag and
 * integer readers, the per-delivery progress store, JSON truthiness and text, and the MD5 and
 * SHA-256 digests. Test URLs come from url_of, which parses only the common options and
 * dereferences the result, so every test URL must parse.
 */
#include "services/options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "crypto.hpp"
#include <corvanta/service.hpp>
#include "services/json_value.hpp"
#include "services/progress.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>

namespace corvanta {
namespace {

NotifyUrl url_of(std::string_view text) { return *parse_common_url_options(text, false); }

TEST(DescriptorOptionLookup, TriesFurtherNamesAndFallsBackToDefaults) {
  const ServiceDescriptor& discord = *find_builtin_service("discord");
  // For discord, href can be read from a url value when href itself is absent; when both are
  // given, href wins.
  EXPECT_EQ(descriptor_option_lookup(discord, url_of("discord://i/t?url=a"), "href"), "a");
  EXPECT_EQ(descriptor_option_lookup(discord, url_of("discord://i/t?url=a&href=b"), "href"), "b");
  const ServiceDescriptor& slack = *find_builtin_service("slack");
  EXPECT_EQ(descriptor_option_lookup(slack, url_of("slack://a/b/c"), "footer"), "yes");
  // An empty value falls back to the descriptor's default, just as a missing one does.
  EXPECT_EQ(descriptor_option_lookup(slack, url_of("slack://a/b/c?footer="), "footer"), "yes");
  EXPECT_EQ(descriptor_option_lookup(slack, url_of("slack://a/b/c"), "nothing"), "");
  // Option values are percent-decoded twice: %2541 becomes %41 and then A.
  EXPECT_EQ(descriptor_option_lookup(slack, url_of("slack://a/b/c?mode=%2541"), "mode"), "A");
  // find_query_value applies no default and tells an empty value (empty string) apart from a
  // missing key (nullopt).
  EXPECT_EQ(find_query_value(slack, url_of("slack://a/b/c?mode="), "mode"), "");
  EXPECT_EQ(find_query_value(slack, url_of("slack://a/b/c"), "mode"), std::nullopt);
}

TEST(OptionReaders, ReadFlagsAndIntegers) {
  const ServiceDescriptor& slack = *find_builtin_service("slack");
  EXPECT_TRUE(option_flag(slack, url_of("slack://a/b/c"), "footer"));
  // option_flag reads an unrecognised word as false, while option_flag_or_default keeps the
  // default for it.
  EXPECT_FALSE(option_flag(slack, url_of("slack://a/b/c?footer=maybe"), "footer"));
  EXPECT_TRUE(option_flag_or_default(slack, url_of("slack://a/b/c?footer=maybe"), "footer"));
  EXPECT_FALSE(option_flag_or_default(slack, url_of("slack://a/b/c?footer=no"), "footer"));
  EXPECT_FALSE(option_flag(slack, url_of("slack://a/b/c"), "unknown"));
  const ServiceDescriptor& pushover = *find_builtin_service("pover");
  // Expire defaults to 3600, accepts a leading + and falls back to the default for text that is
  // not a number; an option with no integer default reads as 0.
  EXPECT_EQ(option_integer(pushover, url_of("pover://u@t"), "expire"), 3600);
  EXPECT_EQ(option_integer(pushover, url_of("pover://u@t?expire=+60"), "expire"), 60);
  EXPECT_EQ(option_integer(pushover, url_of("pover://u@t?expire=soon"), "expire"), 3600);
  EXPECT_EQ(option_integer(pushover, url_of("pover://u@t"), "sound"), 0);
  // Surrounding spaces are trimmed; text beyond the integer range and fractions give nullopt.
  EXPECT_EQ(parse_int_option(" -12 "), -12);
  EXPECT_EQ(parse_int_option("99999999999999999999"), std::nullopt);
  EXPECT_EQ(parse_int_option("1.5"), std::nullopt);
}

TEST(DeliveryProgress, KeepsMarksAndValuesApart) {
  DeliveryProgress progress;
  EXPECT_FALSE(delivery_progress_lookup(&progress, "message:1"));
  // record stores a value without marking the key, so lookup stays false until mark is called; a
  // later record overwrites the value.
  delivery_progress_record(&progress, "message:1", "id-1");
  EXPECT_FALSE(delivery_progress_lookup(&progress, "message:1"));
  delivery_progress_mark(&progress, "message:1");
  EXPECT_TRUE(delivery_progress_lookup(&progress, "message:1"));
  delivery_progress_record(&progress, "message:1", "id-2");
  EXPECT_EQ(delivery_progress_value(&progress, "message:1"), nlohmann::json("id-2"));
  // A null progress pointer reads as empty and ignores writes.
  EXPECT_FALSE(delivery_progress_lookup(nullptr, "message:1"));
  delivery_progress_record(nullptr, "x", 1);
  EXPECT_EQ(delivery_progress_value(nullptr, "x"), std::nullopt);
}

TEST(JsonTruthy, FollowsEachType) {
  using nlohmann::json;
  // Null, zero, empty strings, empty containers and false are falsy.
  for (const json& no : {json(nullptr), json(0), json(0.0), json(""), json::array(), json::object(), json(false)}) {
    EXPECT_FALSE(json_truthy(no)) << no.dump();
  }
  // A non-empty string counts as truthy even when it is "0", and so do NaN and unsigned numbers.
  for (const json& yes : {json(-1), json("0"), json::array({1}), json(std::nan("")), json(true), json(7u)}) {
    EXPECT_TRUE(json_truthy(yes)) << yes.dump();
  }
  // Strings come out unquoted, null comes out empty, and any other value is dumped as compact
  // JSON.
  EXPECT_EQ(json_value_text(json("a\"b")), "a\"b");
  EXPECT_EQ(json_value_text(json(nullptr)), "");
  EXPECT_EQ(json_value_text(json::parse(R"({"a":[1,true]})")), R"({"a":[1,true]})");
}

TEST(Digests, MatchPublishedValues) {
  EXPECT_EQ(hex_encode(md5_digest("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex_encode(md5_digest("The quick brown fox jumps over the lazy dog")), "9e107d9d372bb6826bd81d3542a419d6");
  // 64 bytes fill exactly one block, so the digest's padding spills into a second block.
  EXPECT_EQ(hex_encode(md5_digest(std::string(64, 'a'))), "014842d480b571495a4a0363793f7367");
  EXPECT_EQ(hex_encode(sha256_digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace corvanta
