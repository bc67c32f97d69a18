#include <corvanta/net/proxy.hpp>

#include <gtest/gtest.h>

#include <map>

#include "support/fake_env.hpp"

namespace corvanta {
namespace {

testing::FakeEnv fake_env(std::map<std::string, std::string, std::less<>> variables) {
  testing::FakeEnv env;
  env.variables = std::move(variables);
  return env;
}

ProxySettings with_no_proxy(const char* no_proxy) {
  return ProxySettings{parse_no_proxy(no_proxy), ProxyEndpoint{"p", 3128, false, {}}, ProxyEndpoint{"p", 3128, false, {}}};
}

TEST(ProxyForUrl, NoProxyRules) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {".b.c", "http://a.b.c/", true},     {".b.c", "http://b.c/", true},      {".b.c", "http://xb.c/", false},
      {"*.b.c", "http://a.b.c/", true},    {"*.b.c", "http://b.c/", true},     {"*.b.c", "http://xb.c/", false},
      {"10.0.0.0/8", "http://10.1.2.3/", true},  {"10.0.0.0/8", "http://11.1.2.3/", false},
      {"10.0.0.0/+8", "http://10.1.2.3/", true}, {"10.1.2.3/99", "http://10.1.2.3/", true},
      {"[::1]", "http://[::1]/", true},    {"::1", "http://[::1]/", true},     {"::1", "http://127.0.0.1/", false},
      {"[fe80::]/10", "http://[fe80::1]/", true}, {"fe80::/10", "http://10.0.0.1/", false},
      {"127.0.0.1", "http://127.0.0.1:8080/", true}, {"h:8080", "http://h:8080/", false},
      {"*", "https://anything/", true},    {"B.C", "http://a.b.c/", true},     {"b.c", "http://h/", false},
  };
  for (const auto& [entry, url, direct] : cases) {
    SCOPED_TRACE(std::string(entry) + " " + url);
    EXPECT_EQ(proxy_for_url(with_no_proxy(entry), *parse_absolute_url(url)).has_value(), !direct);
  }
}

TEST(ProxyForUrl, EverySpellingOfALoopbackHostGoesDirect) {
  const char* hosts[] = {"localhost", "localhost.", "LOCALHOST", "127.0.0.1", "127.1", "127.0.1",
                         "2130706433", "0x7f000001", "0x7F.1", "0177.0.0.1", "127.0.0.1."};
  for (const char* no_proxy : {"localhost,127.0.0.1", "localhost,127.0.0.0/8", "localhost.,0x7f.0.0.1"}) {
    for (const char* host : hosts) {
      SCOPED_TRACE(std::string(no_proxy) + " " + host);
      const auto url = parse_absolute_url(std::string("http://") + host + ":8080/");
      ASSERT_TRUE(url);
      EXPECT_FALSE(proxy_for_url(with_no_proxy(no_proxy), *url).has_value());
    }
  }
  // Names that only look numeric, and other addresses, still use the proxy.
  for (const char* host : {"127.0.0.2.example", "0x7f000002", "128.1", "deadbeef"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(proxy_for_url(with_no_proxy("localhost,127.0.0.1"), *parse_absolute_url(std::string("http://") + host + "/")));
  }
}

TEST(ProxyForUrl, EntriesInOtherScriptsMatchTheirPunycodeHosts) {
  for (const char* entry : {"bücher.example", "BÜCHER.example", ".bücher.example"}) {
    SCOPED_TRACE(entry);
    EXPECT_FALSE(proxy_for_url(with_no_proxy(entry), *parse_absolute_url("http://Bücher.example/")));
    EXPECT_FALSE(proxy_for_url(with_no_proxy(entry), *parse_absolute_url("http://xn--bcher-kva.example/")));
    EXPECT_TRUE(proxy_for_url(with_no_proxy(entry), *parse_absolute_url("http://bucher.example/")));
  }
}

TEST(ProxyForUrl, PicksTheSchemesProxy) {
  ProxySettings settings{{}, ProxyEndpoint{"plain", 80, false, {}}, std::nullopt};
  EXPECT_EQ(proxy_for_url(settings, *parse_absolute_url("http://h/"))->host, "plain");
  EXPECT_FALSE(proxy_for_url(settings, *parse_absolute_url("https://h/")).has_value());
}

TEST(ParseNoProxy, TrimsLowersAndDropsEmptyEntries) {
  EXPECT_EQ(parse_no_proxy(" , a.b ,,"), std::vector<std::string>{"a.b"});
  EXPECT_EQ(parse_no_proxy("A.B, c"), (std::vector<std::string>{"a.b", "c"}));
  EXPECT_EQ(parse_no_proxy("Ä.b., 127.1, 0x7f.1/8"), (std::vector<std::string>{"xn--4ca.b", "127.0.0.1", "127.0.0.1/8"}));
}

TEST(ParseProxyUrl, ReadsHostPortAndAuthorization) {
  EXPECT_EQ(parse_proxy_url(" p:3128 "), (ProxyEndpoint{"p", 3128, false, {}}));
  EXPECT_EQ(parse_proxy_url("https://u:p%40ss@proxy/ignored"),
            (ProxyEndpoint{"proxy", 443, true, "Basic dTpwQHNz"}));
  EXPECT_EQ(parse_proxy_url("socks5://p:1080"), std::nullopt);
  EXPECT_EQ(parse_proxy_url("p:99999"), std::nullopt);
}

TEST(ProxiesFromEnv, ReadsVariablesInEitherCase) {
  const auto settings = proxies_from_env(fake_env({{"http_proxy", "p:3128"},
                                                   {"HTTPS_PROXY", "  "},
                                                   {"https_proxy", "https://s"},
                                                   {"NO_PROXY", "a.b"},
                                                   {"no_proxy", "ignored"}}));
  EXPECT_EQ(settings.http, (ProxyEndpoint{"p", 3128, false, {}}));
  EXPECT_EQ(settings.https, (ProxyEndpoint{"s", 443, true, {}}));
  EXPECT_EQ(settings.no_proxy, std::vector<std::string>{"a.b"});
}

TEST(ProxiesFromEnv, FallsBackToAllProxy) {
  const auto settings = proxies_from_env(fake_env({{"ALL_PROXY", "all:1"}, {"HTTP_PROXY", "ftp://x"}}));
  EXPECT_EQ(settings.http, (ProxyEndpoint{"all", 1, false, {}}));
  EXPECT_EQ(settings.https, (ProxyEndpoint{"all", 1, false, {}}));
}

TEST(ProxiesFromEnv, NoneInsideACgiRequest) {
  const auto settings = proxies_from_env(fake_env({{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "p:1"}, {"NO_PROXY", "x"}}));
  EXPECT_EQ(settings, ProxySettings{});
}

}  // namespace
}  // namespace corvanta
