// The event stream over a real loopback connection, with a page renderer the test controls; its
// times polled in the test's own thread on a clock the test moves.
#include "web/event_stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <mutex>

#include "base/clock.hpp"
#include "base/hex.hpp"
#include "server/server_context.hpp"
#include "support/catalog_language.hpp"
#include "support/manual_clock.hpp"
#include "support/test_router.hpp"
#include "web/in_process_exchange.hpp"
#include "web/layers.hpp"
#include "web/router.hpp"
#include "web/web_client.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

// A renderer whose page the test sets, and which the test can hold inside a render.
class TestPages {
 public:
  // Records the scope, copies the page, and wakes wait_for_renders, then blocks while held; once
  // fail() has been called every later render throws.
  EventsPage render(const LiveQuery& scope) {
    std::unique_lock lock(mutex_);
    scopes_.push_back(scope);
    auto page = page_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    if (fail_) throw std::runtime_error("the page failed");
    // A time of change set with changes_at goes only into the next Content page and is then
    // cleared.
    if (auto* content = std::get_if<events_page::Content>(&page)) content->changes_at = std::exchange(changes_at_, {});
    const auto during = std::exchange(during_, nullptr);
    // The lock is released before the action runs, because the action may call set() or other
    // members that take the same non-recursive mutex.
    lock.unlock();
    if (during) during();
    return page;
  }
  void set(EventsPage page) {
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
  }
  void fail() {
    std::lock_guard lock(mutex_);
    fail_ = true;
  }
  // The next render's page changes with time at this instant.
  void changes_at(Timestamp instant) {
    std::lock_guard lock(mutex_);
    changes_at_ = instant;
  }
  // Runs inside the next render, once its page is taken.
  void during_next_render(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    during_ = std::move(action);
  }
  // Notifies so that a render blocked in render() rechecks the flag.
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  std::size_t renders() {
    std::lock_guard lock(mutex_);
    return scopes_.size();
  }
  LiveQuery last_scope() {
    std::lock_guard lock(mutex_);
    return scopes_.back();
  }
  // Gives false if the count is not reached within 10 seconds, so a test cannot hang.
  bool wait_for_renders(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return scopes_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LiveQuery> scopes_;
  EventsPage page_ = events_page::Content{"<p>page</p>"};
  bool held_ = false;
  bool fail_ = false;
  std::optional<Timestamp> changes_at_;
  std::function<void()> during_;
};

struct EventStreamTest : ::testing::Test {
  std::shared_ptr<ServerContext> server = std::make_shared<ServerContext>();
  std::shared_ptr<TestPages> pages = std::make_shared<TestPages>();
  // A one-hour keep-alive keeps comments out of the tests' reads, and a zero render gap renders a
  // change at once.
  EventStreamTimes times{.keep_alive = 1h, .render_gap = 0ms};
  std::unique_ptr<WebServerRunner> runner;
  WebLimits limits;

  // Each call builds a new handler that reads times as it is now, so a test changes times or
  // limits before start(); the lambda holds its own shared pointer to pages.
  std::shared_ptr<const Router> router() const {
    auto handler = events_handler(
        server, [pages = pages](ServerContext&, const LiveQuery& scope, bool, std::string_view) {
          return pages->render(scope);
        },
        times);
    return make_test_router({{RouteKind::Events, "GET", std::move(handler)}},
                            RouterLayers{.page = language_middleware, .admin_guard = pass_through});
  }

  void start() { runner = std::make_unique<WebServerRunner>(router(), limits); }

  // A stream of `query` in HTTP/1.0, so that its bytes come unframed; its head read.
  std::unique_ptr<RawClient> open(const std::string& query, const std::string& more_headers = "") {
    // Connects to the port of the running server, so start() must have been called first.
    auto client = std::make_unique<RawClient>(runner->port());
    EXPECT_TRUE(client->send(fmt::format("GET /events?{} HTTP/1.0\r\n{}\r\n", query, more_headers)));
    const auto head = client->read_through("\r\n\r\n");
    EXPECT_TRUE(head && head->starts_with("HTTP/1.0 200 OK\r\n")) << head.value_or("(nothing)");
    return client;
  }

