#include "web/web_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <cerrno>
#include <charconv>
#include <exception>
#include <set>

#include "base/i18n.hpp"
#include "runs/events.hpp"
#include "sys/open_files.hpp"
#include "web/blocking_work.hpp"
#include "web/layers.hpp"
#include "web/reactor.hpp"
#include "web/router.hpp"

namespace quarrytide {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The time a head may take on a connection admitted while the table was three quarters full.
constexpr std::chrono::seconds busy_head_time{5};

using Parser = http::request_parser<http::string_body>;

// What a client is told before its connection closes when its request cannot be served: the
// status for a parser's error, or none when the connection just ends (the client left, a time
// limit passed).
std::optional<unsigned> refusal_status(const beast::error_code& error) {
  if (error == http::error::header_limit) return 431;
  if (error == http::error::body_limit) return 413;
  if (error == http::error::end_of_stream || error == http::error::partial_message ||
      error == http::error::need_more || error == http::error::buffer_overflow) {
    return std::nullopt;
  }
  if (error.category() == beast::error_code(http::error::bad_target).category()) return 400;
  return std::nullopt;
}

WebResponse refusal_answer(unsigned status) {
  const char* key = status == 431 ? "web-head-too-large" : status == 413 ? "web-body-too-large" : "web-bad-request";
  TaskLanguageBinding in_english(request_language(std::nullopt).bundle);
  auto answer = plain_text_response(status, message_text(key));
  apply_security_headers(answer);
  answer.headers.set("cache-control", "no-store");
  return answer;
}


constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n";

// Whether `bytes` open with the HTTP/2 connection preface: yes, no, or not yet known (none).
std::optional<bool> opens_with_preface(std::string_view bytes) {
  const auto length = std::min(bytes.size(), http2_preface.size());
  if (bytes.substr(0, length) != http2_preface.substr(0, length)) return false;
  if (length < http2_preface.size()) return std::nullopt;
  return true;
}

std::string_view buffered(const beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// A rule the parser leaves to us: a request must not carry both Content-Length and
// Transfer-Encoding (whichever comes first). The status of the refusal, or none.
std::optional<unsigned> check_head(const http::request_header<>& head) {
  if (head.count(http::field::content_length) > 0 && head.count(http::field::transfer_encoding) > 0) return 400;
  return std::nullopt;
}

WebRequest to_web_request(http::request<http::string_body>&& message) {
  WebRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  request.version = message.version();
  for (const auto& field : message) {
    request.headers.append(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  return request;
}

template <typename Body>
void fill_header(http::response<Body>& message, const WebResponse& answer, unsigned version, bool keep_alive) {
  message.version(version);
  message.result(answer.status);
  for (const auto& [name, value] : answer.headers.entries()) message.insert(name, value);
  message.keep_alive(keep_alive);
}

struct Pending {
  explicit Pending(asio::io_context& io) : signal(io, asio::steady_timer::time_point::max()) {}
  asio::steady_timer signal;
  WebRequest request;
  std::optional<WebResponse> answer;
};

// What a streamed body waits for between two polls: its wake-up, its next poll time, the client's
// close (a read kept pending on the socket) or the connection's end.
struct StreamWait {
  explicit StreamWait(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  bool woken = false;
  bool client_gone = false;

  void wake() {
    woken = true;
    timer.cancel();
  }
};

struct Connection {
  Connection(tcp::socket socket, std::string peer) : stream(std::move(socket)), peer(std::move(peer)) {}
  beast::tcp_stream stream;
  std::string peer;  // the client's address, empty when unknown
  std::chrono::milliseconds head_time{0};  // for each head, from its first byte
  bool between_requests = true;  // waiting for a request, or reading its head
  std::chrono::steady_clock::time_point waiting_since = std::chrono::steady_clock::now();
  bool closing = false;          // the shutdown came during an exchange
  bool closed = false;
  std::shared_ptr<Pending> pending;
  std::shared_ptr<StreamWait> streaming;

  void close_now() {
    if (closed) return;
    closed = true;
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    if (pending) pending->signal.cancel();
    if (streaming) streaming->wake();
  }
};

// Reads and drops what the client sends while its answer streams, so that its close or a reset
// ends the stream at once instead of at the next write.
void watch_for_close(const std::shared_ptr<Connection>& connection, const std::shared_ptr<StreamWait>& wait) {
  auto buffer = std::make_shared<std::array<char, 512>>();
  connection->stream.socket().async_read_some(
      asio::buffer(*buffer), [connection, wait, buffer](const beast::error_code& error, std::size_t) {
        if (error) {
          wait->client_gone = true;
          wait->wake();
          return;
        }
        if (!connection->closed && !wait->client_gone) watch_for_close(connection, wait);
      });
}

// Ends the connection when its client closes it while its answer is still being made, so that the
// request's lifetime ends and work done for it can stop. Only looks: a byte the client sends
// meanwhile (a pipelined request) stays for the next read, and the watch ends there.
void watch_while_pending(const std::shared_ptr<Connection>& connection, const std::weak_ptr<Pending>& pending) {
  connection->stream.socket().async_wait(
      tcp::socket::wait_read, [connection, pending](const beast::error_code& error) {
        const auto waiting = pending.lock();
        if (error || !waiting || waiting->answer || connection->closed || connection->pending != waiting) return;
        char byte = 0;
        const ssize_t peeked = ::recv(connection->stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          connection->close_now();
        } else if (peeked < 0) {
          watch_while_pending(connection, pending);
        }
      });
}

// A piece of a streamed body as it goes on the wire: a chunk on HTTP/1.1, the bytes as they are
// on HTTP/1.0.
std::string frame_piece(std::string_view bytes, bool chunked) {
  if (!chunked) return std::string(bytes);
  std::array<char, 16> size{};
  const auto end = std::to_chars(size.data(), size.data() + size.size(), bytes.size(), 16).ptr;
  std::string framed(size.data(), end);
  framed += "\r\n";
  framed += bytes;
  framed += "\r\n";
  return framed;
}

void log_failure(std::string_view text) {
  emit_server_event(std::nullopt, server_event::WebUiFailed{std::string(text)});
}

std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

struct WebServerControl::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, BlockingPool& pool, std::shared_ptr<const Router> router, WebLimits limits,
        std::function<void()> on_end)
      : io(io),
        acceptor(io),
        router(std::move(router)),
        limits(limits),
        on_end(std::move(on_end)),
        blocking(io, pool),
        reactor(io),
        drain(io),
        accept_pause(io) {}

  asio::io_context& io;
  tcp::acceptor acceptor;
  std::shared_ptr<const Router> router;
  WebLimits limits;
  std::function<void()> on_end;
  BlockingWork blocking;
  Reactor reactor;
  std::set<std::shared_ptr<Connection>> connections;
  asio::steady_timer drain;
  asio::steady_timer accept_pause;
  bool stopping = false;
  bool accepting = true;
  bool ended = false;

  void begin_shutdown() {
    if (stopping) return;
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    accept_pause.cancel();
    for (const auto& connection : connections) {
      if (connection->between_requests) {
        connection->close_now();
      } else {
        connection->closing = true;
      }
    }
    drain.expires_after(limits.drain_time);
    drain.async_wait([self = shared_from_this()](const beast::error_code& error) {
      if (error) return;
      const auto open = self->connections;
      for (const auto& connection : open) connection->close_now();
    });
    maybe_end();
  }

  void maybe_end() {
    if (ended || accepting || !connections.empty()) return;
    ended = true;
    drain.cancel();
    if (auto done = std::move(on_end)) done();
  }

  // Whether a new connection of `peer` may be admitted: when the table, or the peer's share of
  // it, is full, the connection (of the peer, or of anyone) that has waited longest for a request
  // is closed for it. False when every connection of the full table is in an exchange.
  bool make_room(const std::string& peer) {
    std::size_t open = 0;
    std::size_t of_peer = 0;
    Connection* longest = nullptr;
    Connection* longest_of_peer = nullptr;
    for (const auto& connection : connections) {
      if (connection->closed) continue;
      ++open;
      const bool same = !peer.empty() && connection->peer == peer;
      if (same) ++of_peer;
      if (!connection->between_requests) continue;
      if (!longest || connection->waiting_since < longest->waiting_since) longest = connection.get();
      if (same && (!longest_of_peer || connection->waiting_since < longest_of_peer->waiting_since)) {
        longest_of_peer = connection.get();
      }
    }
    if (!peer.empty() && of_peer >= limits.connections_per_peer) {
      if (!longest_of_peer) return false;
      longest_of_peer->close_now();
      return true;
    }
    if (open < limits.connections) return true;
    if (!longest) return false;
    longest->close_now();
    return true;
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
  asio::awaitable<bool> write(Connection& connection, WebResponse answer, unsigned version, bool head_only,
                              bool keep_alive);
  asio::awaitable<bool> write_streamed(const std::shared_ptr<Connection>& connection, WebResponse answer,
                                      unsigned version, bool head_only);
  asio::awaitable<void> refuse(Connection& connection, unsigned status, unsigned version, beast::flat_buffer& buffer);
  asio::awaitable<std::optional<WebResponse>> answer(const std::shared_ptr<Connection>& shared, WebRequest request);
};

asio::awaitable<void> WebServerControl::State::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(use_tuple);
    if (stopping) break;
    if (error) {
      // A failure of one connection: accept the next at once; anything else (no descriptors
      // left, say): wait a second.
      if (error == asio::error::connection_aborted || error == asio::error::connection_refused ||
          error == asio::error::connection_reset) {
        continue;
      }
      accept_pause.expires_after(std::chrono::seconds(1));
      co_await accept_pause.async_wait(use_tuple);
      continue;
    }
    beast::error_code ignored;
    std::string peer;
    if (const auto endpoint = socket.remote_endpoint(ignored); !ignored) peer = endpoint.address().to_string();
    if (!make_room(peer)) {
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), std::move(peer));
    // Near a full table a head must come quickly: a slow one holds its place for less long.
    connection->head_time = connections.size() * 4 >= limits.connections * 3
                                ? std::min<std::chrono::milliseconds>(limits.head_time, busy_head_time)
                                : limits.head_time;
    connections.insert(connection);
    asio::co_spawn(io, serve(connection), [self, connection](const std::exception_ptr&) {
      connection->close_now();
      self->connections.erase(connection);
      self->maybe_end();
    });
  }
}

asio::awaitable<bool> WebServerControl::State::write(Connection& connection, WebResponse answer, unsigned version,
                                                      bool head_only, bool keep_alive) {
  const auto send = [&](auto& message) -> asio::awaitable<bool> {
    using Message = std::remove_reference_t<decltype(message)>;
    http::serializer<false, typename Message::body_type, typename Message::fields_type> serializer(message);
    while (!serializer.is_done()) {
      connection.stream.expires_after(limits.progress_time);
      auto [error, written] = co_await http::async_write_some(connection.stream, serializer, use_tuple);
      if (error) co_return false;
    }
    co_return true;
  };
  if (head_only) {
    http::response<http::empty_body> message;
    fill_header(message, answer, version, keep_alive);
    message.content_length(answer.body.size());
    co_return co_await send(message);
  }
  http::response<http::string_body> message;
  fill_header(message, answer, version, keep_alive);
  message.body() = std::move(answer.body);
  message.prepare_payload();
  co_return co_await send(message);
}

asio::awaitable<bool> WebServerControl::State::write_streamed(const std::shared_ptr<Connection>& connection,
                                                               WebResponse answer, unsigned version, bool head_only) {
  auto& stream = connection->stream;
  const bool chunked = version == 11;
  {
    http::response<http::empty_body> message;
    fill_header(message, answer, version, false);
    if (chunked) message.chunked(true);
    http::response_serializer<http::empty_body> serializer(message);
    stream.expires_after(limits.progress_time);
    auto [error, written] = co_await http::async_write_header(stream, serializer, use_tuple);
    stream.expires_never();
    if (error) co_return false;
  }
  if (head_only) co_return true;
  // A write to a peer that vanished without a word fails after this long instead of the
  // kernel's many minutes of retries.
  const unsigned user_timeout = 30'000;
  ::setsockopt(stream.socket().native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
  auto wait = std::make_shared<StreamWait>(io);
  connection->streaming = wait;
  watch_for_close(connection, wait);
  const std::function<void()> wake = [weak = std::weak_ptr<StreamWait>(wait), &io = io] {
    asio::post(io, [weak] {
      if (const auto wait = weak.lock()) wait->wake();
    });
  };
  const auto write_bytes = [&](std::string bytes) -> asio::awaitable<bool> {
    stream.expires_after(limits.progress_time);
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(bytes), use_tuple);
    // A stream may be quiet for longer than a write may take: the time limit holds per write.
    stream.expires_never();
    co_return !error;
  };
  const auto body = std::move(answer.streamed);
  bool finished = false;
  while (!connection->closed && !wait->client_gone) {
    wait->woken = false;
    auto next = body->poll(wake);
    if (next.state == BodyPoll::State::Done) {
      finished = !chunked || co_await write_bytes("0\r\n\r\n");
      break;
    }
    if (next.state == BodyPoll::State::Failed) {
      // Without chunks only a reset tells the client that the body is not whole.
      if (!chunked) {
        const ::linger abort{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(stream.socket().native_handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        beast::error_code ignored;
        stream.socket().close(ignored);
        connection->close_now();
      }
      break;
    }
    if (next.state == BodyPoll::State::Piece) {
      if (next.bytes.empty()) continue;
      if (!co_await write_bytes(frame_piece(next.bytes, chunked))) break;
      continue;
    }
    if (wait->woken || connection->closed || wait->client_gone) continue;
    if (next.poll_after) {
      wait->timer.expires_after(*next.poll_after);
    } else {
      wait->timer.expires_at(asio::steady_timer::time_point::max());
    }
    co_await wait->timer.async_wait(use_tuple);
  }
  connection->streaming.reset();
  co_return finished;
}

asio::awaitable<void> WebServerControl::State::refuse(Connection& connection, unsigned status, unsigned version,
                                                       beast::flat_buffer& buffer) {
  if (!co_await write(connection, refusal_answer(status), version == 10 ? 10 : 11, false, false)) co_return;
  // Close without losing the answer: stop sending, and read what the client still sends for a
  // moment so that the kernel does not reset the connection under the answer.
  beast::error_code ignored;
  connection.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  const auto linger = std::min<std::chrono::milliseconds>(limits.progress_time, std::chrono::seconds(1));
  std::size_t drained = 0;
  while (drained <= 4 * limits.body_bytes && !connection.closed) {
    buffer.clear();
    connection.stream.expires_after(linger);
    auto [error, read] = co_await connection.stream.async_read_some(buffer.prepare(64 * 1024), use_tuple);
    if (error) break;
    drained += read;
  }
}

asio::awaitable<std::optional<WebResponse>> WebServerControl::State::answer(
    const std::shared_ptr<Connection>& shared, WebRequest request) {
  Connection& connection = *shared;
  auto pending = std::make_shared<Pending>(io);
  pending->request = std::move(request);
  pending->request.blocking = &blocking;
  pending->request.reactor = &reactor;
  pending->request.lifetime = pending;
  connection.pending = pending;
  // The answer may come after the connection has ended (the drain was cut): it then goes nowhere.
  router->handle(pending->request, [weak = std::weak_ptr<Pending>(pending)](WebResponse answer) {
    const auto pending = weak.lock();
    if (!pending || pending->answer) return;
    pending->answer = std::move(answer);
    pending->signal.cancel();
  });
  if (!pending->answer && !connection.closed) {
    watch_while_pending(shared, pending);
    co_await pending->signal.async_wait(use_tuple);
  }
  connection.pending.reset();
  if (connection.closed) co_return std::nullopt;
  co_return std::move(pending->answer);
}

asio::awaitable<void> WebServerControl::State::serve(std::shared_ptr<Connection> connection) {
  auto self = shared_from_this();
  auto& stream = connection->stream;
  ClientAddress client;
  {
    beast::error_code error;
    const auto peer = stream.socket().remote_endpoint(error);
    if (!error) client = {peer.address().to_string(), peer.port()};
  }
  beast::flat_buffer buffer;
  bool first = true;
  // A new connection must send its first head within the head time; later ones may wait the idle
  // time before their head begins.
  stream.expires_after(connection->head_time);
  for (;;) {
    if (!connection->between_requests) {
      connection->between_requests = true;
      connection->waiting_since = std::chrono::steady_clock::now();
    }
    if (stopping || connection->closing || connection->closed) break;
    if (buffer.size() == 0) {
      if (!first) stream.expires_after(limits.idle_time);
      auto [error, read] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
      if (error) break;
      buffer.commit(read);
      if (!first) stream.expires_after(connection->head_time);
    } else if (!first) {
      stream.expires_after(connection->head_time);
    }
    if (first) {
      // HTTP/2 is not offered: a client that opens with its preface is closed unanswered.
      auto preface = opens_with_preface(buffered(buffer));
      while (!preface) {
        auto [error, read] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
        if (error) break;
        buffer.commit(read);
        preface = opens_with_preface(buffered(buffer));
      }
      if (preface.value_or(true)) break;
    }
    first = false;

    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.head_bytes, UINT32_MAX)));
    parser.body_limit(limits.body_bytes);
    {
      auto [error, read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
      if (error) {
        if (const auto status = refusal_status(error); status && !connection->closed) {
          co_await refuse(*connection, *status, 11, buffer);
        }
        break;
      }
    }
    const auto version = parser.get().version();
    if (const auto status = check_head(parser.get())) {
      co_await refuse(*connection, *status, version, buffer);
      break;
    }
    connection->between_requests = false;
    if (!parser.is_done() && version == 11 && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      stream.expires_after(limits.progress_time);
      auto [error, written] = co_await http::async_write(stream, go_on, use_tuple);
      if (error) break;
    }
    bool failed = false;
    while (!parser.is_done()) {
      stream.expires_after(limits.progress_time);
      auto [error, read] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
      if (error) {
        if (const auto status = refusal_status(error); status && !connection->closed) {
          co_await refuse(*connection, *status, version, buffer);
        }
        failed = true;
        break;
      }
    }
    if (failed) break;
    stream.expires_never();
    const bool keep_alive = parser.keep_alive();
    auto request = to_web_request(parser.release());
    request.client = client;
    const bool head_only = request.method == "HEAD";
    auto answer = co_await this->answer(connection, std::move(request));
    if (!answer) break;
    if (answer->streamed) {
      // What the client sends during a stream is not read as requests: the connection ends
      // with the body.
      co_await write_streamed(connection, std::move(*answer), version, head_only);
      break;
    }
    const bool keep = keep_alive && !stopping && !connection->closing;
    if (!co_await write(*connection, std::move(*answer), version, head_only, keep)) break;
    if (!keep) break;
  }
  if (!connection->closed) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
  connection->close_now();
}

void WebServerControl::shutdown() const {
  const auto state = state_.lock();
  if (!state) return;
  asio::post(state->io, [state] { state->begin_shutdown(); });
}

WebServerControl spawn_web_server_task(asio::io_context& io, BlockingPool& pool, sys::UniqueFd listener,
                                       std::shared_ptr<const Router> router, WebLimits limits,
                                       std::function<void()> on_end) {
  sys::raise_open_file_limit();
  auto state = std::make_shared<WebServerControl::State>(io, pool, std::move(router), limits, std::move(on_end));
  WebServerControl control(state);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  beast::error_code error;
  if (!listener.valid() || ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = beast::error_code(listener.valid() ? errno : EBADF, boost::system::system_category());
  } else {
    state->acceptor.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listener.get(), error);
    if (!error) listener.release();
  }
  if (error) {
    log_failure(error.message());
    state->stopping = true;
    state->accepting = false;
    asio::post(io, [state] { state->maybe_end(); });
    return control;
  }
  asio::co_spawn(io, state->accept_loop(), [state](const std::exception_ptr& failure) {
    if (failure && !state->stopping) log_failure(exception_text(failure));
    state->accepting = false;
    state->begin_shutdown();
    state->maybe_end();
  });
  return control;
}

