/*
 * Runs a loopback TCP server on its own thread for tests. When it has an answer, it reads each
 * request up to the blank line ending its headers, sends the fixed answer and closes the
 * connection. Without an answer, it accepts connections and holds them open unanswered until
 * shutdown. The constructor binds, listens and starts serve, and the destructor wakes serve
 * through a pipe, joins it and closes the descriptors. closed_loopback_port yields a loopback port
 * that was bound and then released.
 */
#include "support/answering_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace quarrytide {

namespace {

// Bound to 127.0.0.1:`port`, or to a port of its own when it is 0, which is then written to `port`.
int bound_loopback_socket(std::uint16_t& port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return socket;
}

}  // namespace

AnsweringServer::AnsweringServer(std::optional<std::string> answer, std::uint16_t port)
    : answer_(std::move(answer)), port_(port) {
  listener_ = bound_loopback_socket(port_);
  if (::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("listen failed");
  thread_ = std::thread([this] { serve(); });
}

AnsweringServer::~AnsweringServer() {
  char byte = 0;
  [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void AnsweringServer::serve() {
  std::vector<int> held;
  for (;;) {
    pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) continue;
    // A byte on the wake pipe ends the loop, even while a connection is also waiting to be
    // accepted.
    if (entries[1].revents != 0) break;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    if (!answer_) {
      held.push_back(connection);
      continue;
    }
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      auto got = ::read(connection, buffer, sizeof buffer);
      // A closed or failed read stops the wait, and the answer is sent anyway.
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // MSG_NOSIGNAL keeps a client that has already left from raising SIGPIPE in the test process.
    [[maybe_unused]] auto sent = ::send(connection, answer_->data(), answer_->size(), MSG_NOSIGNAL);
    ::close(connection);
  }
  for (int connection : held) ::close(connection);
}

std::uint16_t closed_loopback_port() {
  std::uint16_t port = 0;
  ::close(bound_loopback_socket(port));
  return port;
}

}  // namespace quarrytide
