// A web request and its answer as the router, the layers and the handlers see them: plain values,
// independent of the HTTP engine that reads and writes them on the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarrytide {

class MessageBundle;
class BlockingWork;
class Reactor;

// What a request carries that gives it access, found once per request (`check_session`): the
// admin token or the metrics token as a bearer token, a session cookie, or none of these.
enum class Access : std::uint8_t { AdminToken, Session, MetricsToken, Anonymous };

// The peer of a connection as its socket reports it, and the account that owns the client's
// socket when the client runs on this computer (none for another computer's).
struct ClientAddress {
  std::string ip;
  std::uint16_t port = 0;
  std::optional<std::uint32_t> account;
};

// A header list with case-insensitive names; names are kept lower-case.
class HeaderList {
 public:
  // The first value of `name`, or nothing.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  // Replaces every value of `name` with this one, or adds it at the end.
  void set(std::string_view name, std::string value);
  // Adds one more value of `name`.
  void append(std::string_view name, std::string value);
  void remove(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// One path parameter that the router matched: its name and its decoded value.
struct PathParameter {
  std::string_view name;
  std::string value;
};

struct WebRequest {
  std::string method;  // as sent, case-sensitive
  std::string target;  // as sent
  std::string path;    // the target up to its first "?"
  std::string query;   // after the first "?", without it
  unsigned version = 11;  // 10 or 11
  HeaderList headers;
  std::string body;
  ClientAddress client;

  // Set on the way in: the parameters of the matched route (decoded), the request's catalog
  // language (by the language layer) and the way to its blocking work (by the transport).
  std::vector<PathParameter> parameters;
  std::shared_ptr<const MessageBundle> language;
  BlockingWork* blocking = nullptr;
  // The runtime's reactor, for handlers that wait on descriptors (set by the transport).
  Reactor* reactor = nullptr;
  // Alive while the transport still holds the request: blocking work that comes back after the
  // connection has ended finds it expired and goes no further. Empty when the caller keeps the
  // request alive itself (an in-process call).
  std::weak_ptr<void> lifetime;
  // The request's access, once found.
  std::optional<Access> access;

  // The value of the path parameter `name`, or nothing.
  [[nodiscard]] std::optional<std::string_view> parameter(std::string_view name) const;
};

// A body made while it is sent (an event stream, a file fed from a pipe). The transport polls it
// on the runtime's thread whenever the connection can take more: each poll gives the next piece,
// says that nothing is ready yet, ends the body, or fails it. A body that is waiting calls `wake`
// (from any thread, any number of times, also after it ended) when it may have more; the transport
// polls again then, or once `poll_after` has passed at the latest: a span, so that the body keeps
// its times on its own clock. The transport drops the body when the connection ends, so a body
// never outlives its client for long; it frames the pieces itself (chunked on HTTP/1.1, until the
// close on HTTP/1.0) and closes the connection after the body. A failed body is cut: the
// connection ends without the body's normal end (no last chunk on HTTP/1.1, a reset on HTTP/1.0),
// so that the client never takes what it got for the whole.
struct BodyPoll {
  enum class State : std::uint8_t { Piece, Waiting, Done, Failed };
  State state = State::Done;
  std::string bytes;  // the piece, never empty; for a failure its reason, never sent
  std::optional<std::chrono::nanoseconds> poll_after;  // when waiting

  static BodyPoll piece(std::string bytes) { return {State::Piece, std::move(bytes), std::nullopt}; }
  static BodyPoll waiting(std::optional<std::chrono::nanoseconds> poll_after = std::nullopt) {
    return {State::Waiting, {}, poll_after};
  }
  static BodyPoll done() { return {}; }
  static BodyPoll failed(std::string reason) { return {State::Failed, std::move(reason), std::nullopt}; }
};

class StreamedBody {
 public:
  virtual ~StreamedBody() = default;
  virtual BodyPoll poll(const std::function<void()>& wake) = 0;
};

struct WebResponse {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  // When set, the body sent instead of `body`. A HEAD request gets the head only, and the body
  // is never polled.
  std::shared_ptr<StreamedBody> streamed;
};

// An answer of `status` with the content type "text/plain; charset=utf-8" and `text` followed by
// a line feed.
WebResponse plain_text_response(unsigned status, std::string_view text);

// An answer of 200 with the content type "text/html; charset=utf-8" and `document` as it is.
WebResponse html_response(std::string document);

// Hands a request's answer back; called once, on the runtime's thread.
using Respond = std::function<void(WebResponse)>;
// A handler or the rest of a layer chain. The request stays alive until `respond` is called or
// the connection ends, whichever comes first: a handler that answers later copies what it needs.
using Handler = std::function<void(WebRequest&, Respond)>;
// A layer around `next`: it may answer itself, or call `next` and change its answer on the way out.
using Layer = std::function<void(WebRequest&, const Handler& next, Respond)>;

// `next` wrapped in `layer`.
Handler with_layer(Layer layer, Handler next);

}  // namespace quarrytide
