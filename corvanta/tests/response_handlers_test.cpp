#include "response_handlers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanta {
namespace {

HttpResult answer(std::uint16_t status, std::vector<Header> headers = {}, std::string body = "") {
  return HttpResponse{.status = status, .headers = std::move(headers), .body = std::move(body)};
}

// "done", "http <status>", "rate-limited <status> <seconds>" or the error's alternative index.
std::string judged(Plan plan) {
  if (std::holds_alternative<Plan::Done>(plan.step)) return "done";
  const auto* failed = std::get_if<Plan::Fail>(&plan.step);
  if (failed == nullptr) return "another step";
  if (const auto* http = std::get_if<Error::Http>(&failed->error.kind())) return "http " + std::to_string(http->status);
  if (const auto* limited = std::get_if<Error::RateLimited>(&failed->error.kind())) {
    return "rate-limited " + std::to_string(limited->status) + " " +
           std::to_string(limited->retry_after ? limited->retry_after->seconds : 0);
  }
  return "other error";
}

TEST(ResponseHandlers, JudgeAnswersByTheirLists) {
  struct Case {
    const char* label;
    bool success_handler;
    std::vector<std::uint16_t> expected;
    std::uint16_t status;
    std::vector<Header> headers;
    const char* result;
  };
  const Case cases[] = {
      {"listed status", false, {200, 201}, 201, {}, "done"},
      {"2xx only when listed", false, {200, 201}, 204, {}, "http 204"},
      {"503 that says when", false, {200}, 503, {{"Retry-After", "30"}}, "rate-limited 503 30"},
      {"503 that does not say", false, {200}, 503, {}, "http 503"},
      {"success: any 2xx", true, {}, 204, {}, "done"},
      {"success: a listed 404", true, {404}, 404, {}, "done"},
      {"success: a redirect fails", true, {404}, 302, {}, "http 302"},
      {"success: 429 that says when", true, {}, 429, {{"retry-after", "2"}}, "rate-limited 429 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto handler = c.success_handler ? expect_success_status(c.expected) : expect_status_in_list(c.expected);
    EXPECT_EQ(judged(handler(answer(c.status, c.headers))), c.result);
  }
}

TEST(ResponseHandlers, AnExchangeErrorFailsWithItself) {
  std::vector<Plan::HttpHandler> handlers;
  handlers.push_back(expect_status_in_list({200}));
  handlers.push_back(expect_success_status());
  for (auto& handler : handlers) {
    Plan plan = handler(std::unexpected(Error{Error::Transport{"connection reset"}}));
    const auto* failed = std::get_if<Plan::Fail>(&plan.step);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(std::holds_alternative<Error::Transport>(failed->error.kind()));
  }
}

}  // namespace
}  // namespace corvanta
