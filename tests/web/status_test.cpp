/*
 * Tests the status route and how serving ends. The fixture builds on HealthFixture and gives a
 * ServerContext that borrows the fixture's configuration. ask sends one GET /status request to a
 * handler through an in-process exchange, with no socket involved. The serving tests start
 * serve_web on a loopback listener and stop it with the context's shutdown flag. Each status body
 * is compared with status_document_text of the same evaluated collections, computed in the
 * language under test.
 */
#include "web/status.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <stdexcept>

#include "health/health_fixture.hpp"
#include "health/health_report.hpp"
#include "health/status_document.hpp"
#include "server/server_context.hpp"
#include "server/blocking_pool.hpp"
#include "support/test_router.hpp"
#include "web/blocking_work.hpp"
#include "web/handlers.hpp"
#include "web/in_process_exchange.hpp"
#include "web/router.hpp"
#include "web/serve_web.hpp"
#include "web/web_client.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

struct StatusTest : HealthFixture {
  StatusTest() {
    // The no-op deleter makes this shared_ptr borrow the fixture's configuration, so the context
    // must not be used after the fixture is gone.
    server->configuration = std::shared_ptr<const Configuration>(&configuration, [](const Configuration*) {});
  }

  // The answer of `handler` to a request with this accept-language, its blocking work on a pool
  // of its own and the rest on this thread.
  WebResponse ask(const Handler& handler, const char* accept_language) {
    // The router holds only this status route, and the request goes through it in process rather
    // than over a socket.
    const auto router = make_test_router({{RouteKind::Status, "GET", handler}}, {.metrics_guard = pass_through});
    return exchange_in_process(*router, "GET", "/status", {{"accept-language", accept_language}});
  }

  std::shared_ptr<ServerContext> server = std::make_shared<ServerContext>();
};

TEST_F(StatusTest, AnswersTheStatusDocumentInTheRequestLanguage) {
  profile("home").has_password = false;  // an issue, whose text is in the document
  // This text is built in the thread's language at this point, and the "en" request below must
  // reproduce it byte for byte.
  const auto english = status_document_text(evaluate_all_collections(configuration));
  const auto answer = ask(status_handler(server), "en");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.headers.get("content-type"), "application/json");
  EXPECT_EQ(answer.body, english);

  std::string italian;
  {
    InLanguage in_italian("it");
    italian = status_document_text(evaluate_all_collections(configuration));
  }
  // Without this check, a catalog lacking Italian texts would let the next comparison pass on the
  // English body.
  ASSERT_NE(italian, english);
  EXPECT_EQ(ask(status_handler(server), "it").body, italian);
}

TEST_F(StatusTest, AThrowingTaskIsAnInternalError) {
  const Handler throwing = [](WebRequest& request, Respond respond) {
    answer_from_blocking_task(request, std::move(respond),
                              []() -> WebResponse { throw std::runtime_error("the ledger is gone"); });
  };
  const auto answer = ask(throwing, "en");
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.body, "the ledger is gone\n");
  EXPECT_EQ(answer.headers.get("content-type"), "text/plain; charset=utf-8");
}

TEST_F(StatusTest, ServingEndsWhenTheShutdownFlagIsSet) {
  boost::asio::io_context io;
  BlockingPool pool(1);
  std::uint16_t port = 0;
  auto listener = loopback_listener(port);
  std::promise<void> ended;
  serve_web(WebTaskStart{
      .io = io, .pool = pool, .listener = std::move(listener), .server = server, .on_end = [&] { ended.set_value(); }},
            {}, WebHooks{.pages = stub_pages()});
  std::thread runtime([&] { io.run(); });
  {
    RawClient client(port);
    // Both requests go out in one write, so the second is pipelined behind the first on the same
    // connection.
    client.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\nGET /status HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const auto health = client.answer();
    const auto status = client.answer();
    ASSERT_TRUE(health && status);
    EXPECT_EQ(health->body, "ok\n");
    EXPECT_EQ(status->status, 401u);  // no login yet
    // The flag is set while the connection waits for a further request, and the server then closes
    // it.
    server->shutdown.set();
    EXPECT_TRUE(client.closed_within(2s));
  }
  EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
  // io.run returns once the serving task's work is gone, so this join ends only after serving has
  // stopped.
  runtime.join();
}

TEST_F(StatusTest, AShutdownSetBeforeTheStartEndsServingAtOnce) {
  boost::asio::io_context io;
  BlockingPool pool(1);
  std::uint16_t port = 0;
  server->shutdown.set();
  bool ended = false;
  serve_web(WebTaskStart{
      .io = io, .pool = pool, .listener = loopback_listener(port), .server = server, .on_end = [&] { ended = true; }},
            {}, WebHooks{.pages = stub_pages()});
  // run_for caps the test at five seconds; with the flag already set, the task should end and call
  // on_end long before that.
  io.run_for(5s);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace quarrytide