  // The query of a page rendered now, whose content is what the renderer gives.
  std::string current_query(std::string_view html, std::string_view more = "") const {
    // v is the current change counter and h the hash of the given HTML, so when html equals the
    // renderer's page, the stream starts up to date.
    return fmt::format("v={}&h={}{}", server->changes.current().counter, fnv1a_64(html), more);
  }

  // Runs on the server's thread once everything posted before has run.
  void settle() {
    // Each round returns once the server's context has run the posted handler; three rounds also
    // give work posted by earlier handlers its turn.
    for (int i = 0; i < 3; ++i) {
      std::promise<void> done;
      boost::asio::post(runner->io(), [&] { done.set_value(); });
      done.get_future().wait();
    }
  }

  // The stream uses the change counter as each message's id.
  std::string id() const { return std::to_string(server->changes.current().counter); }
};

// A stream polled in the test's thread as the transport polls it, its renders made there at once,
// its times read from a clock that the test moves by hand.
struct PolledEventStreamTest : EventStreamTest {
  // The clock starts at a fixed instant and moves only through advance().
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Timestamp{1'700'000'000, 0});

  PolledEventStreamTest() {
    // The event stream reads its time from the services' clock, so the manual clock must be set
    // before any stream opens.
    server->services = std::make_shared<Services>();
    server->services->clock = clock;
  }

  std::shared_ptr<StreamedBody> open_polled(const std::string& query) {
    // The exchange runs in process with request.blocking cleared, and the answer must be a
    // streamed body that the test polls itself.
    auto answer = exchange_in_process(*router(), "GET", "/events?" + query, {},
                                      [](WebRequest& request) { request.blocking = nullptr; });
    EXPECT_TRUE(answer.streamed);
    return answer.streamed;
  }

  // What the next poll gives: the piece, "waiting <span>" until the next poll, or "done".
  static std::string poll(StreamedBody& stream) {
    const BodyPoll next = stream.poll([] {});
    switch (next.state) {
      case BodyPoll::State::Piece:
        return next.bytes;
      case BodyPoll::State::Waiting: {
        if (!next.poll_after) return "waiting";
        // A delay that is a whole number of milliseconds is shown in ms, any other delay in ns, so
        // an off-by-a-fraction delay would show in the text.
        const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(*next.poll_after);
        return whole == *next.poll_after ? fmt::format("waiting {}ms", whole.count())
                                         : fmt::format("waiting {}ns", next.poll_after->count());
      }
      case BodyPoll::State::Done:
        return "done";
      case BodyPoll::State::Failed:
        return "failed: " + next.bytes;
    }
    return "?";
  }
};

TEST_F(EventStreamTest, AStalePageGetsItsPartAtOnceChunkedOnHttp11WithTheStreamHeaders) {
  // Raises the counter to 1, so the query's v=0 is stale and a message goes out at once.
  server->changes.mark_all_changed();
  pages->set(events_page::Content{"<p>a</p>\n<p>b</p>"});
  start();
  RawClient client(runner->port());
  ASSERT_TRUE(client.send("GET /events?v=0&h=1 HTTP/1.1\r\nHost: t\r\n\r\n"));
  const auto head = client.read_through("\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_THAT(*head, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  std::string head_bytes = *head;
  const auto answer = take_answer(head_bytes, true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header("content-type"), "text/event-stream");
  EXPECT_EQ(answer->header("cache-control"), "no-cache");
  EXPECT_EQ(answer->header("x-accel-buffering"), "no");
  EXPECT_EQ(answer->header("transfer-encoding"), "chunked");
  EXPECT_FALSE(answer->header("content-length"));
  const std::string message = "id: 1\ndata: <p>a</p>\ndata: <p>b</p>\n\n";
  // The first chunk is the 8-byte comment ": live\n\n", and the second is the message, its length
  // in hex.
  EXPECT_EQ(client.read_through(message), fmt::format("8\r\n: live\n\n\r\n{:x}\r\n{}", message.size(), message));
  // The page's own counter and hash: nothing more.
  EXPECT_EQ(pages->last_scope(), (LiveQuery{.v = 1}));
  // What follows is the CRLF that ends the message chunk, and nothing more.
  EXPECT_EQ(client.received_within(200ms), "\r\n");
  // A stop ends the body and the connection.
  server->shutdown.set();
  // The zero-length chunk ends the chunked body.
  EXPECT_EQ(client.read_through("0\r\n\r\n"), "0\r\n\r\n");
  EXPECT_TRUE(client.closed_within(2s));
}

TEST_F(PolledEventStreamTest, AnUpToDatePageGetsOnlyTheKeepAliveAtItsInterval) {
  times.keep_alive = 15s;
  // The counter becomes 1, and current_query reads it after the change, so the URL is current.
  server->changes.mark_all_changed();
  auto stream = open_polled(current_query("<p>page</p>"));
  EXPECT_EQ(poll(*stream), ": live\n\n");
  // One quiet render learns the hash; it sends nothing.
  EXPECT_EQ(poll(*stream), "waiting 15000ms");
  EXPECT_EQ(pages->renders(), 1u);
  // The remaining delay is counted from the clock: 15 s minus 1 ms leaves 1 ms.
  clock->advance(15s - 1ms);
  EXPECT_EQ(poll(*stream), "waiting 1ms");
  clock->advance(1ms);
  // A keep-alive is an empty comment, and it needs no render.
  EXPECT_EQ(poll(*stream), ":\n\n");
  EXPECT_EQ(poll(*stream), "waiting 15000ms");
  clock->advance(15s);
  EXPECT_EQ(poll(*stream), ":\n\n");
  EXPECT_EQ(pages->renders(), 1u);
}

TEST_F(EventStreamTest, AStreamQuietForLongerThanAWriteMayTakeStaysOpen) {
  // Keep-alives every 400 ms are further apart than the 100 ms progress time, and the stream must
  // still stay open.
  limits.progress_time = 100ms;
  times.keep_alive = 400ms;
  start();
  auto client = open(current_query("<p>page</p>"));
  EXPECT_EQ(client->read_through("\n\n"), ": live\n\n");
  EXPECT_EQ(client->read_through("\n\n"), ":\n\n");
  EXPECT_EQ(client->read_through("\n\n"), ":\n\n");
}

TEST_F(EventStreamTest, AChangeReachesAnIdleStreamWithoutPollingAndMarksDuringARenderGiveOneMore) {
  start();
  auto client = open(current_query("<p>page</p>"));
  ASSERT_TRUE(client->read_through(": live\n\n"));
  ASSERT_TRUE(pages->wait_for_renders(1));
  pages->set(events_page::Content{"<p>one</p>"});
  // Holding the renderer keeps the render started by the next mark running.
  pages->hold(true);
  server->changes.mark_collection_changed("home");
  ASSERT_TRUE(pages->wait_for_renders(2));
  // Read while the second render runs, so it is the counter that render was given.
  const auto first_id = id();
  // These two marks come while that render is held, so together they must cause exactly one
  // further render.
  server->changes.mark_collection_changed("home");
  server->changes.mark_collection_changed("photos");
  pages->set(events_page::Content{"<p>two</p>"});
  pages->hold(false);
  EXPECT_EQ(client->read_through("\n\n"), "id: " + first_id + "\ndata: <p>one</p>\n\n");
  EXPECT_EQ(client->read_through("\n\n"), "id: " + id() + "\ndata: <p>two</p>\n\n");
  EXPECT_EQ(client->received_within(200ms), "");
  // The first render at open, the held one, and one more for the two marks.
  EXPECT_EQ(pages->renders(), 3u);
}

TEST_F(PolledEventStreamTest, AChangeIsRenderedTheGapAfterThePreviousRenderAndMarksDuringARenderGiveOneMore) {
  times.render_gap = 500ms;
  auto stream = open_polled(current_query("<p>page</p>"));
  EXPECT_EQ(poll(*stream), ": live\n\n");
  // The first render happens at open and finds the page current, so the next wake is the one-hour
  // keep-alive.
  EXPECT_EQ(poll(*stream), "waiting 3600000ms");
  clock->advance(100ms);
  pages->set(events_page::Content{"<p>one</p>"});
  pages->during_next_render([this] {
    server->changes.mark_collection_changed("home");
    server->changes.mark_collection_changed("photos");
    pages->set(events_page::Content{"<p>two</p>"});
  });
  server->changes.mark_collection_changed("home");
  const auto first_id = id();
  // The previous render was 100 ms ago, so the 500 ms gap leaves 400 ms.
  EXPECT_EQ(poll(*stream), "waiting 400ms");
  clock->advance(399ms);
  EXPECT_EQ(poll(*stream), "waiting 1ms");
  EXPECT_EQ(pages->renders(), 1u);
  clock->advance(1ms);
  EXPECT_EQ(poll(*stream), "id: " + first_id + "\ndata: <p>one</p>\n\n");
  // The two marks made during that render give one render more, the gap after it.
  EXPECT_EQ(poll(*stream), "waiting 500ms");
  clock->advance(500ms);
  EXPECT_EQ(poll(*stream), "id: " + id() + "\ndata: <p>two</p>\n\n");
  EXPECT_EQ(poll(*stream), "waiting 3600000ms");
  EXPECT_EQ(pages->renders(), 3u);
}

TEST_F(EventStreamTest, ACollectionsStreamIgnoresAnotherCollection) {
  start();
  // The extra query parameter limits the stream to the home collection.
  auto client = open(current_query("<p>page</p>", "&collection=home"));
  ASSERT_TRUE(client->read_through(": live\n\n"));
  ASSERT_TRUE(pages->wait_for_renders(1));
  pages->set(events_page::Content{"<p>new</p>"});
  server->changes.mark_collection_changed("photos");
  // A change in photos causes no render and sends nothing.
  EXPECT_EQ(client->received_within(300ms), "");
  EXPECT_EQ(pages->renders(), 1u);
  server->changes.mark_collection_changed("home");
  EXPECT_EQ(client->read_through("\n\n"), "id: " + id() + "\ndata: <p>new</p>\n\n");
  EXPECT_EQ(pages->last_scope().collection, "home");
  // Everything changed concerns every page.
  pages->set(events_page::Content{"<p>all</p>"});
  server->changes.mark_all_changed();
  EXPECT_EQ(client->read_through("\n\n"), "id: " + id() + "\ndata: <p>all</p>\n\n");
}

TEST_F(EventStreamTest, ALogMessageFollowsItsPageMessageWithTheSameId) {
  server->changes.mark_collection_changed("home");
  pages->set(events_page::PageWithLog{.html = "<p>run</p>", .run = 5, .position = 40, .lines = "<li>x</li>\n<li>y</li>"});
  start();
  // %2B10 is the URL encoding of +10, which parses as 10; v=0 is stale against the counter of 1.
  auto client = open("v=0&collection=home&run=5&log=5&at=%2B10");
  EXPECT_EQ(client->read_through("\n\n"), ": live\n\n");
  EXPECT_EQ(client->read_through("\n\n"), "id: 1\ndata: <p>run</p>\n\n");
  // The log lines follow as a separate log event with the same id as the page message.
  EXPECT_EQ(client->read_through("\n\n"), "event: log\nid: 1\ndata: <li>x</li>\ndata: <li>y</li>\n\n");
  EXPECT_EQ(pages->last_scope(),
            (LiveQuery{.run = 5, .log = LogCursor{5, 10}, .collection = "home", .repo = std::nullopt, .v = 1}));
  // The next render reads on from the cursor the last one returned; an unchanged part is not sent
  // again, its new lines are.
  pages->set(events_page::PageWithLog{.html = "<p>run</p>", .run = 5, .position = 50, .lines = "<li>z</li>"});
  server->changes.mark_collection_changed("home");
  EXPECT_EQ(client->read_through("\n\n"), "event: log\nid: 2\ndata: <li>z</li>\n\n");
  // The cursor now starts at position 40, as returned by the previous render.
  EXPECT_EQ(pages->last_scope().log, (LogCursor{5, 40}));
}

TEST_F(EventStreamTest, AReconnectingPageGetsTheWholePageWithoutItsCursor) {
  start();
  // A Last-Event-ID header marks a reconnect, so the log cursor from the URL is dropped.
  auto client = open(current_query("<p>page</p>", "&collection=home&log=5&at=10"), "Last-Event-ID: 3\r\n");
  EXPECT_EQ(client->read_through("\n\n"), ": live\n\n");
  // Never taken as up to date, and the hash of the URL still holds: nothing is sent.
  ASSERT_TRUE(pages->wait_for_renders(1));
  EXPECT_FALSE(pages->last_scope().log);
  pages->set(events_page::Content{"<p>other</p>"});
  // Another collection, so that it cannot join the first render should that one still be running.
  auto second = open("v=0&h=1&collection=photos&log=5&at=10", "Last-Event-ID: 3\r\n");
  EXPECT_EQ(second->read_through("\n\n"), ": live\n\n");
  EXPECT_EQ(second->read_through("\n\n"), "id: 0\ndata: <p>other</p>\n\n");
  // The first stream's hash still matches what it last learned, so it gets nothing.
  EXPECT_EQ(client->received_within(100ms), "");
}

TEST_F(EventStreamTest, AGonePageOrAFailedRenderEndsTheStream) {
  pages->set(events_page::Gone{"<p>gone</p>\n<a>back</a>"});
  start();
  auto client = open("collection=old");
  EXPECT_EQ(client->read_through("\n\n"), ": live\n\n");
  // A gone page is sent as a gone event, and then the server closes the connection.
  EXPECT_EQ(client->read_through("\n\n"), "event: gone\ndata: <p>gone</p>\ndata: <a>back</a>\n\n");
  EXPECT_TRUE(client->closed_within(5s));
  EXPECT_EQ(client->received_within(0ms), "");
  pages->set(events_page::Content{"<p>page</p>"});
  // From here on every render throws, so the stream closes after its opening comment.
  pages->fail();
  auto failed = open("v=0");
  EXPECT_EQ(failed->read_through("\n\n"), ": live\n\n");
  EXPECT_TRUE(failed->closed_within(5s));
  EXPECT_EQ(failed->received_within(0ms), "");
}

TEST_F(PolledEventStreamTest, APageThatChangesWithTimeIsRenderedAgainWhenItsTimeComes) {
  times.render_gap = 100ms;
  // The page reports a change 200 ms ahead, which is later than the 100 ms render gap.
  pages->changes_at(clock->clock_now() + 200ms);
  auto stream = open_polled(current_query("<p>page</p>"));
  EXPECT_EQ(poll(*stream), ": live\n\n");
  // The next wake is when the page changes, not the keep-alive.
  EXPECT_EQ(poll(*stream), "waiting 200ms");
  pages->set(events_page::Content{"<p>later</p>"});
  clock->advance(199ms);
  EXPECT_EQ(poll(*stream), "waiting 1ms");
  clock->advance(1ms);
  EXPECT_EQ(poll(*stream), "id: " + id() + "\ndata: <p>later</p>\n\n");
  EXPECT_EQ(pages->renders(), 2u);
}

TEST_F(EventStreamTest, StreamsOfOnePageAtOneCounterShareOneRender) {
  server->changes.mark_all_changed();
  // Renders are held so that the second stream opens while the first render is still running and
  // can share it.
  pages->hold(true);
  start();
  auto first = open("v=0");
  auto second = open("v=0");
  auto other_language = open("v=0", "Accept-Language: it\r\n");
  for (auto* client : {first.get(), second.get(), other_language.get()}) ASSERT_TRUE(client->read_through(": live\n\n"));
  // All three streams are registered with the server before the renderer is released.
  settle();
  ASSERT_TRUE(pages->wait_for_renders(2));
  pages->hold(false);
  for (auto* client : {first.get(), second.get(), other_language.get()}) {
    EXPECT_EQ(client->read_through("\n\n"), "id: 1\ndata: <p>page</p>\n\n");
  }
  // Two renders: one shared by the two streams with the same language, and a separate one for the
  // Italian stream.
  EXPECT_EQ(pages->renders(), 2u);
}

TEST_F(EventStreamTest, NoticesReachEveryStreamInItsLanguageAndASlowStreamSkipsTheOverwritten) {
  start();
  auto english = open(current_query("<p>page</p>"), "Accept-Language: en\r\n");
  auto italian = open(current_query("<p>page</p>"), "Accept-Language: it\r\n");
  for (auto* client : {english.get(), italian.get()}) ASSERT_TRUE(client->read_through(": live\n\n"));
  const std::string expected_english = [] {
    InLanguage in("en");
    // notice_message gives plain text; the stream escapes < as &#60; when it builds the flash
    // HTML.
    return notice_message(notice::RunFailed{"a<b", run_result::NoTargetListed{}});
  }();
  server->ui_events.send(notice::RunFailed{"a<b", run_result::NoTargetListed{}});
  EXPECT_EQ(english->read_through("\n\n"), "event: flash\ndata: <div class=\"flash failure\">a&#60;b: no copy target "
                                           "can be listed</div>\n\n");
  EXPECT_EQ(italian->read_through("\n\n"), "event: flash\ndata: <div class=\"flash failure\">a&#60;b: nessuna "
                                           "destinazione di copia è elencabile</div>\n\n");
  EXPECT_EQ(expected_english, "a<b: no copy target can be listed");

  // Twenty notices while the server's thread is busy: the four oldest are overwritten.
  std::promise<void> busy;
  std::promise<void> release;
  // Blocks the server's thread until release is set, so the notices pile up without being sent.
  boost::asio::post(runner->io(), [&] {
    busy.set_value();
    release.get_future().wait();
  });
  busy.get_future().wait();
  for (int i = 1; i <= 20; ++i) server->ui_events.send(notice::PlainFailure{"n" + std::to_string(i)});
  release.set_value();
  // Only notices 5 to 20 arrive, so at most 16 are kept; the oldest are overwritten without an
  // error.
  for (int i = 5; i <= 20; ++i) {
    EXPECT_EQ(english->read_through("\n\n"), fmt::format("event: flash\ndata: <div class=\"flash failure\">n{}</div>\n\n", i));
  }
  EXPECT_EQ(english->received_within(100ms), "");
}

TEST_F(EventStreamTest, AStreamAskedFromANoticePositionSendsTheNoticesSentSinceThen) {
  start();
  server->ui_events.send(notice::PlainFailure{"before"});
  // The position after "before", so only the notice sent after it is replayed.
  const std::uint64_t position = server->ui_events.position();
  server->ui_events.send(notice::PlainFailure{"failed at once"});
  auto page = open(current_query("<p>page</p>", fmt::format("&n={}", position)));
  ASSERT_TRUE(page->read_through(": live\n\n"));
  EXPECT_EQ(page->read_through("\n\n"), "event: flash\ndata: <div class=\"flash failure\">failed at once</div>\n\n");
  // A reconnecting stream and a position still to come read only what is sent from now on.
  auto again = open(current_query("<p>page</p>", fmt::format("&n={}", position)), "Last-Event-ID: 3\r\n");
  // A position beyond any notice sent so far replays nothing.
  auto ahead = open(current_query("<p>page</p>", "&n=99"));
  for (auto* client : {again.get(), ahead.get()}) ASSERT_TRUE(client->read_through(": live\n\n"));
  server->ui_events.send(notice::PlainFailure{"later"});
  for (auto* client : {page.get(), again.get(), ahead.get()}) {
    EXPECT_EQ(client->read_through("\n\n"), "event: flash\ndata: <div class=\"flash failure\">later</div>\n\n");
  }
}

TEST_F(EventStreamTest, HeadAnswersTheHeadAndOpensNoStream) {
  start();
  RawClient client(runner->port());
  ASSERT_TRUE(client.send("HEAD /events?v=0 HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The true argument reads the answer without a body, as a HEAD answer has none.
  const auto answer = client.answer(true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->header("content-type"), "text/event-stream");
  EXPECT_TRUE(client.closed_within(2s));
  EXPECT_EQ(client.received_within(0ms), "");
  EXPECT_EQ(pages->renders(), 0u);
}

TEST_F(EventStreamTest, AClientThatLeavesEndsItsStreamAtOnce) {
  start();
  // Each open stream holds a reference to the server context, so the use count shows how many
  // streams are still alive.
  const auto alone = server.use_count();
  auto closed = open(current_query("<p>page</p>"));
  auto reset = open(current_query("<p>page</p>"));
  ASSERT_TRUE(closed->read_through(": live\n\n") && reset->read_through(": live\n\n"));
  EXPECT_GE(server.use_count(), alone + 2);
  closed.reset();
  // One client is destroyed and the other is reset, so both ways of leaving are covered.
  reset->reset();
  // The keep-alive is an hour away: only the read kept pending on the socket notices.
  for (int i = 0; i < 500 && server.use_count() != alone; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.use_count(), alone);
}

TEST(EventsQuery, ReadsItsNumbersAndRefusesWhatDoesNotParse) {
  const auto parsed =
      parse_events_query("v=%2B7&h=0&collection=a%26b&repo=r&run=-3&log=%2B4&at=9&n=5&from=1000&other=x&other=y");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, (EventsQuery{.collection = "a&b",
                                  .repo = "r",
                                  .run = -3,
                                  .v = 7,
                                  .h = 0,
                                  .log = 4,
                                  .at = 9,
                                  .n = 5,
                                  .from = 1000}));
  // Every field is left empty when the query string is empty.
  EXPECT_EQ(parse_events_query(""), EventsQuery{});
  const std::pair<const char*, const char*> refused[] = {
      {"v=abc", "v: invalid digit found in string"},
      {"v=1&v=1", "duplicate field `v`"},
      {"v=-1", "v: invalid digit found in string"},
      {"v=", "v: cannot parse integer from empty string"},
      {"v=%201", "v: invalid digit found in string"},
      {"h=18446744073709551616", "h: number too large to fit in target type"},
      {"run=%2B-1", "run: invalid digit found in string"},
      {"log=-", "log: invalid digit found in string"},
      {"n=-1", "n: invalid digit found in string"},
      {"from=1&from=2", "duplicate field `from`"},
  };
  for (const auto& [query, reason] : refused) {
    const auto result = parse_events_query(query);
    ASSERT_FALSE(result) << query;
    EXPECT_EQ(result.error(), reason) << query;
  }
}

TEST_F(EventStreamTest, AQueryThatDoesNotParseIsRefusedWithoutAStream) {
  start();
  for (const char* query : {"v=abc", "v=1&v=2", "v=-1"}) {
    RawClient client(runner->port());
    ASSERT_TRUE(client.send(fmt::format("GET /events?{} HTTP/1.1\r\nHost: t\r\n\r\n", query)));
    const auto answer = client.answer();
    ASSERT_TRUE(answer) << query;
    EXPECT_EQ(answer->status, 400u) << query;
    // A query that does not parse is answered with 400 before any stream or render.
    EXPECT_THAT(answer->body, ::testing::StartsWith("Failed to deserialize query string: ")) << query;
  }
  EXPECT_EQ(pages->renders(), 0u);
}

TEST(ServerSentEvents, DataLinesAreCutAfterEveryLineBreak) {
  EXPECT_EQ(sse_data_lines(""), "data: \n");
  EXPECT_EQ(sse_data_lines("a"), "data: a\n");
  EXPECT_EQ(sse_data_lines("a\nb"), "data: a\ndata: b\n");
  // Every \n starts a new data line, a \r is kept inside its line, and a trailing line break gives
  // an empty last data line.
  EXPECT_EQ(sse_data_lines("a\r\nb\n"), "data: a\rdata: \ndata: b\ndata: \n");
}

}  // namespace
}  // namespace quarrytide
