// A TCP server on 127.0.0.1 for tests of clients: it accepts connections on a port of its own (or
// on the one given, which it then holds against other programs) and answers each request (once
// its header has arrived) with a fixed text, then closes; or, silent, keeps every connection open
// without a word until it is destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace quarrytide {

class AnsweringServer {
 public:
  // `answer` none: silent. `port` 0: a port of its own.
  explicit AnsweringServer(std::optional<std::string> answer, std::uint16_t port = 0);
  ~AnsweringServer();
  AnsweringServer(const AnsweringServer&) = delete;
  AnsweringServer& operator=(const AnsweringServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string listen() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void serve();

  std::optional<std::string> answer_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A loopback port that nothing listens on (bound once, then released).
std::uint16_t closed_loopback_port();

}  // namespace quarrytide
