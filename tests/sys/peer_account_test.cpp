// The owner of a connection's other end: the account that made the client socket, for IPv4 and for
// an IPv4 client of an IPv6 listener; nothing for a connection that is not there.
#include "sys/peer_account.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "support/raw_client.hpp"
#include "sys/listener.hpp"

namespace quarrytide::sys {
namespace {

// The accepted connection's owner, as the server sees it.
std::optional<uid_t> owner_of_accepted(int listener) {
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return std::nullopt;
  sockaddr_storage peer{};
  sockaddr_storage local{};
  socklen_t peer_length = sizeof peer;
  socklen_t local_length = sizeof local;
  ::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &peer_length);
  ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &local_length);
  const auto owner = peer_account(peer, local);
  ::close(accepted);
  return owner;
}

void wait_for_connection(int listener) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(listener, &ready);
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::select(listener + 1, &ready, nullptr, nullptr, &limit);
}

TEST(PeerAccount, IsTheAccountThatMadeTheClientSocket) {
  for (const char* listen : {"127.0.0.1:0", "[::]:0"}) {
    SCOPED_TRACE(listen);
    auto listener = listen_on_address(listen);
    if (!listener && listener.error() == std::errc::address_family_not_supported) continue;
    ASSERT_TRUE(listener) << listener.error().message();
    const auto port = bound_address(listener->get())->port;
    RawClient client(port);
    wait_for_connection(listener->get());
    EXPECT_EQ(owner_of_accepted(listener->get()), ::geteuid());
  }
}

TEST(PeerAccount, IsAnotherAccountsForItsSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "a socket of another account needs root to take its user id";
  auto listener = listen_on_address("127.0.0.1:0");
  ASSERT_TRUE(listener);
  const auto port = bound_address(listener->get())->port;
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child connects as the other account and holds the connection until the parent is done.
    if (::setresgid(65533, 65533, 65533) != 0 || ::setresuid(65533, 65533, 65533) != 0) ::_exit(2);
    try {
      RawClient client(port);
      char byte = 0;
      ::close(done[1]);
      (void)::read(done[0], &byte, 1);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(done[0]);
  wait_for_connection(listener->get());
  EXPECT_EQ(owner_of_accepted(listener->get()), uid_t{65533});
  ::close(done[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(PeerAccount, NoSuchConnectionHasNoAccount) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(1);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in local = peer;
  local.sin_port = htons(2);
  sockaddr_storage peer_storage{};
  sockaddr_storage local_storage{};
  std::memcpy(&peer_storage, &peer, sizeof peer);
  std::memcpy(&local_storage, &local, sizeof local);
  EXPECT_EQ(peer_account(peer_storage, local_storage), std::nullopt);
}

}  // namespace
}  // namespace quarrytide::sys
