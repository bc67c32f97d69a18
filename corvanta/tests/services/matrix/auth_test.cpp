#include "services/matrix/server/auth.hpp"

#include <gtest/gtest.h>

#include "services/matrix/server_fixture.hpp"

namespace corvanta::matrix {
namespace {

using MatrixAuth = MatrixServerTest;

// Runs the login; `ready` keeps the session it was handed.
struct LoginRun {
  bool success = false;
  Session ready;
};

class MatrixLogin : public MatrixServerTest {
 protected:
  LoginRun login() {
    LoginRun out;
    out.success = run(Plan::defer([&] {
      return matrix_login(session(), [&](Session session) {
        out.ready = std::move(session);
        return Plan::done();
      });
    }));
    return out;
  }
};

TEST_F(MatrixLogin, LoginBodies) {
  struct Case {
    const char* label;
    MatrixVersion version;
    std::optional<std::string> stored_device;
    std::string login;
  };
  const Case cases[] = {
      {"version 3", MatrixVersion::V3, std::nullopt,
       R"({"identifier":{"type":"m.id.user","user":"bob"},"initial_device_display_name":"Quarrytide","password":"pw","type":"m.login.password"})"},
      {"version 2 with a stored device", MatrixVersion::V2, "DEV1",
       R"({"device_id":"DEV1","password":"pw","type":"m.login.password","user":"bob"})"},
  };
  for (const Case& c : cases) {
    machine->requests.clear();
    store->clear({});
    if (c.stored_device) store->set("device_id", *c.stored_device, std::nullopt);
    config.version = c.version;
    const std::string prefix = c.version == MatrixVersion::V3 ? "http://hs/_matrix/client/v3" : "http://hs/_matrix/client/r0";
    answers = {answer(200, R"({"access_token":"t","user_id":"@bob:hs"})")};
    const LoginRun result = login();
    ASSERT_TRUE(result.success) << c.label;
    EXPECT_EQ(calls(), (std::vector<std::string>{"POST " + prefix + "/login"})) << c.label;
    EXPECT_EQ(body_of(0), c.login) << c.label;
    EXPECT_FALSE(machine->requests.at(0).follow_redirects) << "the login body holds the password";
    EXPECT_EQ(result.ready->access_token, "t");
  }
}

TEST_F(MatrixLogin, LoginReplyFillsAndSavesTheSession) {
  answers = {answer(200, R"({"access_token":"t","user_id":"@bob:server-a:8448"})")};
  const LoginRun result = login();
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.ready->home_server, "server-a:8448");
  EXPECT_EQ(store->get_text("access_token"), "t");
  EXPECT_EQ(store->get_text("home_server"), "server-a:8448");
  EXPECT_FALSE(store->contains("device_id"));
  EXPECT_EQ(machine->requests.size(), 1U) << "the user id came with the login: no whoami";

