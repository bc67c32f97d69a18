#include "http1/request_head.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

HttpUrl url(const char* text) { return *parse_absolute_url(text); }

TEST(WriteRequestHead, FillsDefaultHeadersInOrder) {
  const auto head = write_request_head("Corvanta/0.2.5", Method::Post, url("http://u:p@h:8080/x?y"),
                                      {{"X-A", "1"}, {"content-length", "5"}, {"Transfer-Encoding", "chunked"}},
                                      "body", std::nullopt);
  EXPECT_EQ(head,
            "POST /x?y HTTP/1.1\r\n"
            "Host: h:8080\r\n"
            "X-A: 1\r\n"
            "User-Agent: Corvanta/0.2.5\r\n"
            "Accept: */*\r\n"
            "Authorization: Basic dTpw\r\n"
            "Content-Length: 4\r\n"
            "\r\n");
}

TEST(WriteRequestHead, CallerHeadersWinAndLengthFollowsTheMethod) {
  const auto get = write_request_head("UA", Method::Get, url("http://h/"),
                                     {{"HOST", "h2"}, {"accept", "a"}, {"USER-AGENT", "me"}, {"content-length", "5"}},
                                     "", std::nullopt);
  EXPECT_EQ(get, "GET / HTTP/1.1\r\nHOST: h2\r\naccept: a\r\nUSER-AGENT: me\r\n\r\n");
  const auto post = write_request_head("UA", Method::Post, url("http://h/"), {}, "", std::nullopt);
  EXPECT_NE(post.find("Content-Length: 0\r\n"), std::string::npos);
  const auto user_only = write_request_head("UA", Method::Get, url("http://u@h/"), {}, "", std::nullopt);
  EXPECT_NE(user_only.find("Authorization: Basic dTo=\r\n"), std::string::npos);
}

TEST(WriteRequestHead, AbsoluteTargetThroughAProxy) {
  const ProxyEndpoint proxy{"p", 3128, false, "Basic eDp5"};
  const auto head = write_request_head("UA", Method::Get, url("http://h/a"), {}, "", proxy);
  EXPECT_TRUE(head.starts_with("GET http://h/a HTTP/1.1\r\n"));
  EXPECT_NE(head.find("Proxy-Authorization: Basic eDp5\r\n"), std::string::npos);
}

TEST(WriteConnectRequest, AlwaysNamesThePort) {
  EXPECT_EQ(write_connect_request(url("https://[::1]/"), ProxyEndpoint{"p", 1, false, "Basic eDp5"}),
            "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\nProxy-Authorization: Basic eDp5\r\n\r\n");
  EXPECT_EQ(write_connect_request(url("https://h:8443/"), ProxyEndpoint{"p", 1, false, {}}),
            "CONNECT h:8443 HTTP/1.1\r\nHost: h:8443\r\n\r\n");
}

TEST(ValidateRequestHeaders, NamesTheFirstBadHeader) {
  EXPECT_EQ(validate_request_headers({{"Good", "v"}, {"x-#!~", ""}}), std::nullopt);
  EXPECT_EQ(validate_request_headers({{"Bad Name", "v"}}), "invalid header name 'Bad Name'");
  EXPECT_EQ(validate_request_headers({{"a'\\\n", "v"}}), "invalid header name 'a\\'\\\\\\n'");
  EXPECT_EQ(validate_request_headers({{"", "v"}}), "invalid header name ''");
  EXPECT_EQ(validate_request_headers({{"X", "a\nb"}, {"Bad Name", ""}}), "invalid header name 'Bad Name'");
  EXPECT_EQ(validate_request_headers({{"X", "a\nb"}}), "invalid value for header X");
  EXPECT_EQ(validate_request_headers({{"Y", std::string("a\0b", 3)}}), "invalid value for header Y");
}

}  // namespace
}  // namespace corvanta
