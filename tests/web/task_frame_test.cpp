/*
 * Tests answer_from_blocking_task, which runs a task and turns its TaskAnswer, error or exception
 * into a WebResponse passed to the respond callback. answer_on_pool gives the request a
 * BlockingWork over a private BlockingPool and runs the io_context until the answer comes back. A
 * request without a BlockingWork runs the task on the calling thread. The tests cover texts in the
 * request's language, cancellation by a pool that ends first, and a task that outlives its client
 * on a running server.
 */
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <optional>
#include <stdexcept>

#include "base/i18n.hpp"
#include "server/blocking_pool.hpp"
#include "support/catalog_language.hpp"
#include "support/test_router.hpp"
#include "web/blocking_work.hpp"
#include "web/handlers.hpp"
#include "web/router.hpp"
#include "web/web_client.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

// The answer to a request carrying `language`, its task on a pool of its own and the rest on
// this thread; with `pool_runs` false the pool ends before it starts the task.
WebResponse answer_on_pool(std::function<TaskAnswer()> task, const char* language, bool pool_runs = true) {
  boost::asio::io_context io;
  // The guard keeps io.run from returning while the task is still on the pool; the respond
  // callback resets it, so run returns once the answer is in.
  auto guard = boost::asio::make_work_guard(io);
  std::optional<WebResponse> answer;
  // With zero threads, the pool cannot start the task before it is destroyed below.
  auto pool = std::make_unique<BlockingPool>(pool_runs ? 1 : 0);
  BlockingWork blocking(io, *pool);
  WebRequest request;
  request.language = catalog_bundle(language);
  request.blocking = &blocking;
  answer_from_blocking_task(request, [&](WebResponse response) {
    answer = std::move(response);
    guard.reset();
  }, std::move(task));
  // The pool is destroyed only after the task was handed to it, so the task is dropped unstarted.
  if (!pool_runs) pool.reset();
  io.run();
  EXPECT_TRUE(answer.has_value());
  // value_or avoids a throw from an empty optional, and the EXPECT above already reports the
  // missing answer.
  return answer.value_or(WebResponse{});
}

TEST(TaskFrame, AnswersTheTasksResponseItsErrorOrOneLineForAFailure) {
  struct Case {
    const char* label;
    std::function<TaskAnswer()> task;
    unsigned status;
    const char* body;
  };
  const Case cases[] = {
      {"response unchanged",
       [] {
         WebResponse response;
         response.status = 201;
         response.headers.set("x-mine", "kept");
         response.body = "page";
         return response;
       },
       201, "page"},
      {"not found in the request's language",
       []() -> TaskAnswer { return std::unexpected(web_error::NotFound{{MissingKind::Page}}); }, 404, "pagina non trovata\n"},
      {"internal", []() -> TaskAnswer { return std::unexpected(web_error::Internal{"disk full"}); }, 500,
       "disk full\n"},
      {"a throwing task, first line only",
       []() -> TaskAnswer { throw std::runtime_error("template broke\nat line 3"); }, 500, "template broke\n"},
      {"texts inside the task in the request's language",
       []() -> TaskAnswer { return plain_text_response(200, message_text("missing-run")); }, 200,
       "esecuzione non trovata\n"},
  };
  for (const auto& c : cases) {
    const WebResponse answer = answer_on_pool(c.task, "it");
    EXPECT_EQ(answer.status, c.status) << c.label;
    EXPECT_EQ(answer.body, c.body) << c.label;
  }
  // The table has no header column, so the first case's own header is checked on a fresh run.
  EXPECT_EQ(answer_on_pool(cases[0].task, "it").headers.get("x-mine"), "kept");
}

TEST(TaskFrame, ATaskThePoolNeverRanIsAnsweredAsCancelled) {
  bool ran = false;
  const WebResponse answer = answer_on_pool([&]() -> TaskAnswer { ran = true; return WebResponse{}; }, "en", false);
  EXPECT_FALSE(ran);
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.body, "the task was cancelled before it ran\n");
}

TEST(TaskFrame, WithoutAPoolTheTaskRunsInTheRequestsLanguageAndTheThreadsIsRestored) {
  InLanguage english("en");
  WebRequest request;
  request.language = catalog_bundle("it");
  std::string inside;
  std::optional<WebResponse> answer;
  // No io_context runs here, so the answer is expected before this call returns.
  answer_from_blocking_task(request, [&](WebResponse response) { answer = std::move(response); },
                            [&]() -> TaskAnswer {
                              inside = message_text("missing-page");
                              throw std::runtime_error("boom");
                            });
  EXPECT_EQ(inside, "pagina non trovata");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500u);
  EXPECT_EQ(answer->body, "boom\n");
  // The thread is back in English after the task, even though the task threw.
  EXPECT_EQ(message_text("missing-page"), "page not found");
}

TEST(TaskFrame, AClientThatLeavesDoesNotStopItsTask) {
  std::promise<void> started;
  std::promise<void> release;
  std::promise<void> finished;
  // A shared_future lets both the handler and the task hold a copy of the release signal.
  auto go = release.get_future().share();
  const Handler handler = [&, go](WebRequest& request, Respond respond) {
    answer_from_blocking_task(request, std::move(respond), [&, go]() -> TaskAnswer {
      started.set_value();
      go.wait();
      finished.set_value();
      return plain_text_response(200, "late");
    });
  };
  WebServerRunner server(make_test_router({{RouteKind::Login, "GET", handler}}));
  {
    RawClient leaving(server.port());
    leaving.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  }
  release.set_value();
  EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  // A new connection shows that the server still serves after the task ended without a client.
  RawClient next(server.port());
  next.send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
  const auto answer = next.answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
}

}  // namespace
}  // namespace quarrytide
