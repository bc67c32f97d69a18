#include <corvanta/http1/url.hpp>

#include <gtest/gtest.h>

namespace corvanta {
namespace {

struct ReadCase {
  const char* text;
  const char* host;
  std::uint16_t port;
  const char* path_and_query;
  bool https;
};

TEST(ParseAbsoluteUrl, ReadsHostPortAndPath) {
  const ReadCase cases[] = {
      {"HTTPS://Ab.CD", "ab.cd", 443, "/", true},
      {"http://h:/x", "h", 80, "/x", false},
      {"http://h:+81", "h", 81, "/", false},
      {"http://[::1]:8080/a", "::1", 8080, "/a", false},
      {"http://host/a/./b/../c?x=1 2#frag", "host", 80, "/a/c?x=1%202", false},
      {"http://host/a\\b?c\\d", "host", 80, "/a/b?c\\d", false},
      {"http://host/../../x/", "host", 80, "/x/", false},
      {"http://host/a//b/.", "host", 80, "/a//b", false},
      {"http://host?q", "host", 80, "/?q", false},
      {"http://host/%41<\"\xC3\xA9>`{}", "host", 80, "/%41%3C%22%C3%A9%3E%60%7B%7D", false},
      {"http://b\xC3\xBC" "cher.h/", "xn--bcher-kva.h", 80, "/", false},
      {"http://B\xC3\x9C" "CHER.h/", "xn--bcher-kva.h", 80, "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = parse_absolute_url(c.text);
    ASSERT_TRUE(url.has_value()) << to_text(url.error());
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path_and_query, c.path_and_query);
    EXPECT_EQ(url->https, c.https);
  }
}

TEST(ParseAbsoluteUrl, RefusesWithItsReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://host/", "unsupported scheme ftp"},
      {"host/path", "not an absolute URL"},
      {"http://h:65536/", "invalid port 65536"},
      {"http://h:8x/", "invalid port 8x"},
      {"http://[::1/", "unterminated IPv6 address"},
      {"http://::1/", "invalid host :"},
      {"http://host\\a", "invalid host host\\a"},
      {"http://ho st/", "invalid host ho st"},
      {"http://ho%41/", "invalid host ho%41"},
      {"http:///x", "no host"},
      {"http://u@:80/", "no host"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    const auto url = parse_absolute_url(text);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(to_text(url.error()), reason);
  }
}

TEST(ParseAbsoluteUrl, DecodesCredentials) {
  const auto url = parse_absolute_url("http://u:p%3Aw@h/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->credentials, (UrlCredentials{"u", "p:w"}));
  const auto no_password = parse_absolute_url("http://us%er@a@h/");
  ASSERT_TRUE(no_password.has_value());
  EXPECT_EQ(no_password->host, "h");
  EXPECT_EQ(no_password->credentials, (UrlCredentials{"us%er@a", ""}));
  EXPECT_FALSE(parse_absolute_url("http://h/")->credentials.has_value());
}

TEST(UrlAuthority, BracketsIpv6AndDropsDefaultPort) {
  EXPECT_EQ(url_authority(*parse_absolute_url("http://[::1]:8080/a")), "[::1]:8080");
  EXPECT_EQ(url_authority(*parse_absolute_url("https://h:443/")), "h");
  EXPECT_EQ(url_authority(*parse_absolute_url("https://h:80/")), "h:80");
}

TEST(ResolveUrlReference, ResolvesEachReferenceForm) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://h/a/b/c", "../d", "http://h/a/d"},
      {"http://h/p?x", "?q", "http://h/p?q"},
      {"https://h/p", "//other/x", "https://other/x"},
      {"http://h/p?x", "", "http://h/p?x"},
      {"http://h/p?x", "#f", "http://h/p?x"},
      {"http://h:81/a/b", "/c", "http://h:81/c"},
      {"http://h/a/b", "  c  ", "http://h/a/c"},
      {"http://h/a/b", "HTTPS://x/y", "https://x/y"},
  };
  for (const auto& [current, reference, expected] : cases) {
    SCOPED_TRACE(reference);
    const auto resolved = resolve_url_reference(*parse_absolute_url(current), reference);
    ASSERT_TRUE(resolved.has_value()) << to_text(resolved.error());
    EXPECT_EQ(*resolved, *parse_absolute_url(expected));
  }
  const auto ftp = resolve_url_reference(*parse_absolute_url("http://h/"), "ftp://x/");
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(to_text(ftp.error()), "unsupported scheme ftp");
}

TEST(RefererForRedirect, OnlyWithinTheSameOrigin) {
  const auto referer = [](const char* from, const char* to) {
    return referer_for_redirect(*parse_absolute_url(from), *parse_absolute_url(to));
  };
  EXPECT_EQ(referer("https://u:p@a/x?y#f", "https://a/z"), "https://a/x?y");
  // A webhook's path holds its secret: another origin never sees it.
  EXPECT_EQ(referer("https://a/x?y", "https://b/"), std::nullopt);
  EXPECT_EQ(referer("https://a/", "http://a/"), std::nullopt);
  EXPECT_EQ(referer("http://a/", "http://a:8080/"), std::nullopt);
}

}  // namespace
}  // namespace corvanta
