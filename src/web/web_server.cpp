#include "web/web_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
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
#include "sys/peer_account.hpp"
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

// How long a new connection waits for a place while every place holds a request.
constexpr std::chrono::seconds room_wait{1};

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
  const char* key = status == 431   ? "web-head-too-large"
                    : status == 413 ? "web-body-too-large"
                    : status == 403 ? "web-other-account"
                    : status == 503 ? "web-busy"
                                    : "web-bad-request";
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

// Rules the parser leaves to us: a request must not carry both Content-Length and
// Transfer-Encoding (whichever comes first), and one of HTTP/1.1 must name its host. The status of
// the refusal, or none.
std::optional<unsigned> check_head(const http::request_header<>& head) {
  if (head.count(http::field::content_length) > 0 && head.count(http::field::transfer_encoding) > 0) return 400;
  if (head.version() == 11 && head.count(http::field::host) == 0) return 400;
  return std::nullopt;
}

WebRequest head_request(const http::request_header<>& message) {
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
  return request;
}

WebRequest to_web_request(http::request<http::string_body>&& message) {
  WebRequest request = head_request(message);
  request.body = std::move(message.body());
  return request;
}

// The account that owns the client's socket, when the client runs on this computer.
std::optional<std::uint32_t> peer_account_of(tcp::socket& socket) {
  sockaddr_storage peer{};
  sockaddr_storage local{};
  socklen_t peer_length = sizeof peer;
  socklen_t local_length = sizeof local;
  if (::getpeername(socket.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
      ::getsockname(socket.native_handle(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    return std::nullopt;
  }
  const auto account = sys::peer_account(peer, local);
  if (!account) return std::nullopt;
  return static_cast<std::uint32_t>(*account);
}

// Bytes the client sent that wait in the socket unread.
std::size_t unread_bytes(tcp::socket& socket) {
  int count = 0;
  if (::ioctl(socket.native_handle(), FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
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
  std::optional<bool> granted;  // for a head: whether its body may be large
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

// Where a connection is: waiting for a request, reading its head, reading its body, or answering
// it (from the end of its body to the end of its answer).
enum class Phase : std::uint8_t { Waiting, Head, Body, Answering };

struct Connection {
  Connection(tcp::socket socket, ClientAddress client) : stream(std::move(socket)), client(std::move(client)) {}
  beast::tcp_stream stream;
  ClientAddress client;  // the address empty when unknown
  std::chrono::milliseconds head_time{0};  // for each head, from its first byte
  bool between_requests = true;  // waiting for a request, or reading its head
  Phase phase = Phase::Waiting;
  bool answered_before = false;  // an idle keep-alive connection, not a new one
  bool foreign = false;          // of an account the server does not serve
  bool no_room = false;          // admitted only to be told that the server is busy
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
        accept_pause(io),
        room(io) {}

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
  asio::steady_timer room;  // woken when a place may have come free
  bool stopping = false;
  bool accepting = true;
  bool ended = false;

  void begin_shutdown() {
    if (stopping) return;
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    accept_pause.cancel();
    room.cancel();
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

  // Whether a connection may be closed to make room, and how readily: an idle keep-alive one
  // first (0), then one that never sent a byte (1), then one stuck in its head or body (2); none
  // for one that is answering or whose bytes wait unread, so that no request that has arrived is
  // closed unanswered.
  static std::optional<int> room_rank(Connection& connection) {
    if (connection.closed || connection.phase == Phase::Answering) return std::nullopt;
    if (unread_bytes(connection.stream.socket()) > 0) return std::nullopt;
    if (connection.phase != Phase::Waiting) return 2;
    return connection.answered_before ? 0 : 1;
  }

  // Whether a new connection of `peer` may be admitted: when the table, or the peer's share of
  // it, is full, the connection (of the peer, or of anyone) that most readily gives its place is
  // closed for it. False when no connection of the full table or share can give its place.
  bool make_room(const std::string& peer) {
    std::size_t open = 0;
    std::size_t of_peer = 0;
    for (const auto& connection : connections) {
      if (connection->closed) continue;
      ++open;
      if (!peer.empty() && connection->client.ip == peer) ++of_peer;
    }
    const bool share_full = !peer.empty() && of_peer >= limits.connections_per_peer;
    if (!share_full && open < limits.connections) return true;
    Connection* chosen = nullptr;
    int chosen_rank = 0;
    for (const auto& connection : connections) {
      if (share_full && connection->client.ip != peer) continue;
      const auto rank = room_rank(*connection);
      if (!rank) continue;
      if (!chosen || *rank < chosen_rank ||
          (*rank == chosen_rank && connection->waiting_since < chosen->waiting_since)) {
        chosen = connection.get();
        chosen_rank = *rank;
      }
    }
    if (!chosen) return false;
    chosen->close_now();
    return true;
  }

  // Wakes the accept loop when it waits for a place.
  void wake_room() { room.cancel(); }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
  asio::awaitable<bool> write(Connection& connection, WebResponse answer, unsigned version, bool head_only,
                              bool keep_alive);
  asio::awaitable<bool> write_streamed(const std::shared_ptr<Connection>& connection, WebResponse answer,
                                      unsigned version, bool head_only);
  asio::awaitable<void> refuse(Connection& connection, unsigned status, unsigned version, beast::flat_buffer& buffer);
  asio::awaitable<std::optional<WebResponse>> answer(const std::shared_ptr<Connection>& shared, WebRequest request);
  asio::awaitable<bool> may_send_large_body(const std::shared_ptr<Connection>& shared, WebRequest& head);
  asio::awaitable<bool> read_body(Connection& connection, Parser& parser, beast::flat_buffer& buffer,
                                  unsigned version);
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
    ClientAddress client;
    bool loopback = false;
    if (const auto endpoint = socket.remote_endpoint(ignored); !ignored) {
      client.ip = endpoint.address().to_string();
      client.port = endpoint.port();
      const auto address = endpoint.address();
      loopback = address.is_loopback() ||
                 (address.is_v6() && address.to_v6().is_v4_mapped() &&
                  asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback());
    }
    client.account = peer_account_of(socket);
    // While every place holds a request being answered, the new connection waits a moment for
    // one: its request, once it comes, is answered too. A check every quarter second covers bytes
    // that were still unread when the last place was looked at. Places held longer (answers that
    // stream) leave it a 503 instead of an end without a word.
    const auto given_up = std::chrono::steady_clock::now() + room_wait;
    bool admitted = make_room(client.ip);
    while (!admitted && !stopping && std::chrono::steady_clock::now() < given_up) {
      room.expires_at(std::min(given_up, std::chrono::steady_clock::now() + std::chrono::milliseconds(250)));
      co_await room.async_wait(use_tuple);
      admitted = make_room(client.ip);
    }
    if (stopping) break;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), std::move(client));
    connection->no_room = !admitted;
    // A loopback client whose account cannot be found is taken for another account's.
    if (const auto account = connection->client.account; limits.served_account) {
      connection->foreign = account ? *account != *limits.served_account && *account != 0 : loopback;
    }
    // Near a full table a head must come quickly: a slow one holds its place for less long.
    connection->head_time = connections.size() * 4 >= limits.connections * 3
                                ? std::min<std::chrono::milliseconds>(limits.head_time, busy_head_time)
                                : limits.head_time;
    connections.insert(connection);
    asio::co_spawn(io, serve(connection), [self, connection](const std::exception_ptr&) {
      connection->close_now();
      self->connections.erase(connection);
      self->wake_room();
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

asio::awaitable<bool> WebServerControl::State::may_send_large_body(const std::shared_ptr<Connection>& shared,
                                                                    WebRequest& head) {
  Connection& connection = *shared;
  auto pending = std::make_shared<Pending>(io);
  head.blocking = &blocking;
  head.reactor = &reactor;
  head.lifetime = pending;
  connection.pending = pending;
  router->check_body_access(head, [weak = std::weak_ptr<Pending>(pending)](bool granted) {
    const auto pending = weak.lock();
    if (!pending || pending->granted) return;
    pending->granted = granted;
    pending->signal.cancel();
  });
  if (!pending->granted && !connection.closed) co_await pending->signal.async_wait(use_tuple);
  connection.pending.reset();
  co_return !connection.closed && pending->granted.value_or(false);
}

asio::awaitable<bool> WebServerControl::State::read_body(Connection& connection, Parser& parser,
                                                          beast::flat_buffer& buffer, unsigned version) {
  auto& stream = connection.stream;
  // A body must keep up a rate after its grace, and end within its whole time: a client that
  // sends a byte now and then holds its place no longer than that.
  const auto start = std::chrono::steady_clock::now();
  const auto latest = start + limits.body_time;
  std::size_t received = 0;
  while (!parser.is_done()) {
    const auto owed = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        limits.body_grace + std::chrono::microseconds(received * 1'000'000 / std::max<std::size_t>(limits.body_rate, 1)));
    const auto by_rate = start + owed;
    stream.expires_at(std::min({latest, by_rate, std::chrono::steady_clock::now() + limits.progress_time}));
    auto [error, read] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
    if (error) {
      if (const auto status = refusal_status(error); status && !connection.closed) {
        co_await refuse(connection, *status, version, buffer);
      }
      co_return false;
    }
    received += read;
  }
  co_return true;
}

asio::awaitable<void> WebServerControl::State::serve(std::shared_ptr<Connection> connection) {
  auto self = shared_from_this();
  auto& stream = connection->stream;
  beast::flat_buffer buffer;
  // A client of another account of this computer is refused before anything it sends is read.
  if (connection->foreign || connection->no_room) {
    co_await refuse(*connection, connection->foreign ? 403 : 503, 11, buffer);
    connection->close_now();
    co_return;
  }
  bool first = true;
  // A new connection must send its first head within the head time; later ones may wait the idle
  // time before their head begins.
  stream.expires_after(connection->head_time);
  for (;;) {
    if (!connection->between_requests || connection->phase != Phase::Waiting) {
      connection->between_requests = true;
      connection->phase = Phase::Waiting;
      connection->waiting_since = std::chrono::steady_clock::now();
      wake_room();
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
    connection->phase = Phase::Head;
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
    connection->phase = Phase::Body;
    // A body larger than one without access may take is read only once the head shows access:
    // a client without a session cannot make the server hold a megabyte for it.
    std::optional<Access> access;
    if (!parser.is_done()) {
      const auto length = parser.content_length();
      if (!length || *length > limits.anonymous_body_bytes) {
        stream.expires_never();
        auto head = head_request(parser.get());
        head.client = connection->client;
        const bool granted = co_await may_send_large_body(connection, head);
        if (connection->closed) break;
        access = head.access;
        const auto allowed = granted ? limits.body_bytes : limits.anonymous_body_bytes;
        if (length && *length > allowed) {
          co_await refuse(*connection, 413, version, buffer);
          break;
        }
        parser.body_limit(allowed);
      }
    }
    if (!parser.is_done() && version == 11 && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      stream.expires_after(limits.progress_time);
      auto [error, written] = co_await http::async_write(stream, go_on, use_tuple);
      if (error) break;
    }
    if (!co_await read_body(*connection, parser, buffer, version)) break;
    stream.expires_never();
    connection->phase = Phase::Answering;
    const bool keep_alive = parser.keep_alive();
    auto request = to_web_request(parser.release());
    request.client = connection->client;
    request.access = access;
    const bool head_only = request.method == "HEAD";
    auto answer = co_await this->answer(connection, std::move(request));
    if (!answer) break;
    connection->answered_before = true;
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
