// Reading a listen address: its host and port, and the addresses a server binds, the
// unspecified ones kept as they are; and the checks of a literal address beside it.
#include "sys/listen_address.hpp"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include <gtest/gtest.h>

namespace quarrytide::sys {
namespace {

// Splitting at the last colon keeps an IPv6 literal's colons in the host; brackets are removed,
// and an empty host, as in ":8080" or "[]:1", stays an empty string instead of being rejected.
TEST(ListenAddress, SplitsAtTheLastColonAndDropsTheBrackets) {
  struct Case {
    const char* text;
    ListenAddress parsed;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", {"127.0.0.1", "8080"}},
      {"[::1]:8080", {"::1", "8080"}},
      {"localhost:80", {"localhost", "80"}},
      {":8080", {"", "8080"}},
      {"[]:1", {"", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_listen_address(c.text), c.parsed);
  }
  // Text with no colon has no port and fails with EAI_NONAME in address_resolution_category.
  EXPECT_EQ(parse_listen_address("localhost").error(), std::error_code(EAI_NONAME, address_resolution_category()));
}

TEST(ListenAddress, TellsLiteralAndLoopbackAddresses) {
  struct Case {
    const char* text;
    bool literal;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true},         {"127.255.3.4", true, true},  {"128.0.0.1", true, false},
      {"0.0.0.0", true, false},          {"::1", true, true},          {"::", true, false},
      {"::ffff:127.0.0.1", true, false}, {"fe80::1", true, false},     {"[::1]", false, false},
      {"localhost", false, false},       {"127.1", false, false},      {"127.0.0.1:80", false, false},
      {"", false, false},                {"::1%lo", false, false},     {"1.2.3.4 ", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_ip_address(c.text), c.literal);
    EXPECT_EQ(is_loopback_ip_address(c.text), c.loopback);
  }
}

TEST(ListenAddress, ResolvesWhatAServerBinds) {
  // The unspecified address gives one entry whose bytes are copied into a sockaddr_in and checked
  // field by field in network byte order.
  auto any = resolve_listen_address("0.0.0.0:8080");
  ASSERT_TRUE(any) << any.error().message();
  ASSERT_EQ(any->size(), 1u);
  sockaddr_in v4{};
  ASSERT_EQ(any->front().length, sizeof v4);
  std::memcpy(&v4, any->front().bytes.data(), sizeof v4);
  EXPECT_EQ(v4.sin_family, AF_INET);
  EXPECT_EQ(v4.sin_addr.s_addr, htonl(INADDR_ANY)) << "the unspecified address stays for the server to bind";
  EXPECT_EQ(ntohs(v4.sin_port), 8080);

  auto v6 = resolve_listen_address("[::1]:9");
  ASSERT_TRUE(v6) << v6.error().message();
  EXPECT_EQ(v6->front().length, sizeof(sockaddr_in6));

  // A service name in place of the port number is refused, with the error in the resolution
  // category.
  auto port = resolve_listen_address("127.0.0.1:http");
  ASSERT_FALSE(port) << "the port is a number";
  EXPECT_EQ(port.error().category(), address_resolution_category());
}

}  // namespace
}  // namespace quarrytide::sys
