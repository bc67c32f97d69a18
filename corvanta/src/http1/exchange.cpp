/*
 * Runs one HTTP/1.1 request through to its final response. `http_execute` builds an `Exchange`
 * whose deadline is fixed at construction, and `run` loops once per redirect hop. Each hop chooses
 * a proxy and pool key, writes the request head, then either takes an idle connection from
 * `AgentCaches` or opens a new one through `http_connect`. It then uses `send_and_receive_head`,
 * allowing one retry when a reused connection proves dead. Finally it either reads the body with
 * `read_body`, which returns a reusable connection to the pool, or drains it and rewrites the
 * method and headers for the next URL. `AgentCaches` guards its idle lists with a mutex because
 * every thread sending through the agent shares it.
 */
#include "http1/exchange.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "http1/body_reader.hpp"
#include "http1/request_head.hpp"
#include "http1/response_head.hpp"
#include <corvanta/http1/url.hpp>
#include <corvanta/net/proxy.hpp>
#include "net/stream.hpp"
#include "net/tls.hpp"
#include "text.hpp"

namespace corvanta {

namespace {

using Clock = std::chrono::steady_clock;

// Checked with `<` before following, so at most 10 hops are followed; the eleventh redirect
// response is returned as the final one.
constexpr std::size_t max_redirects = 10;
// A redirect body above this size fails its drain, and the connection is then dropped instead of
// pooled.
constexpr std::uint64_t redirect_drain_limit = 65536;
// A body of at most this many bytes is appended to the head and sent in the same write; a larger
// one goes in a second write.
constexpr std::size_t shared_write_limit = 16384;
constexpr std::size_t read_buffer_bytes = 65536;
constexpr std::size_t connect_buffer_bytes = 4096;

// An idle connection is reused only when host, port, scheme, verification setting and proxy all
// match; the defaulted comparison orders keys in the pool map.
struct PoolKey {
  std::string host;
  std::uint16_t port = 0;
  bool https = false;
  bool verify = true;
  std::optional<std::tuple<std::string, std::uint16_t, bool>> proxy;
  auto operator<=>(const PoolKey&) const = default;
};

struct IdleEntry {
  std::unique_ptr<ByteStream> stream;
  // The time the connection went idle, used for the `max_idle_time` check.
  Clock::time_point since;
};

Error to_error(const WireError& error) {
  if (error.kind == WireErrorKind::Transport) return Error::Transport{error.text};
  return Error::Unconfirmed{error.text};
}

bool has_origin_change(const HttpUrl& from, const HttpUrl& to) {
  return from.https != to.https || from.host != to.host || from.port != to.port;
}

bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether a request may go again after a reused connection closed before any answer.
bool replays_safely(Method method) {
  return method == Method::Get || method == Method::Put || method == Method::Delete || method == Method::Head ||
         method == Method::Options;
}

}  // namespace

// Whatever arrived on an idle connection (data, a close, an error) makes it unusable; TLS
// session tickets alone do not.
namespace {
bool connection_is_stale(ByteStream& stream) { return stream.poll_idle() != IdleState::Quiet; }
}  // namespace

class AgentCaches {
 public:
  TlsConfigCache tls;

  // The newest idle connection of the key that is still usable; the others looked at are closed.
  std::unique_ptr<ByteStream> take_idle(const PoolKey& key) {
    const std::lock_guard lock(mutex_);
    const auto found = idle_.find(key);
    if (found == idle_.end()) return nullptr;
    auto& entries = found->second;
    std::unique_ptr<ByteStream> usable;
    const auto now = Clock::now();
    // Pops from the back, newest first; each popped entry that is too old or stale is destroyed at
    // the end of its iteration, which closes it, and older entries not reached stay pooled.
    while (!entries.empty() && !usable) {
      IdleEntry entry = std::move(entries.back());
      entries.pop_back();
      // An entry stamped later than `now` counts as fresh.
      const bool fresh = now < entry.since || now - entry.since < max_idle_time.as_chrono();
      if (fresh && !connection_is_stale(*entry.stream)) usable = std::move(entry.stream);
    }
    // Empty lists are removed so the map holds only keys with connections.
    if (entries.empty()) idle_.erase(found);
    return usable;
  }

