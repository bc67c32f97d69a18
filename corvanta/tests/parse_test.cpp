/*
 * Tests the text parsers the services share: host names and IP addresses, email and phone parsing,
 * list splitting, yes/no text, the cached start-anchored regex and paragraph cleanup. Most are
 * table-driven, pairing input with the expected result, where an empty optional means the input is
 * refused. The regex test also installs a log sink to check that bad patterns are reported, and it
 * removes the sink before asserting.
 */
#include "parse.hpp"

#include <gtest/gtest.h>

#include "logging.hpp"
#include "regex.hpp"

namespace corvanta {
namespace {

using Text = std::optional<std::string>;

// A trailing dot is dropped and case is kept. A label may not start or end with a hyphen.
// Underscores, IPv4 and IPv6 each depend on their rule. An out-of-range IPv4 part, "a.1.com", an
// empty name and a 254-character name are all refused.
TEST(CheckHostName, AcceptsNamesAndAddressesPerRules) {
  struct Case {
    std::string host;
    HostRules rules;
    Text expected;
  };
  const HostRules all{};
  // Each rule set turns off exactly one of the three allowances, so each refusal case tests one
  // rule.
  const HostRules no_underscores{.ipv4 = true, .ipv6 = true, .underscores = false};
  const HostRules no_ipv4{.ipv4 = false, .ipv6 = true, .underscores = true};
  const HostRules no_ipv6{.ipv4 = true, .ipv6 = false, .underscores = true};
  const Case cases[] = {
      {"alpha.beta.", all, "alpha.beta"},
      {"Alpha.Beta", all, "Alpha.Beta"},
      {"a-.com", all, {}},
      {"-a.com", all, {}},
      {"a_b.com", all, "a_b.com"},
      {"a_b.com", no_underscores, {}},
      {"1.2.3.4", all, "1.2.3.4"},
      {"1.2.3.4", no_ipv4, {}},
      {"999.1.1.1", all, {}},
      {"[::1]", all, "[::1]"},
      {"[::1]", no_ipv6, {}},
      {"a.1.com", all, {}},
      {"", all, {}},
      {std::string(254, 'a'), all, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_host_name(c.host, c.rules), c.expected) << c.host;
}

// IPv6 comes back bracketed whether or not it was given with brackets. A lone or half bracket is
// refused, and with the first flag off an IPv4 address is refused.
TEST(CheckIpAddress, BracketsIpv6AndRefusesHalfBrackets) {
  EXPECT_EQ(check_ip_address("::1", true, true), "[::1]");
  EXPECT_EQ(check_ip_address("[fe80::1]", true, true), "[fe80::1]");
  EXPECT_EQ(check_ip_address("[::1", true, true), std::nullopt);
  EXPECT_EQ(check_ip_address("::1]", true, true), std::nullopt);
  EXPECT_EQ(check_ip_address("[", true, true), std::nullopt);
  EXPECT_EQ(check_ip_address("10.0.0.1", false, true), std::nullopt);
}

// The display name comes before the angle brackets and the label before the '+'. email drops the
// label while full_email keeps it. Without brackets the name is empty, and text with no address is
// refused.
TEST(ParseEmailAddress, SplitsNameLabelUserAndDomain) {
  const auto address = parse_email_address("Jane Doe <work+jane@example.com>");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->name, "Jane Doe");
  EXPECT_EQ(address->label, "work");
  EXPECT_EQ(address->userid, "jane");
  EXPECT_EQ(address->domain, "example.com");
  EXPECT_EQ(address->email, "jane@example.com");
  EXPECT_EQ(address->full_email, "work+jane@example.com");

  const auto plain = parse_email_address("root@localhost");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "");
  EXPECT_EQ(plain->email, "root@localhost");
  EXPECT_EQ(parse_email_address("no address here"), std::nullopt);
}

// Eleven digits split into country, area and a seven-digit line, and pretty re-formats them. Ten
// digits mean no country code. Nine digits, or leading words, are refused.
TEST(ParsePhoneNumber, SplitsDigitsAndPrettyPrints) {
  const auto full = parse_phone_number("+1 (555) 123-4567");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->country, "1");
  EXPECT_EQ(full->area, "555");
  EXPECT_EQ(full->line, "1234567");
  EXPECT_EQ(full->full, "15551234567");
  EXPECT_EQ(full->pretty, "+1 555-123-4567");

  const auto local = parse_phone_number("555 123 4567");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->country, "");
  EXPECT_EQ(local->pretty, "555-123-4567");
  EXPECT_EQ(parse_phone_number("555 123 456"), std::nullopt);
  EXPECT_EQ(parse_phone_number("call 5551234567"), std::nullopt);
}

