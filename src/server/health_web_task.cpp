// The web task of a server without its web layer: GET /health and nothing else.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <list>
#include <string>

#include "server/server_context.hpp"
#include "server/web_task.hpp"
#include "sys/listener.hpp"

namespace quarrytide {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Far more than a health probe's request.
constexpr std::size_t request_limit = 8 * 1024;

// Only the first line is looked at. "GET /health HTTP/1.1" and a bare "GET /health" get 200 with
// "ok\n". "GET /healthz HTTP/1.1", "GET /health?x HTTP/1.1" and other methods get 404. The length
// header is the body's byte count, 3 for "ok\n".
std::string answer_to(std::string_view request) {
  const std::string_view first_line = request.substr(0, request.find("\r\n"));
  const bool health = first_line.starts_with("GET /health ") || first_line == "GET /health";
  const std::string_view status = health ? "200 OK" : "404 Not Found";
  const std::string_view body = health ? "ok\n" : "not found\n";
  return std::string("HTTP/1.1 ").append(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Answers one request on each accepted connection and closes it. After shutdown is signalled it
// stops accepting, cancels what is pending, and posts `on_end` once no connection remains.
class HealthOnlyServer : public std::enable_shared_from_this<HealthOnlyServer> {
 public:
  HealthOnlyServer(WebTaskStart start, tcp::acceptor acceptor)
      : io_(start.io), acceptor_(std::move(acceptor)), server_(std::move(start.server)), on_end_(std::move(start.on_end)) {}

  // The object must already be owned by a `shared_ptr`, because of `weak_from_this` and
  // `shared_from_this`. The shutdown callback may run on another thread, so it only posts `stop`
  // to the io context. Its weak pointer keeps the subscription from holding the server alive.
  void begin() {
    auto weak = weak_from_this();
    auto& io = io_;
    shutdown_subscription_.emplace(server_->shutdown.on_set([weak, &io] {
      asio::post(io, [weak] {
        if (auto self = weak.lock()) self->stop();
      });
    }));
    accept();
  }

 private:
  struct Connection {
    // The buffer's maximum is `request_limit`, so headers that do not end within 8 KiB make the
    // read fail and the connection closes unanswered.
    explicit Connection(asio::io_context& io) : socket(io), request(request_limit) {}
    tcp::socket socket;
    asio::streambuf request;
    std::string answer;
  };
  using Connections = std::list<std::shared_ptr<Connection>>;

  void accept() {
    // Each completion arms the next accept until `stop` closes the acceptor. That close completes
    // the pending accept, which sees `stopping_` and tries to end. A failed accept is skipped.
    acceptor_.async_accept([self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
      if (self->stopping_) return self->end_when_idle();
      if (!error) self->serve(std::move(socket));
      self->accept();
    });
  }

  void serve(tcp::socket socket) {
    auto connection = std::make_shared<Connection>(io_);
    connection->socket = std::move(socket);
    // A list iterator stays valid while other connections come and go, so the handlers erase
    // exactly this entry.
    const auto place = connections_.insert(connections_.end(), connection);
    asio::async_read_until(
        connection->socket, connection->request, "\r\n\r\n",
        [self = shared_from_this(), connection, place](const boost::system::error_code& error, std::size_t) {
          if (error) return self->close(place);
          const auto data = connection->request.data();
          // The answer is kept in the connection, which the handler keeps alive, because the
          // buffer of `async_write` must outlive the write.
          connection->answer = answer_to(std::string(asio::buffers_begin(data), asio::buffers_end(data)));
          asio::async_write(connection->socket, asio::buffer(connection->answer),
                            [self, place](const boost::system::error_code&, std::size_t) { self->close(place); });
        });
  }

  void close(Connections::iterator place) {
    boost::system::error_code ignored;
    (*place)->socket.shutdown(tcp::socket::shutdown_both, ignored);
    (*place)->socket.close(ignored);
    connections_.erase(place);
    if (stopping_) end_when_idle();
  }

  void stop() {
    if (stopping_) return;
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // A request not read yet is not waited for.
    for (auto& connection : connections_) connection->socket.cancel(ignored);
    // Cancelled operations complete with errors and reach `close`, which retries the end as each
    // connection goes.
    end_when_idle();
  }

  void end_when_idle() {
    // Ends only once the acceptor is closed and no connection is left; `ended_` keeps `on_end_`
    // from being posted twice by the several callers.
    if (ended_ || !connections_.empty() || acceptor_.is_open()) return;
    ended_ = true;
    shutdown_subscription_.reset();
    // Posted rather than called, so it runs after the current handler returns.
    if (on_end_) asio::post(io_, std::move(on_end_));
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  std::shared_ptr<ServerContext> server_;
  std::function<void()> on_end_;
  std::optional<Subscription> shutdown_subscription_;
  Connections connections_;
  bool stopping_ = false;
  bool ended_ = false;
};

}  // namespace

WebTaskStarter health_only_web_task() {
  return [](WebTaskStart start) {
    const auto bound = sys::bound_address(start.listener.get());
    // An IPv6 address text contains ':', an IPv4 one does not; when the bound address cannot be
    // read, IPv4 is assumed.
    const tcp protocol = bound && bound->address.find(':') != std::string::npos ? tcp::v6() : tcp::v4();
    tcp::acceptor acceptor(start.io);
    boost::system::error_code error;
    acceptor.assign(protocol, start.listener.get(), error);
    if (error) {
      // Nothing can be served; the task ends at once.
      if (start.on_end) asio::post(start.io, std::move(start.on_end));
      return;
    }
    (void)start.listener.release();
    auto server = std::make_shared<HealthOnlyServer>(std::move(start), std::move(acceptor));
    server->begin();
  };
}

}  // namespace quarrytide