  void return_to_pool(const PoolKey& key, std::unique_ptr<ByteStream> stream) {
    // The finished exchange's deadline is cleared before pooling; the next exchange sets its own
    // when it takes the stream.
    stream->set_deadline(std::nullopt);
    const std::lock_guard lock(mutex_);
    auto& entries = idle_[key];
    const auto now = Clock::now();
    // Expired entries of this key are pruned here as well as in `take_idle`.
    std::erase_if(entries, [&](const IdleEntry& entry) {
      return entry.since <= now && now - entry.since >= max_idle_time.as_chrono();
    });
    // At capacity the oldest entry, at the front, is closed; 32 entries become 31 and then 32
    // again after the push.
    if (entries.size() >= max_idle_per_key) entries.erase(entries.begin());
    entries.push_back({std::move(stream), now});
  }

  // Counts entries that may already be expired but not yet pruned.
  std::size_t idle_count() {
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [key, entries] : idle_) count += entries.size();
    return count;
  }

 private:
  std::mutex mutex_;
  std::map<PoolKey, std::vector<IdleEntry>> idle_;  // each list oldest first
};

std::shared_ptr<AgentCaches> new_agent_caches() { return std::make_shared<AgentCaches>(); }

// An agent without caches has no pool and reports 0.
std::size_t idle_connection_count(const Agent& agent) { return agent.caches ? agent.caches->idle_count() : 0; }

namespace {

// One request on one connection, as far as its response head.
struct Attempt {
  std::unique_ptr<ByteStream> stream;
  // True for a stream taken from the pool; it decides whether a failure may be retried.
  bool reused = false;
};

struct HeadFailure {
  WireError error;
  bool retry = false;  // the connection was reused and proved dead before the server answered
};

Error proxy_error(const ProxyEndpoint& proxy, std::string_view message) {
  return Error::Transport{"proxy " + proxy.host + ":" + std::to_string(proxy.port) + ": " + std::string(message)};
}

class Exchange {
 public:
  // The deadline is computed once, so redirects and retries all share one time budget rather than
  // each getting a fresh one.
  Exchange(const Agent& agent, AgentCaches& caches, const HttpRequest& request)
      : agent_(agent), caches_(caches), request_(request),
        deadline_(saturating_deadline(Clock::now(), exchange_time_limit(request))) {}

  std::expected<HttpResponse, Error> run();

 private:
  std::expected<std::unique_ptr<ByteStream>, Error> http_connect(const HttpUrl& url,
                                                            const std::optional<ProxyEndpoint>& proxy);
  std::expected<void, Error> open_tunnel(ByteStream& stream, const HttpUrl& url, const ProxyEndpoint& proxy);
  std::expected<ResponseHead, HeadFailure> send_and_receive_head(Attempt& attempt, std::string_view head,
                                                                 std::string_view body, Method method,
                                                                 std::string& received);
  // Reads the body and keeps or closes the connection.
  std::expected<std::string, WireError> read_body(std::unique_ptr<ByteStream> stream, const ResponseHead& head,
                                                  std::string received, std::uint64_t limit, const PoolKey& key);