std::expected<WebRequest, RequestRefusal> parse_request_bytes(std::string_view bytes, const WebLimits& limits) {
  if (opens_with_preface(bytes).value_or(true)) return std::unexpected(RequestRefusal{});
  Parser parser;
  parser.eager(true);
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.head_bytes, UINT32_MAX)));
  parser.body_limit(limits.body_bytes);
  beast::error_code error;
  while (!parser.is_done()) {
    const auto used = parser.put(asio::buffer(bytes.data(), bytes.size()), error);
    bytes.remove_prefix(used);
    if (error == http::error::need_more) error = {};
    if (error) break;
    if (used == 0 || bytes.empty()) {
      if (!parser.is_done()) parser.put_eof(error);
      break;
    }
  }
  const auto refused = [](unsigned status) { return std::unexpected(RequestRefusal{refusal_answer(status)}); };
  if (error) {
    if (const auto status = refusal_status(error)) return refused(*status);
    return std::unexpected(RequestRefusal{});
  }
  if (!parser.is_header_done()) return std::unexpected(RequestRefusal{});
  if (const auto status = check_head(parser.get())) return refused(*status);
  if (!parser.is_done()) return std::unexpected(RequestRefusal{});
  return to_web_request(parser.release());
}

}  // namespace quarrytide
