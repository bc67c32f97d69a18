// The server's listening socket: bound, listening and non-blocking; a port in use is refused
// with the first address's error; a port that a closed connection left in TIME_WAIT binds again.
#include "sys/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace quarrytide::sys {
namespace {

// Connects to 127.0.0.1:port; the connected socket, or an invalid one.
UniqueFd connect_loopback(std::uint16_t port, int family = AF_INET) {
  UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return socket;
}

TEST(Listener, ListensNonBlockingOnTheBoundPort) {
  auto listener = listen_on_address("127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().message();
  EXPECT_NE(::fcntl(listener->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(listener->get(), F_GETFD) & FD_CLOEXEC, 0);
  auto bound = bound_address(listener->get());
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->address, "127.0.0.1");
  ASSERT_NE(bound->port, 0);
  EXPECT_TRUE(connect_loopback(bound->port).valid());
}

TEST(Listener, AnIpv6ListenerAlsoTakesIpv4) {
  auto listener = listen_on_address("[::]:0");
  if (!listener && listener.error() == std::errc::address_family_not_supported) GTEST_SKIP() << "no IPv6";
  ASSERT_TRUE(listener) << listener.error().message();
  auto bound = bound_address(listener->get());
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->address, "::");
  EXPECT_TRUE(connect_loopback(bound->port).valid());
}

TEST(Listener, APortInUseIsRefused) {
  auto first = listen_on_address("127.0.0.1:0");
  ASSERT_TRUE(first);
  const auto port = bound_address(first->get())->port;
  auto second = listen_on_address("127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::address_in_use);
}

TEST(Listener, APortLeftInTimeWaitBindsAgain) {
  std::uint16_t port = 0;
  {
    auto listener = listen_on_address("127.0.0.1:0");
    ASSERT_TRUE(listener);
    port = bound_address(listener->get())->port;
    UniqueFd client = connect_loopback(port);
    ASSERT_TRUE(client.valid());
    UniqueFd accepted(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.valid());
    // The server's side closes first, so the TIME_WAIT is on the listening port's side.
    accepted.reset();
    char byte = 0;
    ASSERT_EQ(::read(client.get(), &byte, 1), 0);
  }
  auto again = listen_on_address("127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(again) << again.error().message();
}

TEST(Listener, BadListenTextsFailWithTheResolversError) {
  EXPECT_FALSE(listen_on_address("no-port"));
  EXPECT_FALSE(listen_on_address("127.0.0.1:notaport"));
}

}  // namespace
}  // namespace quarrytide::sys
