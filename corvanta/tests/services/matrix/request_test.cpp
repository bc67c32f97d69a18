#include "services/matrix/server/request.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "services/matrix/server_fixture.hpp"

namespace corvanta::matrix {
namespace {

using MatrixRequest = MatrixServerTest;

constexpr Duration ms(std::uint64_t millis) { return Duration::from_millis(millis); }

// Runs one request and keeps what its handler was given.
struct Handled {
  std::optional<ServerReply> reply;
  std::optional<Duration> retry_after;
};

TEST_F(MatrixRequest, AllThrottlingWaitsOfOneSendStopAtTheExchangeTimeLimit) {
  // Four rooms, each throttled for "ever": the first two wait the longest single wait, the
  // others get their refusal at once.
  const HttpResult forever = answer(429, R"({"retry_after_ms":1e30})");
  answers = {forever, answer(200, "{}"), forever, answer(200, "{}"), forever, forever};
  std::vector<std::uint16_t> statuses;
  std::function<Plan(Session)> next = [&](Session session) -> Plan {
    if (statuses.size() == 4) return Plan::done();
    return start_server_request(std::move(session), ServerRequest{.path = "/x"}, "https://hs/x",
                                [&](Session session, ServerReply reply) {
                                  statuses.push_back(reply.status);
                                  return next(std::move(session));
                                });
  };
  ASSERT_TRUE(run(Plan::defer([&] { return next(session()); })));
  EXPECT_EQ(statuses, (std::vector<std::uint16_t>{200, 200, 429, 429}));
  EXPECT_EQ(machine->sleeps, (std::vector<Duration>{Duration::from_seconds(300), Duration::from_seconds(300)}));
  EXPECT_EQ(machine->requests.size(), 6U);
}

TEST_F(MatrixRequest, ThrottlingAndReplies) {
  struct Case {
    const char* label;
    std::vector<HttpResult> answers;
    std::size_t requests;
    std::vector<Duration> sleeps;
    std::uint16_t status;
    bool ok;
    std::string body;
    std::vector<std::string> warnings;
    std::optional<Duration> retry_after;
  };
  const std::string wait_2500 = "Matrix server requested we throttle back 2500ms; retries left ";
  const Case cases[] = {
      {"wait from the body", {answer(429, R"({"retry_after_ms":2500})"), answer(200, R"({"a":1})")}, 2, {ms(2500)}, 200,
       true, R"({"a":1})", {wait_2500 + "1."}, std::nullopt},
      {"wait from the error object, at most 300 s", {answer(429, R"({"error":{"retry_after_ms":600000}})"), answer(202, "{}")},
       2, {Duration::from_seconds(300)}, 202, true, "{}",
       {"Matrix server requested we throttle back 600000ms; retries left 1."}, std::nullopt},
      {"no wait given: one second", {answer(429, R"({"errcode":"M_LIMIT_EXCEEDED"})"), answer(200, "{}")}, 2, {ms(1000)},
       200, true, "{}", {"Matrix server requested we throttle back 1000ms; retries left 1."}, std::nullopt},
      {"a fraction of a millisecond", {answer(429, R"({"retry_after_ms":2.5})"), answer(200, "{}")}, 2,
       {Duration{0, 2'500'000}}, 200, true, "{}", {"Matrix server requested we throttle back 2.5ms; retries left 1."},
       std::nullopt},
      {"a zero wait retries at once", {answer(429, R"({"retry_after_ms":0})"), answer(200, "{}")}, 2, {Duration::zero()},
       200, true, "{}", {"Matrix server requested we throttle back 0ms; retries left 1."}, std::nullopt},
      {"an error text is not waited for", {answer(429, R"({"error":"slow down"})")}, 1, {}, 429, false, "{}", {},
       std::nullopt},
      {"a wait text is not waited for", {answer(429, R"({"retry_after_ms":"soon"})")}, 1, {}, 429, false, "{}", {},
       std::nullopt},
      {"a body that is no object", {answer(429, "[1]")}, 1, {}, 429, false, "{}", {}, std::nullopt},
      {"twice throttled: no wait after the last attempt",
       {answer(429, R"({"retry_after_ms":2500})"), answer(429, R"({"retry_after_ms":2500})")}, 2, {ms(2500)}, 429, false,
       "{}", {wait_2500 + "1.", wait_2500 + "0."}, ms(2500)},
      {"an empty 200", {answer(200, "")}, 1, {}, 200, false, "{}", {"Invalid response from Matrix server."}, std::nullopt},
      {"a 404 keeps its body", {answer(404, R"({"errcode":"M_NOT_FOUND"})")}, 1, {}, 404, false,
       R"({"errcode":"M_NOT_FOUND"})", {"Failed to handshake with Matrix server: error=404."}, std::nullopt},
      {"no answer", {HttpResult(std::unexpected(Error(Error::Transport{"refused"})))}, 1, {}, 0, false, "{}", {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    machine->requests.clear();
    machine->sleeps.clear();
    answers.assign(c.answers.begin(), c.answers.end());
    Handled handled;
    ASSERT_TRUE(run(start_server_request(session(), ServerRequest{.path = "/x"}, "https://hs/x",
                                         [&](Session session, ServerReply reply) {
                                           handled = {std::move(reply), session->retry_after};
                                           return Plan::done();
                                         })))
        << c.label;
    ASSERT_TRUE(handled.reply) << c.label;
    EXPECT_EQ(machine->requests.size(), c.requests) << c.label;
    EXPECT_EQ(machine->sleeps, c.sleeps) << c.label;
    EXPECT_EQ(handled.reply->status, c.status) << c.label;
    EXPECT_EQ(handled.reply->ok, c.ok) << c.label;
    EXPECT_EQ(handled.reply->body.dump(), c.body) << c.label;
    EXPECT_EQ(handled.reply->error.has_value(), c.status == 0) << c.label;
    EXPECT_EQ(warnings(), c.warnings) << c.label;
    EXPECT_EQ(handled.retry_after, c.retry_after) << c.label;
  }
}

TEST_F(MatrixRequest, ReplyCapIsInclusive) {
  for (const auto& [body, ok] : {std::pair{std::string("{}  "), true}, std::pair{std::string("{}   "), false}}) {
    answers = {answer(200, body)};
    std::optional<ServerReply> got;
    ASSERT_TRUE(run(start_server_request(session(), ServerRequest{.reply_cap = 4}, "https://hs/x",
                                         [&](Session, ServerReply reply) {
                                           got = std::move(reply);
                                           return Plan::done();
                                         })));
    EXPECT_EQ(got->ok, ok) << body.size();
  }
  EXPECT_EQ(warnings(), std::vector<std::string>{"Matrix response exceeded 4 bytes; discarding it."});
}

TEST_F(MatrixRequest, RequestsAsBuilt) {
  config.version = MatrixVersion::V2;
  Session anonymous = session();
  ASSERT_TRUE(run(run_server_request(std::move(anonymous),
                                     ServerRequest{.path = "/login", .method = Method::Post,
                                                   .body = nlohmann::json{{"b", 1}, {"a", 2}}, .auth = true,
                                                   .no_redirect = true},
                                     "https://hs", [](Session, ServerReply) { return Plan::done(); })));
  Session with_token = session();
  with_token->access_token = "t0k";
  ServerRequest upload{.kind = ServerRequest::PathKind::MediaUpload, .method = Method::Post,
                       .body = ServerRequest::RawBody{std::make_shared<const std::string>("PNG"), "image/png"},
                       .query = {{"filename", "a b.png"}}, .auth = true};
  ASSERT_TRUE(run(run_server_request(std::move(with_token), upload, "https://hs:8448",
                                     [](Session, ServerReply) { return Plan::done(); })));

  const HttpRequest& login = machine->requests.at(0);
  EXPECT_EQ(login.url, "https://hs/_matrix/client/r0/login");
  EXPECT_FALSE(login.follow_redirects);
  EXPECT_EQ(login.headers, (std::vector<Header>{{"User-Agent", "Quarrytide"}, {"Accept", "application/json"},
                                                {"Content-Type", "application/json"}}));
  EXPECT_EQ(body_of(0), R"({"a":2,"b":1})");
  const HttpRequest& sent = machine->requests.at(1);
  EXPECT_EQ(sent.url, "https://hs:8448/_matrix/media/r0/upload?filename=a+b.png");
  EXPECT_FALSE(sent.follow_redirects) << "a request with a body follows no redirect";
  EXPECT_EQ(sent.headers, (std::vector<Header>{{"User-Agent", "Quarrytide"}, {"Accept", "application/json"},
                                               {"Authorization", "Bearer t0k"}, {"Content-Type", "image/png"}}));
  EXPECT_EQ(body_of(1), "PNG");

  std::optional<ServerReply> without_base;
  ASSERT_TRUE(run(run_server_request(session(), upload, std::nullopt, [&](Session, ServerReply reply) {
    without_base = std::move(reply);
    return Plan::done();
  })));
  EXPECT_EQ(machine->requests.size(), 2U);
  EXPECT_EQ(without_base->status, 0);
  EXPECT_TRUE(without_base->error);
  EXPECT_FALSE(without_base->ok);
}

TEST_F(MatrixRequest, FailuresBecomeRateLimitedWhileAWaitIsRemembered) {
  Session waiting = session();
  const Error post_failed = error_with_context(Error::Http{429, "message post failed"}, "send");
  EXPECT_EQ(fmt_notify_error(rate_limited_error(*waiting, post_failed)), fmt_notify_error(post_failed));
  struct Case {
    Error error;
    bool converted;
  };
  const Case cases[] = {
      {Error::Service{"there were no Matrix rooms to notify"}, true},
      {post_failed, true},
      {Error::Http{500, "message post failed"}, false},
      {Error::Transport{"refused"}, false},
  };
  for (const Case& c : cases) {
    waiting->retry_after = Duration::from_millis(200);
    const Error result = rate_limited_error(*waiting, c.error);
    EXPECT_FALSE(waiting->retry_after);
    const FailureKind kind = failure_retry_class(result);
    EXPECT_EQ(kind.kind == FailureKind::Kind::RateLimited && kind.delay == Duration::from_millis(200), c.converted)
        << fmt_notify_error(c.error);
  }
}

TEST_F(MatrixRequest, TransactionIds) {
  config.password = "url-token";
  config.user.reset();
  Session token = session();
  token->access_token = "url-token";
  token->transaction_text = "first";
  advance_transaction(*token);
  EXPECT_NE(transaction_id(*token), "first");
  EXPECT_EQ(transaction_id(*token).size(), 36U);
  EXPECT_FALSE(store->contains("transaction_id"));

  config.user = "bob";
  Session logged_in = session();
  logged_in->access_token = "session-token";
  const std::string prefix = logged_in->transaction_prefix;
  EXPECT_EQ(transaction_id(*logged_in), prefix + "0");
  advance_transaction(*logged_in);
  advance_transaction(*logged_in);
  EXPECT_EQ(transaction_id(*logged_in), prefix + "2");
  EXPECT_EQ(store->get("transaction_id"), nlohmann::json(2));
  // The next send goes on from the stored counter behind a prefix of its own.
  store->set("access_token", "session-token", std::nullopt);
  machine->env->random_byte = std::byte{0x11};
  Session next = session();
  EXPECT_EQ(next->transaction_counter, 2U);
  EXPECT_NE(next->transaction_prefix, prefix);
}

}  // namespace
}  // namespace corvanta::matrix