  const Agent& agent_;
  AgentCaches& caches_;
  const HttpRequest& request_;
  // Every connection, read and write of the call ends by then.
  const Clock::time_point deadline_;
  // Shared by head and body reads, which never run at the same time within an exchange.
  std::array<char, read_buffer_bytes> buffer_{};
};

// Sends CONNECT and reads the proxy's answer with a small buffer of its own; a 2xx status means
// the stream now carries the tunnel.
std::expected<void, Error> Exchange::open_tunnel(ByteStream& stream, const HttpUrl& url, const ProxyEndpoint& proxy) {
  if (auto written = stream.write_all(write_connect_request(url, proxy)); !written)
    return std::unexpected(proxy_error(proxy, written.error().text));
  ResponseHeadReader reader{.method = Method::Get};
  std::array<char, connect_buffer_bytes> buffer{};
  for (;;) {
    auto count = stream.read_some(buffer);
    NetworkEvent event = EndOfStream{};
    if (!count) event = count.error();
    else if (*count > 0) event = BytesReceived{std::string_view(buffer.data(), *count)};
    // A read failure before any byte of the answer is reported with its own text rather than
    // passed to the head reader.
    if (!count && reader.buffer.empty()) return std::unexpected(proxy_error(proxy, count.error().text));
    auto step = receive_response_step(reader, event);
    if (!step) {
      const bool closed = std::holds_alternative<EndOfStream>(event);
      // A close during the answer is reported with a fixed message instead of the reader's error
      // text.
      return std::unexpected(proxy_error(proxy, closed ? "closed the connection" : step.error().text));
    }
    if (std::holds_alternative<ClosedBeforeResponse>(*step)) return std::unexpected(proxy_error(proxy, "closed the connection"));
    if (const auto* head = std::get_if<ResponseHead>(&*step)) {
      if (head->status >= 200 && head->status <= 299) return {};
      return std::unexpected(proxy_error(proxy, "refused CONNECT with status " + std::to_string(head->status)));
    }
  }
}

std::expected<std::unique_ptr<ByteStream>, Error> Exchange::http_connect(const HttpUrl& url,
                                                                   const std::optional<ProxyEndpoint>& proxy) {
  const Error timed_out = Error::Transport{"timed out (connect)"};
  const auto start = Clock::now();
  // Connecting ends at the earlier of the connect time-out and the exchange deadline; e.g. a 10 s
  // connect time-out with 4 s of exchange left gives 4 s.
  const auto deadline = std::min(saturating_deadline(start, request_.connect_timeout), deadline_);
  if (start >= deadline) return std::unexpected(timed_out);
  // With a proxy, the TCP connection goes to the proxy, not to the URL's host.
  const std::string& host = proxy ? proxy->host : url.host;
  const std::uint16_t port = proxy ? proxy->port : url.port;
  auto socket = connect_with_timeout(host, port, Duration::from_chrono(deadline - start));
  if (!socket) return std::unexpected(Error::Transport{host + ":" + std::to_string(port) + ": " + socket.error().text});
  // The handle is kept before any TLS layer wraps the stream, so socket time-outs can still be set
  // later.
  const int fd = (*socket)->socket_handle();
  std::unique_ptr<ByteStream> stream = std::move(*socket);
  stream->set_deadline(deadline_);

  // Gives the time left (and bounds the socket by it), or none once the deadline has passed.
  const auto time_left = [&]() -> bool {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    set_socket_timeouts(fd, std::min(Duration::from_chrono(deadline - now), request_.read_timeout));
    return true;
  };
  // A step that fails after the deadline has passed is reported as a time-out, whatever its own
  // error was.
  const auto late_or = [&](Error error) { return Clock::now() >= deadline ? timed_out : std::move(error); };

  // The order is: TLS to an https proxy, then CONNECT inside it, then TLS to the origin inside the
  // tunnel; plain http through a proxy gets no tunnel.
  if (proxy && proxy->https) {
    if (!time_left()) return std::unexpected(timed_out);
    auto config = caches_.tls.get(request_.verify_tls);
    if (!config) return std::unexpected(config.error());
    auto session = tls_handshake(*config, std::move(stream), proxy->host, request_.verify_tls);
    if (!session)
      return std::unexpected(late_or(error_with_context(session.error(), "proxy " + proxy->host + ":" + std::to_string(proxy->port))));
    stream = std::move(*session);
  }
  if (url.https && proxy) {
    if (!time_left()) return std::unexpected(timed_out);
    if (auto tunnel = open_tunnel(*stream, url, *proxy); !tunnel) return std::unexpected(late_or(tunnel.error()));
  }
  if (url.https) {
    if (!time_left()) return std::unexpected(timed_out);
    auto config = caches_.tls.get(request_.verify_tls);
    if (!config) return std::unexpected(config.error());
    auto session = tls_handshake(*config, std::move(stream), url.host, request_.verify_tls);
    if (!session) return std::unexpected(late_or(session.error()));
    stream = std::move(*session);
  }
  // Once connected, each socket operation is bounded by the read time-out again, while the
  // stream's `deadline_` still bounds the whole exchange.
  set_socket_timeouts(fd, request_.read_timeout);
  return stream;
}

std::expected<ResponseHead, HeadFailure> Exchange::send_and_receive_head(Attempt& attempt, std::string_view head,
                                                                        std::string_view body, Method method,
                                                                        std::string& received) {
  // Set on every attempt because a pooled socket may still carry time-outs from its connect.
  set_socket_timeouts(attempt.stream->socket_handle(), request_.read_timeout);
  auto written = attempt.stream->write_all(head);
  if (written && body.size() > shared_write_limit) written = attempt.stream->write_all(body);
  if (!written) {
    // A failed write is retried only on a reused connection and only when it did not time out; the
    // method is not checked here.
    const bool retry = attempt.reused && written.error().kind != IoErrorKind::TimedOut;
    return std::unexpected(HeadFailure{read_failure_error(written.error(), "send request"), retry});
  }
  ResponseHeadReader reader{.method = method};
  for (;;) {
    auto count = attempt.stream->read_some(buffer_);
    NetworkEvent event = EndOfStream{};
    if (!count) event = count.error();
    else if (*count > 0) event = BytesReceived{std::string_view(buffer_.data(), *count)};
    auto step = receive_response_step(reader, event);
    // A response that fails to parse is never retried.
    if (!step) return std::unexpected(HeadFailure{step.error()});
    if (std::holds_alternative<ClosedBeforeResponse>(*step)) {
      return std::unexpected(HeadFailure{unconfirmed_failure("connection closed before a response"),
                                         attempt.reused && replays_safely(method)});
    }
    if (auto* response = std::get_if<ResponseHead>(&*step)) {
      // Bytes read past the head are the start of the body and go to `read_body`.
      received = std::move(reader.buffer);
      return std::move(*response);
    }
  }
}

std::expected<std::string, WireError> Exchange::read_body(std::unique_ptr<ByteStream> stream, const ResponseHead& head,
                                                         std::string received, std::uint64_t limit,
                                                         const PoolKey& key) {
  BodyReader reader = begin_response_body(head.framing, limit, std::move(received));
  if (reader.failure) return std::unexpected(*reader.failure);
  // The first pass consumes only bytes already received with the head.
  auto progress = read_body_with_limit(reader);
  while (progress && *progress == BodyProgress::NeedMore) {
    auto count = stream->read_some(buffer_);
    NetworkEvent event = EndOfStream{};
    if (!count) event = count.error();
    else if (*count > 0) event = BytesReceived{std::string_view(buffer_.data(), *count)};
    progress = receive_body_step(reader, event);
    // After end of stream no more bytes can come, so the step's result is final.
    if (progress && std::holds_alternative<EndOfStream>(event)) break;
  }
  if (!progress) return std::unexpected(progress.error());
  // Pooled only if the server did not ask to close, the body did not end with the close, and no
  // stray bytes follow it; otherwise the stream is destroyed here.
  const bool keep = !head.close && head.framing.kind != BodyFraming::Kind::UntilClose && leftover_bytes(reader).empty();
  if (keep) caches_.return_to_pool(key, std::move(stream));
  return std::move(reader.body);
}

std::expected<HttpResponse, Error> Exchange::run() {
  if (auto bad = validate_request_headers(request_.headers)) return std::unexpected(Error::Transport{"bad request: " + *bad});
  auto parsed = parse_absolute_url(request_.url);
  if (!parsed) return std::unexpected(Error::Transport{"bad request: " + to_text(parsed.error())});

  HttpUrl url = std::move(*parsed);
  Method method = request_.method;
  std::string body = request_.body ? *request_.body : std::string();
  std::vector<Header> headers = request_.headers;
  // Every body has a limit: 0 asks for the default cap, never for an unbounded read.
  const std::uint64_t limit = request_.body_limit == 0 ? zero_limit_body_cap : request_.body_limit;

  for (std::size_t redirects = 0;; ++redirects) {
    const auto proxy = proxy_for_url(agent_.proxies, url);
    PoolKey key{url.host, url.port, url.https, request_.verify_tls, std::nullopt};
    if (proxy) key.proxy = std::tuple(proxy->host, proxy->port, proxy->https);

    // Inside a tunnel the head is the direct one; plain http through a proxy uses the absolute form.
    const std::optional<ProxyEndpoint> head_proxy = url.https ? std::nullopt : proxy;
    std::string head = write_request_head(agent_.head_user_agent, method, url, headers, body, head_proxy);
    // The head is built with the full body, so its framing holds whether or not the body is
    // appended here.
    if (body.size() <= shared_write_limit) head += body;

    // Marked reused before the pool result is known; a fresh connection made below resets the
    // flag.
    Attempt attempt{caches_.take_idle(key), true};
    if (attempt.stream) attempt.stream->set_deadline(deadline_);
    std::string received;
    std::optional<ResponseHead> response;
    // A retry clears the attempt, so the next pass connects anew with `reused` false, whose
    // failure is final; this allows at most one retry per hop.
    while (!response) {
      if (!attempt.stream) {
        auto opened = http_connect(url, proxy);
        if (!opened) return std::unexpected(opened.error());
        attempt = {std::move(*opened), false};
      }
      auto result = send_and_receive_head(attempt, head, body, method, received);
      if (result) {
        response = std::move(*result);
      } else if (result.error().retry) {
        attempt = {};
      } else {
        return std::unexpected(to_error(result.error().error));
      }
    }

    std::optional<HttpUrl> next;
    // Only the first Location header counts; if it does not resolve, the redirect response itself
    // becomes the final answer.
    if (request_.follow_redirects && redirects < max_redirects && is_redirect_status(response->status)) {
      for (const Header& header : response->headers) {
        if (header.name != "location") continue;
        if (auto resolved = resolve_url_reference(url, trim_unicode(header.value))) next = std::move(*resolved);
        break;
      }
    }
    if (next) {
      // 307 and 308 keep the method and body; the other redirect statuses may turn the request
      // into a GET below.
      const bool keeps_method = response->status == 307 || response->status == 308;
      const bool cross_origin = has_origin_change(url, *next);
      // A downgrade from https to http fails the whole call instead of returning the redirect
      // response.
      if (url.https && !next->https)
        return std::unexpected(Error::Transport{"refused a redirect from https to http"});
      // A body is never carried to another origin: such a redirect is the final answer.
      if (cross_origin && keeps_method && !body.empty()) next.reset();
    }
    if (!next) {
      auto body_bytes = read_body(std::move(attempt.stream), *response, std::move(received), limit, key);
      if (!body_bytes) return std::unexpected(to_error(body_bytes.error()));
      return HttpResponse{response->status, std::move(response->headers), std::move(*body_bytes)};
    }

    // Drained so that the connection can serve the next hop; a broken body only costs it.
    (void)read_body(std::move(attempt.stream), *response, std::move(received), redirect_drain_limit, key);

    const auto status = response->status;
    // 301 and 302 turn only POST into GET, while 303 turns everything but GET and HEAD into GET;
    // the body goes, along with the headers that described it.
    if (((status == 301 || status == 302) && method == Method::Post) ||
        (status == 303 && method != Method::Get && method != Method::Head)) {
      method = Method::Get;
      body.clear();
      std::erase_if(headers, [](const Header& header) { return !keeps_header_without_body(header.name); });
    }
    // Compared with the URL before this hop, so each origin change on the way filters the headers
    // again.
    if (has_origin_change(url, *next)) {
      std::erase_if(headers, [](const Header& header) { return !keeps_header_across_origins(header.name); });
    }
    // Any Referer, sent by the caller or added by an earlier hop, is replaced by the one computed
    // for this hop, or removed.
    std::erase_if(headers, [](const Header& header) { return equals_ignoring_ascii_case(header.name, "referer"); });
    if (auto referer = referer_for_redirect(url, *next)) headers.push_back({"Referer", std::move(*referer)});
    url = std::move(*next);
  }
}

}  // namespace

