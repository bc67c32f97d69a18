/*
 * Implements the test helpers: a loopback listener on a port the system picks, and
 * WebServerRunner. WebServerRunner starts the web server task on its own io_context thread, and
 * its destructor shuts the task down and joins that thread.
 */
#include "web/web_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "web/router.hpp"

namespace quarrytide {

sys::UniqueFd loopback_listener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays zero, so bind takes a free port, which getsockname then reads back into
  // address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1024) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The exception is thrown if bind, listen or getsockname fails.
    throw std::runtime_error("cannot listen");
  }
  port = ntohs(address.sin_port);
  return sys::UniqueFd(fd);
}

WebServerRunner::WebServerRunner(std::shared_ptr<const Router> router, WebLimits limits)
    : io_(std::make_unique<boost::asio::io_context>()), ended_future_(ended_.get_future().share()) {
  auto listener = loopback_listener(port_);
  control_.emplace(spawn_web_server_task(*io_, pool_, std::move(listener), std::move(router), limits,
                                         [this] { ended_.set_value(); }));
  // The thread runs io_ until the server task's work is gone, and the destructor joins it.
  thread_ = std::thread([this] { io_->run(); });
}

WebServerRunner::~WebServerRunner() {
  shutdown();
  // The wait is capped at 30 seconds; the join after it still waits for io_->run to return.
  ended_within(std::chrono::seconds(30));
  thread_.join();
}

void WebServerRunner::shutdown() { control_->shutdown(); }

bool WebServerRunner::ended_within(std::chrono::milliseconds wait) {
  return ended_future_.wait_for(wait) == std::future_status::ready;
}

boost::asio::io_context& WebServerRunner::io() { return *io_; }

}  // namespace quarrytide