// Blanks, commas, semicolons, brackets and the no-break space all separate items. Duplicates are
// kept, and input made only of separators gives no items.
TEST(SplitListItems, CutsAtBlanksAndPunctuation) {
  EXPECT_EQ(split_list_items(" a, b;;[c] d "), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(split_list_items("x\u00A0y,x"), (std::vector<std::string>{"x", "y", "x"}));
  EXPECT_TRUE(split_list_items(" ,; ").empty());
}

// Byte order puts uppercase "C" before lowercase letters and removes duplicates. A missing text
// gives an empty list, and split_sorted_list_all merges several texts into one sorted list.
TEST(SplitSortedList, SortsByBytesWithoutDuplicates) {
  EXPECT_EQ(split_sorted_list("b, a;b [C]"), (std::vector<std::string>{"C", "a", "b"}));
  EXPECT_TRUE(split_sorted_list(std::nullopt).empty());
  const std::vector<std::string> texts = {"z y", "y,x"};
  EXPECT_EQ(split_sorted_list_all(texts), (std::vector<std::string>{"x", "y", "z"}));
}

// Any text not recognised, including one with a leading blank or "fx", returns the given default,
// so the last loop checks both defaults.
TEST(ParseBoolText, ReadsFirstCharacters) {
  for (const char* yes : {"Yes", "ON", "true", "1", "enable", "always", "y", "t"}) {
    EXPECT_TRUE(parse_bool_text(yes, false)) << yes;
  }
  for (const char* no : {"No", "off", "false", "0", "disable", "never", "deny", "f", "n"}) {
    EXPECT_FALSE(parse_bool_text(no, true)) << no;
  }
  for (const char* other : {"maybe", "", " yes", "fx", "2"}) {
    EXPECT_TRUE(parse_bool_text(other, true)) << other;
    EXPECT_FALSE(parse_bool_text(other, false)) << other;
  }
}

// Matching is anchored at the start only and ignores case. On a match, the whole input is returned
// with outer blanks removed, not only the matched part. The same pattern yields the same cached
// object. A bad pattern is logged on every use, so two calls give two lines.
TEST(CachedRegex, AnchorsAtStartOnlyAndLogsBadPatterns) {
  EXPECT_EQ(cached_regex_is_match(" abc123 ", "\\s*[a-z]+"), "abc123");
  EXPECT_EQ(cached_regex_is_match("abc123", "[a-z]+"), "abc123");
  EXPECT_EQ(cached_regex_is_match("ABC", "[a-z]+"), "ABC");
  EXPECT_EQ(cached_regex_is_match("abc123", "[a-z]+$"), std::nullopt);
  EXPECT_EQ(cached_regex_is_match("1abc", "[a-z]+"), std::nullopt);
  EXPECT_EQ(cached_regex("[a-z]+"), cached_regex("[a-z]+"));

  std::vector<std::string> lines;
  // Captures lines by reference; the sink is removed before the assertions so it never outlives
  // the vector.
  set_log_sink([&](LogLevel, std::string_view target, std::string_view text) {
    lines.push_back(std::string(target) + " " + std::string(text));
  }, LogLevel::Error);
  EXPECT_EQ(cached_regex_is_match("x", "("), std::nullopt);
  EXPECT_EQ(cached_regex_is_match("x", "("), std::nullopt);
  set_log_sink({}, LogLevel::Error);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("corvanta::parse bad validate regex (: ")) << lines[0];
}

// CRLF counts as a line end and trailing blanks are trimmed. Runs of blank lines become one, and
// leading blank lines and the final newline are removed, but leading spaces inside a line are
// kept.
TEST(SplitParagraphs, CollapsesBlankRunsAndTrimsLineEnds) {
  EXPECT_EQ(split_paragraphs("a \r\nb\n\n\n c\n"), "a\nb\n\n c");
  EXPECT_EQ(split_paragraphs("\n\n a\n"), " a");
  EXPECT_EQ(split_paragraphs(""), "");
}

// Checks that the shared service patterns compile and accept typical input.
TEST(ServicePatterns, Compile) {
  EXPECT_TRUE(address_token_pattern().is_match("Jane <jane@example.com>, bob@example.org"));
  EXPECT_TRUE(phone_number_pattern().is_match("+1 555 123 4567"));
  EXPECT_TRUE(phone_list_start_pattern().is_match(", +4912"));
}

}  // namespace
}  // namespace corvanta
