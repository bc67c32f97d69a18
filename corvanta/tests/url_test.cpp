#include <corvanta/url.hpp>

#include <gtest/gtest.h>

#include "warnings.hpp"

namespace corvanta {
namespace {

using Text = std::optional<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(const ArgMap& map) { return {map.begin(), map.end()}; }

NotifyUrl must_parse(std::string_view text, bool verify_host = false) {
  auto url = parse_notify_url(text, verify_host);
  EXPECT_TRUE(url) << text;
  return url.value_or(NotifyUrl{});
}

TEST(ParseNotifyUrl, ReadsTheParts) {
  struct Case {
    const char* text;
    const char* schema;
    Text user, password;
    const char* host;
    std::optional<std::uint16_t> port;
    Text full_path, path, last_segment;
    const char* url;
  };
  const Case cases[] = {
      {"json://host", "json", {}, {}, "host", {}, {}, {}, {}, "json://host"},
      {"host/a/b", "unknown", {}, {}, "host", {}, "/a/b", "/a/", "b", "unknown://host/a/b"},
      // The host follows the last "@"; the password is all after the first ":".
      {"x://a@b@c/", "x", "a@b", {}, "c", {}, "/", "/", {}, "x://a@b@c/"},
      {"x://u:p:q@h", "x", "u", "p:q", "h", {}, {}, {}, {}, "x://u:p:q@h"},
      {"json://user:pa@127.0.0.1@hooks.example.invalid:8443/x", "json", "user", "pa@127.0.0.1", "hooks.example.invalid",
       8443, "/x", "/", "x", "json://user:pa@127.0.0.1@hooks.example.invalid:8443/x"},
      {"x://user:@h", "x", "user", "", "h", {}, {}, {}, {}, "x://user:@h"},
      {"x://@h", "x", "", {}, "h", {}, {}, {}, {}, "x://@h"},
      {"x://[::1]:80", "x", {}, {}, "[::1]", 80, {}, {}, {}, "x://[::1]:80"},
      {"x://h:abc", "x", {}, {}, "h:abc", {}, {}, {}, {}, "x://h:abc"},
      {"x://h:", "x", {}, {}, "h:", {}, {}, {}, {}, "x://h:"},
      {"x://h/path?k=/", "x", {}, {}, "h", {}, "/path/", "/path/", {}, "x://h/path/"},
      {"x://h/p#f", "x", {}, {}, "h", {}, "/p", "/", "p", "x://h/p"},
      {"  JSON://h/a%2Fb  ", "json", {}, {}, "h", {}, "/a/b", "/a/", "b", "json://h/a/b"},
  };
  for (const auto& c : cases) {
    const NotifyUrl url = must_parse(c.text);
    EXPECT_EQ(url.schema, c.schema) << c.text;
    EXPECT_EQ(url.user, c.user) << c.text;
    EXPECT_EQ(url.password, c.password) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.full_path, c.full_path) << c.text;
    EXPECT_EQ(url.path, c.path) << c.text;
    EXPECT_EQ(url.last_segment, c.last_segment) << c.text;
    EXPECT_EQ(url.url, c.url) << c.text;
    EXPECT_EQ(url.raw, c.text) << c.text;
  }
}

TEST(ParseNotifyUrl, SortsQueryArgumentsIntoTheirMaps) {
  const NotifyUrl url = must_parse("json://u@h:8080/x/?Name=A+B&+X-Tag=v%20w&-p=1&:f=2");
  EXPECT_EQ(url.user, "u");
  EXPECT_EQ(url.password, std::nullopt);
  EXPECT_EQ(url.port, 8080);
  EXPECT_EQ(url.full_path, "/x/");
  EXPECT_EQ(url.last_segment, std::nullopt);
  EXPECT_EQ(url.url, "json://u@h:8080/x/");
  EXPECT_EQ(pairs_of(url.args), (Pairs{{"name", "A+B"}, {"+x-tag", "v w"}, {"-p", "1"}, {":f", "2"}}));
  EXPECT_EQ(pairs_of(url.plus_args), (Pairs{{"X-Tag", "v w"}}));
  EXPECT_EQ(pairs_of(url.minus_args), (Pairs{{"p", "1"}}));
  EXPECT_EQ(pairs_of(url.colon_args), (Pairs{{"f", "2"}}));

  EXPECT_EQ(pairs_of(must_parse("x://h?a=1&a=2&b").args), (Pairs{{"a", "2"}, {"b", ""}}));
  EXPECT_EQ(pairs_of(must_parse("x://h?a=1&").args), (Pairs{{"a", "1"}, {"", ""}}));
  EXPECT_EQ(pairs_of(must_parse("x://h?a=1#b").args), (Pairs{{"a", "1#b"}}));
  EXPECT_EQ(pairs_of(must_parse("x://h?a+b=1;c=%41").args), (Pairs{{"a b", "1"}, {"c", "A"}}));
}

TEST(ArgMap, KeepsFirstPositionsAndLastValues) {
  ArgMap map;
  for (int i = 0; i < 1000; ++i) map.insert("k" + std::to_string(i % 300), std::to_string(i));
  ASSERT_EQ(map.size(), 300U);
  EXPECT_EQ(map.entries().front(), (ArgMap::Entry{"k0", "900"}));
  EXPECT_EQ(map.entries().back(), (ArgMap::Entry{"k299", "899"}));
  EXPECT_EQ(*map.find("k150"), "750");
  EXPECT_EQ(map.find("k300"), nullptr);
  ArgMap same;
  for (int i = 0; i < 300; ++i) same.insert("k" + std::to_string(i), std::to_string(i < 100 ? 900 + i : 600 + i));
  EXPECT_EQ(map, same);
}

TEST(ParseNotifyUrl, HostCheckRefusesBadHostsAndPorts) {
  EXPECT_FALSE(parse_notify_url("x://h:abc", true));
  EXPECT_FALSE(parse_notify_url("x://h:", true));
  EXPECT_FALSE(parse_notify_url("x://", true));
  EXPECT_FALSE(parse_notify_url("x://bad host", true));
  EXPECT_FALSE(parse_notify_url("x://h?a=1\nmore", false));
  const NotifyUrl dotted = must_parse("x://alpha.beta.:80", true);
  EXPECT_EQ(dotted.host, "alpha.beta");
  for (bool verify : {false, true}) {
    const NotifyUrl far = must_parse("x://h:99999", verify);
    EXPECT_EQ(far.port, std::nullopt);
    EXPECT_EQ(far.port_text, "99999");
    EXPECT_EQ(far.url, "x://h:99999");
  }
}

TEST(NormaliseUrlPath, CollapsesSeparatorsAndReencodes) {
  struct Case {
    const char* path;
    const char* url;
    bool keep_encoded_slash;
    const char* expected;
  };
  const Case cases[] = {
      {"/a//b\\\\\\c", "x://h/a//b\\\\\\c", false, "/a/b%5Cc"},
      {"/a;x/b;y", "x://h/a;x/b;y", false, "/a%3Bx/b"},
      {"/a%2Fb", "x://h/a%2Fb", false, "/a/b"},
      {"/a%2Fb", "x://h/a%2Fb", true, "/a%2Fb"},
      {"/100%", "x://h/100%", false, "/100%25"},
      {"/a b/ü", "x://h/a b/ü", false, "/a%20b/%C3%BC"},
      {"/p?q", "x://h/p?q=/", false, "/p/"},
      {"", "x://h/", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalise_url_path(c.path, c.url, c.keep_encoded_slash), c.expected) << c.path;
  }
}

TEST(PercentCoding, EncodesBytesAndDecodesLeniently) {
  std::string out;
  percent_encode_into(out, "a b&ü", "", true);
  EXPECT_EQ(out, "a+b%26%C3%BC");
  out.clear();
  percent_encode_into(out, "a b/:", "/", false);
  EXPECT_EQ(out, "a%20b/%3A");
  EXPECT_EQ(percent_decode("%41%zz%4+%"), "A%zz%4+%");
  EXPECT_EQ(percent_decode("%FF"), "\uFFFD");
}

TEST(SplitUrlPath, DecodesEntries) {
  EXPECT_EQ(split_url_path("//a,,b/%23c"), (std::vector<std::string>{"a", "b", "#c"}));
  EXPECT_EQ(split_url_path("/x\\y z"), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(split_url_path("///").empty());
}

TEST(WebhookEndpointUrl, KeepsEscapedSlashes) {
  auto url = parse_common_url_options("jsons://ex%2Dample.com:8443/hook%2Fa/b?x=1", false);
  ASSERT_TRUE(url);
  EXPECT_EQ(webhook_endpoint_url(*url), "https://ex-ample.com:8443/hook%2Fa/b");
  url = parse_common_url_options("json://h", false);
  ASSERT_TRUE(url);
  EXPECT_EQ(webhook_endpoint_url(*url), "http://h");
}

TEST(CommonUrlOptions, ReadsEachOption) {
  struct Case {
    const char* label;
    const char* text;
    std::function<void(const NotifyUrl&)> check;
  };
  const Case cases[] = {
      {"verify and redirect off", "json://h?verify=no&redirect=off",
       [](const NotifyUrl& u) { EXPECT_FALSE(u.verify); EXPECT_FALSE(u.redirect); }},
      {"unknown word keeps verify", "json://h?verify=maybe", [](const NotifyUrl& u) { EXPECT_TRUE(u.verify); }},
      {"key case and blanks", "json://h?%20Verify%20=No", [](const NotifyUrl& u) { EXPECT_FALSE(u.verify); }},
      {"pass wins over password", "json://h?password=a&pass=b",
       [](const NotifyUrl& u) { EXPECT_EQ(u.password, "b"); }},
      {"user recovers the password", "json://secret@h?user=admin",
       [](const NotifyUrl& u) { EXPECT_EQ(u.user, "admin"); EXPECT_EQ(u.password, "secret"); }},
      {"user without user part", "json://h?user=admin",
       [](const NotifyUrl& u) { EXPECT_EQ(u.user, "admin"); EXPECT_EQ(u.password, std::nullopt); }},
      {"user keeps a written password", "json://u:p@h?user=admin",
       [](const NotifyUrl& u) { EXPECT_EQ(u.user, "admin"); EXPECT_EQ(u.password, "p"); }},
      {"bad port removes the URL's", "json://h:8080?port=abc", [](const NotifyUrl& u) { EXPECT_EQ(u.port, std::nullopt); }},
      {"plus port", "json://h?port=+443", [](const NotifyUrl& u) { EXPECT_EQ(u.port, 443); }},
      {"port out of range", "json://h?port=70000", [](const NotifyUrl& u) { EXPECT_EQ(u.port, std::nullopt); }},
      {"format", "json://h?format=HTML", [](const NotifyUrl& u) { EXPECT_EQ(u.format, BodyFormat::Html); }},
      {"overflow", "json://h?overflow=Split", [](const NotifyUrl& u) { EXPECT_EQ(u.overflow, OverflowMode::Split); }},
      {"empty retry ignored", "json://h?retry=", [](const NotifyUrl& u) { EXPECT_EQ(u.retry, std::nullopt); }},
      {"retry", "json://h?retry=3", [](const NotifyUrl& u) { EXPECT_EQ(u.retry, 3u); }},
      {"negative retry", "json://h?retry=-1", [](const NotifyUrl& u) { EXPECT_EQ(u.retry, std::nullopt); }},
      {"wait", "json://h?wait=1.5", [](const NotifyUrl& u) { EXPECT_EQ(u.wait, 1.5); }},
      {"bad wait", "json://h?wait=abc", [](const NotifyUrl& u) { EXPECT_EQ(u.wait, std::nullopt); }},
      {"timeouts", "json://h?cto=2.5&rto=+1e1", [](const NotifyUrl& u) { EXPECT_EQ(u.cto, 2.5); EXPECT_EQ(u.rto, 10.0); }},
      {"empty timeout", "json://h?cto=", [](const NotifyUrl& u) { EXPECT_EQ(u.cto, std::nullopt); }},
      {"optional yes", "json://h?optional=yes", [](const NotifyUrl& u) { EXPECT_EQ(u.optional, true); }},
      {"optional maybe", "json://h?optional=maybe", [](const NotifyUrl& u) { EXPECT_EQ(u.optional, false); }},
      {"optional absent", "json://h", [](const NotifyUrl& u) { EXPECT_EQ(u.optional, std::nullopt); }},
      {"tz as written", "json://h?tz=Europe/Rome", [](const NotifyUrl& u) { EXPECT_EQ(u.time_zone, "Europe/Rome"); }},
      {"secure scheme", "jsons://h", [](const NotifyUrl& u) { EXPECT_TRUE(u.secure); }},
      {"plain scheme", "json://h", [](const NotifyUrl& u) { EXPECT_FALSE(u.secure); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto url = parse_common_url_options(c.text, false);
    ASSERT_TRUE(url);
    c.check(*url);
  }
}

TEST(CommonUrlOptions, WarnsOfUnusableFormatAndOverflow) {
  auto collector = std::make_shared<WarningCollector>();
  {
    WarningScope scope(collector);
    const auto url = parse_common_url_options("json://h?format=RTF&overflow=wrap", false);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->format, std::nullopt);
    EXPECT_EQ(url->overflow, std::nullopt);
  }
  EXPECT_EQ(collector->take(), (std::vector<std::string>{"Unsupported format specified RTF",
                                                          "Unsupported overflow mode specified wrap"}));
}

TEST(BodyFormatAndOverflowWords, AreTrimmedAndCaseBlind) {
  EXPECT_EQ(parse_body_format(" Markdown "), BodyFormat::Markdown);
  EXPECT_EQ(parse_body_format("md"), std::nullopt);
  EXPECT_EQ(parse_overflow_mode("TRUNCATE"), OverflowMode::Truncate);
  EXPECT_EQ(parse_overflow_mode(""), std::nullopt);
}

}  // namespace
}  // namespace corvanta
