// The web tests' two ends: a web server task on a loopback port, run by an io_context on a thread
// of its own with a blocking pool of its own, and a raw client socket (support/raw_client.hpp)
// that sends exactly the bytes a test gives.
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

#include "server/blocking_pool.hpp"
#include "support/raw_client.hpp"
#include "web/web_server.hpp"

namespace boost::asio {
class io_context;
}

namespace quarrytide {

class Router;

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
  // Joined before `io_` goes, so that no work posts to it after.
  BlockingPool pool_{2};
  std::uint16_t port_ = 0;
  std::optional<WebServerControl> control_;
  std::promise<void> ended_;
  std::shared_future<void> ended_future_;
  std::thread thread_;
};

}  // namespace quarrytide
