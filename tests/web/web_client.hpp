// The web tests' two ends: a web server task on a loopback port, run by an io_context on a thread
// of its own, and a raw client socket that sends exactly the bytes a test gives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "web/web_server.hpp"

namespace boost::asio {
class io_context;
}

namespace quarrytide {

class Router;

// One answer as read from the wire.
struct WireAnswer {
  unsigned status = 0;
  std::string head;  // the status line and the header lines, as sent
  std::string body;
  // The value of a header (names compared without case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send(std::string_view bytes);
  // The next answer, an interim one (100) included; nothing when the connection ends first or
  // nothing comes within 10 s. A HEAD answer has no body whatever its Content-Length: `head_only`.
  std::optional<WireAnswer> answer(bool head_only = false);
  // Whether the server has closed the connection (waits at most `wait` for it).
  bool closed_within(std::chrono::milliseconds wait);
  // The bytes that arrive before the connection ends (at most 10 s).
  std::string rest();

 private:
  int fd_ = -1;
  std::string buffer_;
};

// A listening, non-blocking socket on 127.0.0.1 and a port of its own, which it writes to `port`.
sys::UniqueFd loopback_listener(std::uint16_t& port);

// A web server task serving `router` on 127.0.0.1 with `limits`.
class WebServerRunner {
 public:
  WebServerRunner(std::shared_ptr<const Router> router, WebLimits limits = {});
  // Shuts the server down and waits for its end.
  ~WebServerRunner();

  std::uint16_t port() const { return port_; }
  void shutdown();
  // Whether the task has ended (waits at most `wait`).
  bool ended_within(std::chrono::milliseconds wait);
  boost::asio::io_context& io();

 private:
  std::unique_ptr<boost::asio::io_context> io_;
  std::uint16_t port_ = 0;
  std::optional<WebServerControl> control_;
  std::promise<void> ended_;
  std::shared_future<void> ended_future_;
  std::thread thread_;
};

}  // namespace quarrytide