Duration exchange_time_limit(const HttpRequest& request) {
  // Each time-out is capped before the sum, so the addition cannot overflow; e.g. connect 10 s and
  // read 30 s give 100 s, and the total never exceeds 600 s.
  const auto cut = [](Duration duration) { return std::min(duration, max_exchange_time).as_chrono(); };
  const auto total = cut(request.connect_timeout) + 3 * cut(request.read_timeout);
  return std::min(Duration::from_chrono(total), max_exchange_time);
}

bool keeps_header_without_body(std::string_view name) {
  // Lowercased first, so header names match regardless of case.
  const auto lower = ascii_lower(name);
  return lower != "content-type" && lower != "content-length" && lower != "content-encoding" &&
         lower != "transfer-encoding";
}

bool keeps_header_across_origins(std::string_view name) {
  // Only headers that say nothing about the sender travel to another origin: service keys and
  // headers written into a URL stay with the origin they were meant for.
  const auto lower = ascii_lower(name);
  return lower == "accept" || lower == "accept-language" || lower == "user-agent";
}

std::expected<HttpResponse, Error> http_execute(const Agent& agent, const HttpRequest& request) {
  // Without agent caches, this call gets a pool of its own, and any connection it keeps is closed
  // when the call returns.
  std::shared_ptr<AgentCaches> caches = agent.caches ? agent.caches : new_agent_caches();
  Exchange exchange(agent, *caches, request);
  return exchange.run();
}

}  // namespace corvanta
