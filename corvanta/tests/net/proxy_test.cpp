#include "net/proxy.hpp"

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

TEST(ProxyForUrl, PicksTheSchemesProxy) {
  ProxySettings settings{{}, ProxyEndpoint{"plain", 80, false, {}}, std::nullopt};
  EXPECT_EQ(proxy_for_url(settings, *parse_absolute_url("http://h/"))->host, "plain");
  EXPECT_FALSE(proxy_for_url(settings, *parse_absolute_url("https://h/")).has_value());
}

TEST(ParseNoProxy, TrimsLowersAndDropsEmptyEntries) {
  EXPECT_EQ(parse_no_proxy(" , a.b ,,"), std::vector<std::string>{"a.b"});
  EXPECT_EQ(parse_no_proxy("A.B, c"), (std::vector<std::string>{"a.b", "c"}));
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