  // A later send uses the stored session, whatever the URL says.
  machine->requests.clear();
  const LoginRun again = login();
  EXPECT_TRUE(again.success);
  EXPECT_TRUE(machine->requests.empty());
}

TEST_F(MatrixLogin, TokenInTheUrlAndWhoami) {
  config.user.reset();
  config.password = "url-token";
  answers = {answer(200, R"({"user_id":"","device_id":"D"})")};
  const LoginRun result = login();
  ASSERT_TRUE(result.success);
  EXPECT_EQ(calls(), std::vector<std::string>{"GET http://hs/_matrix/client/v3/account/whoami"});
  EXPECT_EQ(result.ready->access_token, "url-token");
  EXPECT_FALSE(result.ready->user_id) << "an empty user id changes nothing";
  EXPECT_TRUE(result.ready->transaction_text);
  EXPECT_FALSE(store->contains("access_token"));
  EXPECT_EQ(store->get_text("device_id"), "D");
}

TEST_F(MatrixLogin, FailedLoginsNeverRegister) {
  struct Case {
    const char* label;
    std::vector<HttpResult> answers;
    std::size_t requests;
    std::string failure;
  };
  const Case cases[] = {
      {"refused, naming why", {answer(403, R"({"errcode":"M_FORBIDDEN","error":"Invalid username or password"})")},
       1, "login: HTTP 403: Matrix login refused: M_FORBIDDEN Invalid username or password"},
      {"refused without a reason", {answer(403, "{}")}, 1, "login: HTTP 403: Matrix login refused"},
      {"a server error", {answer(502, "{}")}, 1, "login: HTTP 502"},
      {"no answer", {HttpResult(std::unexpected(Error(Error::Transport{"refused"})))}, 1,
       "login: transport error: refused"},
      {"an answer without a token", {answer(200, R"({"user_id":"@bob:hs"})")}, 1,
       "login: service error: Matrix login failed"},
      {"throttled", {answer(429, R"({"retry_after_ms":200})"), answer(429, R"({"retry_after_ms":200})")}, 2,
       "login: HTTP 429"},
  };
  for (const Case& c : cases) {
    machine->requests.clear();
    answers.assign(c.answers.begin(), c.answers.end());
    PlanContext context{.machine = machine};
    const WarningScope scope(collector);
    EXPECT_FALSE(run_plan(matrix_login(session(), [](Session) { return Plan::done(); }), context)) << c.label;
    EXPECT_EQ(machine->requests.size(), c.requests) << c.label;
    ASSERT_EQ(context.records.size(), 1U) << c.label;
    EXPECT_TRUE(fmt_notify_error(*context.records[0].error).starts_with(c.failure))
        << c.label << ": " << fmt_notify_error(*context.records[0].error);
    if (std::string_view(c.label) == "throttled") {
      const FailureKind kind = failure_retry_class(*context.records[0].error);
      EXPECT_EQ(kind.kind, FailureKind::Kind::RateLimited);
      EXPECT_EQ(kind.delay, Duration::from_millis(200));
    }
  }
  (void)warnings();

  config.user.reset();
  config.password.reset();
  machine->requests.clear();
  EXPECT_FALSE(login().success);
  EXPECT_TRUE(machine->requests.empty()) << "no credentials: nothing to log in with";
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{"Failed to login to Matrix server: token or user/pass combo is missing.",
                                      "login: service error: Matrix login failed: no token and no user and password"}));
}

TEST_F(MatrixAuth, LogoutRules) {
  struct Case {
    const char* label;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> stored_token;
    bool logs_out;
  };
  const Case cases[] = {
      {"a session of a login", "bob", "pw", "session-token", true},
      {"the URL's own token", std::nullopt, "session-token", "session-token", false},
      {"another token than the URL's", std::nullopt, "url-token", "session-token", true},
      {"no token", "bob", "pw", std::nullopt, false},
      {"an empty token", "bob", "pw", "", false},
  };
  for (const Case& c : cases) {
    config.user = c.user;
    config.password = c.password;
    store->clear({});
    if (c.stored_token) store->set("access_token", *c.stored_token, std::nullopt);
    EXPECT_EQ(should_log_out(*session()), c.logs_out) << c.label;
  }
  const auto filed = store_for_namespace("/nonexistent", "k", machine->env);
  filed->set("access_token", "session-token", std::nullopt);
  config.user = "bob";
  auto message = std::make_shared<MessageRecord>();
  EXPECT_FALSE(should_log_out(*load_session({std::make_shared<const Config>(config), message, filed, machine->env})))
      << "a session kept in a file outlives the process";

  store->set("user_id", "@bob:hs", std::nullopt);
  store->set("transaction_id", 4, std::nullopt);
  store->set("__discovery_base", "", std::nullopt);
  answers = {answer(401, "{}")};
  EXPECT_TRUE(run(matrix_logout(session())));
  EXPECT_EQ(calls(), std::vector<std::string>{"POST http://hs/_matrix/client/v3/logout"});
  EXPECT_EQ(store->keys(), std::vector<std::string>{"__discovery_base"});
}

}  // namespace
}  // namespace corvanta::matrix
