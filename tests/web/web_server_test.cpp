/*
 * Drives a web server task over real loopback sockets with WebServerRunner and RawClient. The
 * tests check HTTP/1.x framing, refusals, time and size limits, the connection table and shutdown.
 * Each test builds a router with make_test_router, often with HeldAnswers keeping a handler's
 * Respond callbacks so an exchange stays open until the test finishes it on the server's
 * io_context. Raw bytes go out exactly as written, so malformed and pipelined input reaches the
 * parser unchanged. Answers come back as WireAnswer values and are checked for status, body and
 * headers.
 */
#include "web/web_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/captured_streams.hpp"
#include "support/catalog_language.hpp"
#include "support/test_router.hpp"
#include "web/router.hpp"
#include "web/web_client.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A keep-alive health request, reused across tests as a request whose answer is "ok\n".
constexpr std::string_view get_health = "GET /health HTTP/1.1\r\nHost: t\r\n\r\n";

// Applied to an asset answer and to each refusal, so answers the server makes on its own carry
// these headers too.
void expect_security_headers(const WireAnswer& answer) {
  EXPECT_EQ(answer.header("content-security-policy"),
            "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
  EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(answer.header("referrer-policy"), "same-origin");
  EXPECT_EQ(answer.header("cross-origin-opener-policy"), "same-origin");
  EXPECT_EQ(answer.header("cross-origin-resource-policy"), "same-origin");
}

// A handler that answers only when the test says so, on the server's thread.
class HeldAnswers {
 public:
  // Each request's Respond is stored instead of called, so the exchange stays open until release.
  Handler handler() {
    return [this](WebRequest&, Respond respond) {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(respond));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // Polls every 10 ms for at most 500 rounds, about 5 seconds, since handlers are reached on the
  // server's thread.
  bool wait_for(std::size_t wanted) {
    for (int i = 0; i < 500 && count() < wanted; ++i) std::this_thread::sleep_for(10ms);
    return count() >= wanted;
  }
  void release(boost::asio::io_context& io, std::string text) {
    // Posted to io so the answer is given on the server's thread; held callbacks are answered
    // first in, first out.
    boost::asio::post(io, [this, text] {
      std::lock_guard lock(mutex_);
      auto respond = std::move(held_.front());
      held_.erase(held_.begin());
      respond(plain_text_response(200, text));
    });
  }

 private:
  std::mutex mutex_;
  std::vector<Respond> held_;
};

TEST(WebServer, KeepAliveConnectionsAreReusedAndPipelinedAnswersKeepTheirOrder) {
  WebServerRunner server(make_test_router({}));
  RawClient client(server.port());
  // Three requests go in one write, and the unknown /nope in the middle must neither block nor
  // reorder the health answers around it.
  ASSERT_TRUE(client.send(fmt::format("{}GET /nope HTTP/1.1\r\nHost: t\r\n\r\n{}", get_health, get_health)));
  const auto first = client.answer();
  const auto second = client.answer();
  const auto third = client.answer();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->status, 200u);
  EXPECT_EQ(first->body, "ok\n");
  EXPECT_EQ(second->status, 404u);
  EXPECT_EQ(second->body, "page not found\n");
  EXPECT_EQ(third->status, 200u);
  ASSERT_TRUE(client.send(get_health));
  ASSERT_TRUE(client.answer());
  // After a fourth exchange the connection stays open, since HTTP/1.1 keeps it alive unless told
  // otherwise.
  EXPECT_FALSE(client.closed_within(100ms));
}

TEST(WebServer, Http10ClosesAfterItsAnswer) {
  WebServerRunner server(make_test_router({}));
  RawClient client(server.port());
  ASSERT_TRUE(client.send("GET /health HTTP/1.0\r\n\r\n"));
  const auto answer = client.answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, "ok\n");
  // An HTTP/1.0 request without keep-alive makes the server close after its answer.
  EXPECT_TRUE(client.closed_within(2s));
}

