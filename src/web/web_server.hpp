// The web server task: HTTP/1.0 and HTTP/1.1 over the router, on the runtime's io_context, with
// one coroutine per connection and bounds on what a client may hold: the size of a request's head
// and body (a request without access sends only a small body: the router says whether a head has
// access before its body is read), the time to send a head, the time between two bytes of a body
// or an answer, the rate and the whole time of a body, the time an idle keep-alive connection
// stays open, and the number of open connections, of all peers and of each peer address. When the
// table is full, a connection that holds a place without a request to answer is closed to admit
// the new one: an idle one first, then one that never sent a request, then one whose head or body
// is slow to come, the longest waiting of each first. A connection whose request has arrived is
// never closed for room: while every place holds one, the new connection waits a second for a
// place, and then gets 503. HTTP/2 is not offered: a connection that opens with its preface is
// closed unanswered.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "sys/unique_fd.hpp"
#include "web/web_message.hpp"

namespace boost::asio {
class io_context;
}

namespace quarrytide {

class BlockingPool;
class Router;

struct WebLimits {
  std::size_t head_bytes = 16 * 1024;    // larger: 431, then closed
  std::size_t body_bytes = 1024 * 1024;  // larger: 413, then closed
  std::chrono::milliseconds head_time = std::chrono::seconds(30);      // from a request's first byte; 5 s
                                                                       // when the table was 3/4 full
  std::chrono::milliseconds progress_time = std::chrono::seconds(60);  // between bytes of a body or answer
  std::size_t anonymous_body_bytes = 4 * 1024;  // without access; larger: 413 before the body is read
  std::chrono::milliseconds body_time = std::chrono::seconds(60);   // the whole body
  std::chrono::milliseconds body_grace = std::chrono::seconds(10);  // then at least body_rate
  std::size_t body_rate = 16 * 1024;                                 // bytes a second, on average
  std::chrono::milliseconds idle_time = std::chrono::seconds(120);     // between requests
  std::chrono::milliseconds drain_time = std::chrono::seconds(15);     // after the shutdown
  std::size_t connections = 512;            // more: the longest waiting for a request is closed
  std::size_t connections_per_peer = 128;   // of one peer address, the same
  // When set, a client on this computer whose socket another account owns (root aside) gets 403
  // before anything it sends is read; so does a loopback client whose account cannot be found.
  std::optional<unsigned> served_account;
};

// The running server task, for its owner.
class WebServerControl {
 public:
  // Starts the graceful shutdown: the listener closes; connections between requests close at
  // once, even in the middle of a head; the others finish their exchange and close; those still
  // open after the drain time are closed. Safe from any thread; later calls do nothing.
  void shutdown() const;

  struct State;
  explicit WebServerControl(std::weak_ptr<State> state) : state_(std::move(state)) {}

 private:
  // The task keeps its state while it runs; a control outliving it does nothing.
  std::weak_ptr<State> state_;
};

// Serves `router` on `listener` (bound, listening) from the runtime `io`, until the shutdown; the
// handlers' blocking work runs on `pool`, which must be stopped only after `io`'s last run.
// `on_end` runs on the runtime's thread once every connection has ended. A failure of serving
// itself is logged as `web-ui-failed` and ends the task. Raises the soft limit of open files to
// the hard one.
WebServerControl spawn_web_server_task(boost::asio::io_context& io, BlockingPool& pool, sys::UniqueFd listener,
                                       std::shared_ptr<const Router> router, WebLimits limits,
                                       std::function<void()> on_end);

// How a request's bytes read: the request, or the answer that refuses them (none: the
// connection is closed unanswered). For the fuzz target and the tests of the parser's rules.
struct RequestRefusal {
  std::optional<WebResponse> answer;
};
[[nodiscard]] std::expected<WebRequest, RequestRefusal> parse_request_bytes(std::string_view bytes,
                                                                            const WebLimits& limits);

}  // namespace quarrytide