TEST(WebServer, HeadAnswersLikeGetWithoutABody) {
  WebServerRunner server(make_test_router({}));
  RawClient client(server.port());
  ASSERT_TRUE(client.send(fmt::format("HEAD /health HTTP/1.1\r\nHost: t\r\n\r\n"
                                      "HEAD /assets/style.css?v=1 HTTP/1.1\r\nHost: t\r\n\r\n{}",
                                      get_health)));
  // answer(true) reads a head only, because a HEAD answer carries no body.
  const auto health = client.answer(true);
  const auto style = client.answer(true);
  const auto after = client.answer();
  ASSERT_TRUE(health && style && after);
  EXPECT_EQ(health->status, 200u);
  // Three bytes is the length of the "ok\n" a GET would carry.
  EXPECT_EQ(health->header("content-length"), "3");
  EXPECT_EQ(health->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(style->status, 200u);
  EXPECT_EQ(style->header("content-type"), "text/css");
  // 31536000 seconds is 365 days, so the asset gets a year-long immutable cache even with a ?v=1
  // query.
  EXPECT_EQ(style->header("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_NE(style->header("content-length"), "0");
  expect_security_headers(*style);
  // The third answer reads whole, so nothing of a body came after the two heads.
  EXPECT_EQ(after->status, 200u);
  EXPECT_EQ(after->body, "ok\n");
}

TEST(WebServer, ABodyThatWaitsForLeaveToComeGetsIt) {
  WebServerRunner server(make_test_router({}));
  RawClient client(server.port());
  // With Expect: 100-continue, the server must send an interim 100 before the client sends its
  // body.
  ASSERT_TRUE(client.send("POST /login HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  const auto go_on = client.answer();
  ASSERT_TRUE(go_on);
  EXPECT_EQ(go_on->status, 100u);
  ASSERT_TRUE(client.send("abc"));
  const auto answer = client.answer();
  ASSERT_TRUE(answer);
  // The final answer comes only after the three body bytes have been sent.
  EXPECT_EQ(answer->status, 501u);
}

// A body that gives one piece and then fails.
class FailingBody final : public StreamedBody {
 public:
  BodyPoll poll(const std::function<void()>&) override {
    // std::exchange returns the old flag, so the first poll gives "abc" and every later poll
    // fails.
    return std::exchange(given_, true) ? BodyPoll::failed("broken") : BodyPoll::piece("abc");
  }

 private:
  bool given_ = false;
};

TEST(WebServer, AFailedBodyIsCutWithoutItsNormalEnd) {
  const Handler failing = [](WebRequest&, Respond respond) {
    WebResponse answer;
    answer.streamed = std::make_shared<FailingBody>();
    respond(std::move(answer));
  };
  WebServerRunner server(make_test_router({{RouteKind::Login, "GET", failing}}));
  {
    // No last chunk on HTTP/1.1.
    RawClient client(server.port());
    ASSERT_TRUE(client.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::string said = client.rest();
    ASSERT_TRUE(take_answer(said, true));
    // The "3\r\nabc\r\n" chunk arrives but the closing zero-length chunk never does, so the client
    // can tell the body broke.
    EXPECT_EQ(said, "3\r\nabc\r\n");
  }
  // A reset on HTTP/1.0, where a close would look like the body's end.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /login HTTP/1.0\r\n\r\n";
  // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buffer[4096];
  ssize_t got = 0;
  // Reads until the stream ends or fails: an orderly close would give 0, and a reset gives -1.
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
  }
  // errno is taken before close, which may set errno itself.
  const int error = errno;
  ::close(fd);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(error, ECONNRESET);
}

TEST(WebServer, TheHttp2PrefaceGetsNoAnswer) {
  WebServerRunner server(make_test_router({}));
  RawClient client(server.port());
  // The explicit length 33 keeps the embedded NUL bytes of the HTTP/2 preface.
  ASSERT_TRUE(client.send(std::string_view("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\x12\x04\0\0\0\0\0", 33)));
  // Nothing at all is written back before the connection ends.
  EXPECT_EQ(client.rest(), "");
}

TEST(WebServer, RequestsItCannotServeAreRefusedAndClosed) {
  WebServerRunner server(make_test_router({}));
  // A 17 KiB header value goes past the head limit and is refused with 431.
  const std::string big_header = "GET /health HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n";
  const std::string big_body = "POST /login HTTP/1.1\r\nHost: t\r\nContent-Length: 2097152\r\n\r\n" +
                               std::string(2 * 1024 * 1024, 'b');
  // 0x180000 is 1,572,864 bytes, 1.5 MiB in a single chunk, which is refused with 413 like the 2
  // MiB body.
  const std::string big_chunk = "POST /login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n180000\r\n" +
                                std::string(0x180000, 'c') + "\r\n0\r\n\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    unsigned status;
  };
  // Each framing ambiguity is a 400 rather than a guess at where the body ends: Content-Length
  // with Transfer-Encoding in either order, or two lengths.
  const Case cases[] = {
      {"17 KiB of headers", big_header, 431},
      {"a 2 MiB body", big_body, 413},
      {"a 1.5 MiB chunk", big_chunk, 413},
      {"Content-Length with Transfer-Encoding",
       "POST /login HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400},
      {"Transfer-Encoding before Content-Length",
       "POST /login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"two Content-Lengths", "POST /login HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       400},
      {"a NUL in the target", std::string("GET /he\0alth HTTP/1.1\r\nHost: t\r\n\r\n", 35), 400},
      {"no request line", "HELLO\r\n\r\n", 400},
      {"a header without a colon", "GET / HTTP/1.1\r\nHost t\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh connection, since every refusal closes its own.
    RawClient client(server.port());
    client.send(c.bytes);
    const auto answer = client.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->header("connection"), "close");
    expect_security_headers(*answer);
    EXPECT_TRUE(client.closed_within(5s));
  }
  // The server goes on serving.
  RawClient client(server.port());
  client.send(get_health);
  EXPECT_EQ(client.answer()->status, 200u);
}

TEST(WebServer, TimeLimitsCloseStalledConnectionsAtTheLimitNotBefore) {
  WebLimits limits;
  // head_time, idle_time and progress_time are cut to about a second, so each stall shows up
  // within the test's waits.
  limits.head_time = 1s;
  limits.idle_time = 1500ms;
  limits.progress_time = 1s;
  WebServerRunner server(make_test_router({}), limits);

  RawClient stalled_head(server.port());
  // A head cut off mid-header must still be open at 600 ms and closed by the 1 s head limit within
  // the next 3 s.
  stalled_head.send("GET /health HTTP/1.1\r\nHost:");
  // This client connects but never sends a byte.
  RawClient silent(server.port());
  RawClient stalled_body(server.port());
  // Three of ten body bytes are sent, then nothing more.
  stalled_body.send("POST /login HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
  RawClient idle(server.port());
  idle.send(get_health);
  ASSERT_TRUE(idle.answer());

  EXPECT_FALSE(stalled_head.closed_within(600ms));
  EXPECT_TRUE(stalled_head.closed_within(3s));
  EXPECT_TRUE(silent.closed_within(1s));
  EXPECT_TRUE(stalled_body.closed_within(1s));
  EXPECT_FALSE(idle.closed_within(100ms));  // 1.5 s from its answer
  EXPECT_TRUE(idle.closed_within(2s));
}

TEST(WebServer, ShutdownWithoutConnectionsEndsAtOnceAndClosesTheListener) {
  WebServerRunner server(make_test_router({}));
  server.shutdown();
  EXPECT_TRUE(server.ended_within(2s));
  // The listener is closed, so connecting now fails and RawClient's constructor throws.
  EXPECT_THROW(RawClient(server.port()), std::runtime_error);
}

TEST(WebServer, ShutdownClosesConnectionsBetweenRequestsAtOnce) {
  WebServerRunner server(make_test_router({}));
  RawClient half_head(server.port());
  half_head.send("GET /health HTTP/1.1\r\nHo");
  RawClient idle(server.port());
  idle.send(get_health);
  ASSERT_TRUE(idle.answer());
  std::this_thread::sleep_for(50ms);  // both reach the server before the shutdown
  server.shutdown();
  // Neither connection is in an exchange, so both close at once rather than waiting out a drain.
  EXPECT_TRUE(half_head.closed_within(1s));
  EXPECT_TRUE(idle.closed_within(1s));
  EXPECT_TRUE(server.ended_within(2s));
}

TEST(WebServer, ShutdownLetsAnExchangeFinishThenCloses) {
  HeldAnswers held;
  WebServerRunner server(make_test_router({{RouteKind::Login, "GET", held.handler()}}));
  RawClient waiting(server.port());
  waiting.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(held.wait_for(1));
  server.shutdown();
  // A held exchange keeps the task alive past shutdown until it is answered.
  EXPECT_FALSE(server.ended_within(200ms));
  held.release(server.io(), "done");
  const auto answer = waiting.answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "done\n");
  // The last answer after shutdown tells the client the connection closes.
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_TRUE(waiting.closed_within(1s));
  EXPECT_TRUE(server.ended_within(2s));
}

TEST(WebServer, TheDrainIsCutAtItsLimit) {
  HeldAnswers held;
  WebLimits limits;
  // The drain may last 500 ms, and the held exchange is never answered within it.
  limits.drain_time = 500ms;
  WebServerRunner server(make_test_router({{RouteKind::Login, "GET", held.handler()}}), limits);
  RawClient waiting(server.port());
  waiting.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(held.wait_for(1));
  server.shutdown();
  // The task is not ended at 200 ms but ends within 2 s, so the cut falls near the 500 ms drain
  // limit.
  EXPECT_FALSE(server.ended_within(200ms));
  EXPECT_TRUE(server.ended_within(2s));
  // The cut connection receives no answer bytes.
  EXPECT_EQ(waiting.rest(), "");
  held.release(server.io(), "late");  // an answer after the cut goes nowhere
}

TEST(WebServer, ASlowHandlerHoldsUpOnlyItsOwnConnection) {
  HeldAnswers held;
  WebServerRunner server(make_test_router({{RouteKind::Login, "GET", held.handler()}}));
  RawClient slow(server.port());
  slow.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(held.wait_for(1));
  RawClient quick(server.port());
  quick.send(get_health);
  // This request is served while slow's exchange is still held.
  ASSERT_TRUE(quick.answer());
  held.release(server.io(), "slow");
  // plain_text_response adds a newline, so "slow" comes back as "slow\n".
  EXPECT_EQ(slow.answer()->body, "slow\n");
}

TEST(WebServer, EachRequestCarriesThePeerAddress) {
  const auto router = make_test_router({{RouteKind::Login, "GET", [](WebRequest& request, Respond respond) {
                                      respond(plain_text_response(200, fmt::format("{} {}", request.client.ip,
                                                                                   request.client.port != 0)));
                                    }}});
  WebServerRunner server(router);
  RawClient client(server.port());
  client.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(client.answer()->body, "127.0.0.1 true\n");
}

// A full table, or a peer's full share of it, makes room by closing the connection that has waited
// longest for a request; a connection in an exchange stays.
TEST(WebServer, AFullTableClosesTheConnectionLongestWaitingForARequest) {
  HeldAnswers held;
  WebServerRunner server(make_test_router({{RouteKind::Login, "GET", held.handler()}}),
                         WebLimits{.connections = 6, .connections_per_peer = 4});
  const auto from = [](std::uint32_t last) { return std::optional<std::uint32_t>((127u << 24) | last); };
  // busy's exchange is held for the whole test, and as an exchange it is never closed to make
  // room.
  RawClient busy(server.port(), from(1));
  ASSERT_TRUE(busy.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(held.wait_for(1));
  std::vector<std::unique_ptr<RawClient>> waiting;
  // With busy and these three, peer 1 holds its full share of 4 out of the table's 6 places.
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<RawClient>(server.port(), from(1)));
    std::this_thread::sleep_for(20ms);  // accepted in this order
  }
  // The same peer once more: its own longest waiting goes, one with half a head among them.
  ASSERT_TRUE(waiting[1]->send("GET /health HTTP/1.1\r\n"));
  // This is a fifth connection for peer 1, so waiting[0], accepted first and silent, is closed;
  // busy and the half head of waiting[1] stay.
  waiting.push_back(std::make_unique<RawClient>(server.port(), from(1)));
  EXPECT_TRUE(waiting[0]->closed_within(2s));
  EXPECT_FALSE(waiting[1]->closed_within(100ms));
  // Two of another peer fill the table; a third peer's connection takes the place of the one
  // that has waited longest of all those that never sent a byte: a slow head goes after them.
  RawClient second(server.port(), from(2));
  RawClient third(server.port(), from(2));
  std::this_thread::sleep_for(20ms);
  // busy, waiting[1] to waiting[3], second and third make 6, so late needs a place. waiting[2]
  // goes first, having been accepted before waiting[3] and peer 2's pair.
  RawClient late(server.port(), from(3));
  ASSERT_TRUE(late.send(get_health));
  const auto answer = late.answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_TRUE(waiting[2]->closed_within(2s));
  EXPECT_FALSE(waiting[1]->closed_within(100ms));
  EXPECT_FALSE(waiting[3]->closed_within(100ms));
  // busy's held exchange survived both rounds of closing and is still answered.
  held.release(server.io(), "still served");
  const auto busy_answer = busy.answer();
  ASSERT_TRUE(busy_answer);
  EXPECT_EQ(busy_answer->body, "still served\n");
}

// A request that has arrived is never closed for room: while every place holds one, a new
// connection waits a moment for a place, and its request is answered then, or refused with 503.
TEST(WebServer, ATableFullOfRequestsMakesTheNextWaitNotTheFirstClose) {
  HeldAnswers held;
  // Two places, both taken by held exchanges, so no connection is waiting for a request.
  WebServerRunner server(make_test_router({{RouteKind::Login, "GET", held.handler()}}),
                         WebLimits{.connections = 2, .connections_per_peer = 2});
  RawClient first(server.port());
  RawClient second(server.port());
  ASSERT_TRUE(first.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(second.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(held.wait_for(2));
  RawClient next(server.port());
  ASSERT_TRUE(next.send(get_health));
  EXPECT_EQ(next.received_within(300ms), "") << "no place is free yet";
  EXPECT_FALSE(first.closed_within(100ms));
  held.release(server.io(), "one");
  ASSERT_TRUE(first.answer());
  // The answered connection idles now: it gives its place.
  const auto answer = next.answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_TRUE(first.closed_within(2s));
  // Places that stay taken leave a new connection a 503 after a second, not an end unanswered.
  ASSERT_TRUE(next.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n"));
  // second and next now hold both places with held exchanges.
  ASSERT_TRUE(held.wait_for(2));
  RawClient late(server.port());
  ASSERT_TRUE(late.send(get_health));
  const auto busy = late.answer();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503u);
  EXPECT_EQ(busy->body, "the server is busy: try again in a moment\n");
  held.release(server.io(), "two");
  // Held answers go out in arrival order, and second's respond was stored before next's.
  const auto later = second.answer();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->body, "two\n");
  held.release(server.io(), "three");
  ASSERT_TRUE(next.answer());
}

// A body keeps a rate after its grace and ends within its time; without access it stays small,
// and a larger one is refused before it is read; a connection stuck in its body gives its place.
TEST(WebServer, BodiesKeepARateAndWithoutAccessStaySmall) {
  WebLimits limits;
  // progress_time is raised to 10 s so that only the body limits below close these connections.
  limits.progress_time = 10s;
  limits.body_grace = 300ms;
  limits.body_rate = 1000;
  limits.body_time = 1500ms;
  // Without access a body may be at most 16 bytes; body_access grants access to requests that
  // carry "Bearer yes".
  limits.anonymous_body_bytes = 16;
  // Three connections per peer is the share that the stuck bodies fill at the end.
  limits.connections_per_peer = 3;
  const Handler echo = [](WebRequest& request, Respond respond) {
    respond(plain_text_response(200, std::to_string(request.body.size())));
  };
  RouterLayers layers;
  layers.body_access = [](WebRequest& head, std::function<void(bool)> then) {
    then(head.headers.get("authorization") == "Bearer yes");
  };
  WebServerRunner server(make_test_router({{RouteKind::Login, "POST", echo}}, std::move(layers)), limits);
  const auto post = [](std::size_t length, std::string_view more = "") {
    return "POST /login HTTP/1.1\r\nHost: t\r\n" + std::string(more) + "Content-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };

  RawClient large(server.port());
  // A Content-Length of 1000 exceeds the 16 bytes allowed without access, so the request is
  // refused from the head alone, with no body sent.
  ASSERT_TRUE(large.send(post(1000)));
  const auto refused = large.answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413u);
  RawClient chunked(server.port());
  // A 32-byte chunk (0x20) also exceeds 16 and is refused, even though the request declared no
  // length.
  ASSERT_TRUE(chunked.send("POST /login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" +
                           std::string(32, 'a') + "\r\n0\r\n\r\n"));
  const auto chunked_answer = chunked.answer();
  ASSERT_TRUE(chunked_answer);
  EXPECT_EQ(chunked_answer->status, 413u);
  RawClient allowed(server.port());
  ASSERT_TRUE(allowed.send(post(1000, "Authorization: Bearer yes\r\n") + std::string(1000, 'a')));
  const auto taken = allowed.answer();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->body, "1000\n");
  // Closing these three frees places in the peer's share of 3 for the clients below.
  large.reset();
  chunked.reset();
  allowed.reset();

  // One byte within the grace, then nothing: closed once the rate falls behind.
  RawClient trickle(server.port());
  // Ten bytes are announced and one is sent; at 1000 bytes a second after a 300 ms grace, that
  // single byte soon falls behind.
  ASSERT_TRUE(trickle.send(post(10) + "a"));
  EXPECT_FALSE(trickle.closed_within(200ms));
  EXPECT_TRUE(trickle.closed_within(1s));
  // A body that keeps the rate but never ends: closed at its whole time.
  RawClient endless(server.port());
  ASSERT_TRUE(endless.send(post(100000, "Authorization: Bearer yes\r\n")));
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  // About 100 bytes every 100 ms keeps close to the 1000 bytes a second rate, so only the 1.5 s
  // body_time can end this body.
  while (!closed && std::chrono::steady_clock::now() - started < 3s) {
    endless.send(std::string(100, 'a'));
    closed = endless.closed_within(100ms);
  }
  EXPECT_TRUE(closed);
  // Checks that the connection was not closed well before the 1.5 s body_time.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1300ms);

  // Three bodies stuck from one peer fill its share; the next request of that peer takes the
  // place of the one stuck longest.
  std::vector<std::unique_ptr<RawClient>> stuck;
  // Each client sends one of ten bytes and stalls, all from the same loopback peer, 20 ms apart so
  // that their order is fixed.
  for (int i = 0; i < 3; ++i) {
    stuck.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(stuck.back()->send(post(10) + "a"));
    std::this_thread::sleep_for(20ms);
  }
  RawClient health(server.port());
  ASSERT_TRUE(health.send(get_health));
  const auto answer = health.answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  // stuck[0], stuck longest, made room for health's connection.
  EXPECT_TRUE(stuck[0]->closed_within(100ms));
}

TEST(WebServer, AListenerItCannotServeIsLoggedAndEndsTheTask) {
  InLanguage english("en");
  CapturedStreams streams;
  boost::asio::io_context io;
  BlockingPool pool(1);
  bool ended = false;
  // An empty UniqueFd gives the task no listener to serve, so it logs under "Web UI: " and calls
  // on_end.
  spawn_web_server_task(io, pool, sys::UniqueFd(), make_test_router({}), {}, [&] { ended = true; });
  io.run_for(5s);
  EXPECT_TRUE(ended);
  const auto log = streams.take_out() + streams.take_err();
  EXPECT_THAT(log, HasSubstr("Web UI: "));
}

TEST(WebServer, ParsingBytesFollowsTheSameRules) {
  WebLimits limits;
  // The bytes of one whole request are parsed with the server's rules, without a connection.
  const auto request = parse_request_bytes("POST /x?y=1 HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nab", limits);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->path, "/x");
  EXPECT_EQ(request->query, "y=1");
  EXPECT_EQ(request->headers.get("host"), "t");
  EXPECT_EQ(request->body, "ab");
  const auto both = parse_request_bytes(
      "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", limits);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().answer->status, 400u);
  // The HTTP/2 preface is an error with no answer, which matches the silent connection in the
  // preface test above.
  const auto preface = parse_request_bytes("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", limits);
  ASSERT_FALSE(preface.has_value());
  EXPECT_FALSE(preface.error().answer.has_value());
  // A head cut off before its end is an error as well.
  EXPECT_FALSE(parse_request_bytes("GET / HTTP/1.1\r\nHost", limits).has_value());
  // HTTP/1.1 must name its host; HTTP/1.0 need not.
  const auto hostless = parse_request_bytes("GET / HTTP/1.1\r\n\r\n", limits);
  ASSERT_FALSE(hostless.has_value());
  ASSERT_TRUE(hostless.error().answer);
  EXPECT_EQ(hostless.error().answer->status, 400u);
  EXPECT_TRUE(parse_request_bytes("GET / HTTP/1.0\r\n\r\n", limits).has_value());
}

}  // namespace
}  // namespace quarrytide
