/*
 * Tests running delivery plans with run_plan against a FakeMachine, together with failure
 * classification and retry delays. A plan is built from HTTP steps, whose callback returns the
 * next plan, and from fail, seq, all, once and defer. run_plan returns whether the plan succeeded
 * and appends AttemptRecords to the context, while the machine logs each request and call. The
 * context's optional accepted set, minimum interval, timeouts and TLS flag change how the steps
 * run.
 */
#include <corvanta/plan.hpp>

#include <gtest/gtest.h>

#include "support/fake_machine.hpp"
#include "support/test_service.hpp"
#include "time.hpp"
#include "warnings.hpp"

namespace corvanta {
namespace {

using testing::FakeMachine;

// A context with only the machine set, so pacing, timeouts and the accepted set keep their
// defaults.
PlanContext context_with(const std::shared_ptr<FakeMachine>& machine) { return PlanContext{.machine = machine}; }

Plan http_step(std::string url, HttpRequest request = {}) {
  request.url = std::move(url);
  // The callback ignores the result, so the step succeeds whatever the machine answers.
  return Plan::http(std::move(request), [](HttpResult) { return Plan::done(); });
}

// all runs every plan, giving two requests, while seq stops at the failure after one. Either way
// the only record is that failure, since a successful step adds none.
TEST(DeliveryPlan, AllRunsEveryPlanWhileSeqStopsAtTheFirstFailure) {
  for (const bool sequential : {false, true}) {
    auto machine = std::make_shared<FakeMachine>();
    PlanContext context = context_with(machine);
    std::vector<Plan> plans;
    plans.push_back(http_step("https://one"));
    plans.push_back(Plan::fail(Error::Service{"second"}));
    plans.push_back(http_step("https://three"));
    const bool ok = run_plan(sequential ? Plan::seq(std::move(plans)) : Plan::all(std::move(plans)), context);
    EXPECT_FALSE(ok);
    EXPECT_EQ(machine->requests.size(), sequential ? 1U : 2U);
    ASSERT_EQ(context.records.size(), 1U);
    EXPECT_EQ(fmt_notify_error(*context.records[0].error), fmt_notify_error(Error::Service{"second"}));
  }
}

// With an accepted set, the second run skips the request but still records a success under "post",
// and the set holds key {0, nullopt}. Without a set, every run sends again: 1 + 2 = 3 requests.
TEST(DeliveryPlan, OnceStepIsSkippedOnlyWithAnAcceptedSet) {
  auto machine = std::make_shared<FakeMachine>();
  AcceptedSet accepted;
  for (int attempt = 0; attempt < 2; ++attempt) {
    PlanContext context = context_with(machine);
    context.accepted = &accepted;
    EXPECT_TRUE(run_plan(Plan::once("post", http_step("https://x")), context));
    ASSERT_EQ(context.records.size(), 1U);
    EXPECT_EQ(context.records[0].key, "post");
    EXPECT_FALSE(context.records[0].error);
  }
  EXPECT_EQ(machine->requests.size(), 1U);
  EXPECT_TRUE(accepted.contains({0, std::nullopt}));

  for (int attempt = 0; attempt < 2; ++attempt) {
    PlanContext context = context_with(machine);
    EXPECT_TRUE(run_plan(Plan::once("post", http_step("https://x")), context));
  }
  EXPECT_EQ(machine->requests.size(), 3U);
}

// step_with_context prefixes "send: " to failures that come from the plans directly, from an HTTP
// step, from defer and from once. The failure in the plan returned by the 200 callback gets no
// prefix, and seq({}) adds no error record.
TEST(DeliveryPlan, LabelsReachFailuresTheStepYields) {
  auto machine = std::make_shared<FakeMachine>();
  machine->responder = [](const HttpRequest& request) -> HttpResult {
    if (request.url == "https://down") return std::unexpected(Error::Transport{"refused"});
    return HttpResponse{.status = request.url == "https://bad" ? std::uint16_t{400} : std::uint16_t{200}};
  };
  // Fails on 400; on 200 returns a further plan that fails on its own.
  const auto judged = [](std::string url) {
    return Plan::http({.url = std::move(url)}, [](HttpResult result) -> Plan {
      if (!result) return Plan::fail(result.error());
      if (result->status != 200) return Plan::fail(Error::Http{result->status, ""});
      std::vector<Plan> later;
      later.push_back(Plan::fail(Error::Service{"later"}));
      return Plan::seq(std::move(later));
    });
  };
  std::vector<Plan> plans;
  plans.push_back(Plan::fail(Error::Service{"bare"}));
  plans.push_back(judged("https://down"));
  plans.push_back(judged("https://bad"));
  plans.push_back(judged("https://fine"));
  plans.push_back(Plan::defer([] { return Plan::fail(Error::Service{"deferred"}); }));
  plans.push_back(Plan::seq({}));
  plans.push_back(Plan::once("chat", Plan::fail(Error::Service{"keyed"})));
  PlanContext context = context_with(machine);
  EXPECT_FALSE(run_plan(step_with_context(Plan::all(std::move(plans)), "send"), context));
  std::vector<std::string> texts;
  for (const AttemptRecord& record : context.records) {
    if (record.error) texts.push_back(fmt_notify_error(*record.error));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"send: service error: bare", "send: transport error: refused",
                                             "send: HTTP 400 Bad Request - Unsupported Parameters.",
                                             "service error: later", "send: service error: deferred",
                                             "send: service error: keyed"}));
}

// The failure is recorded under the once key, and the warning raised in the scope carries the key
// as its prefix.
TEST(DeliveryPlan, FailureInsideOnceIsRecordedUnderItsKey) {
  auto machine = std::make_shared<FakeMachine>();
  PlanContext context = context_with(machine);
  auto collector = std::make_shared<WarningCollector>();
  {
    const WarningScope scope(collector);
    EXPECT_FALSE(run_plan(Plan::once("upload", Plan::fail(Error::Transport{"reset"})), context));
  }
  ASSERT_EQ(context.records.size(), 1U);
  EXPECT_EQ(context.records[0].key, "upload");
  const auto warnings = collector->take();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0], "upload: " + fmt_notify_error(Error::Transport{"reset"}));
}

// With a 1200 ms interval there is one extra machine call and the second request starts at 1.2 s
// (12 in tenths). With a zero interval, both requests start at 0.
TEST(DeliveryPlan, OperationsAreSpacedByTheMinimumInterval) {
  for (const Duration interval : {Duration::from_millis(1200), Duration{}}) {
    auto machine = std::make_shared<FakeMachine>();
    PlanContext context = context_with(machine);
    context.min_interval = interval;
    std::vector<Plan> steps;
    steps.push_back(http_step("https://a"));
    steps.push_back(http_step("https://b"));
    EXPECT_TRUE(run_plan(Plan::seq(std::move(steps)), context));
    ASSERT_EQ(machine->calls.size(), interval.is_zero() ? 2U : 3U);
    EXPECT_EQ(machine->calls.front().at_seconds_x10, 0U) << "the first operation never waits";
    EXPECT_EQ(machine->calls.back().at_seconds_x10, interval.is_zero() ? 0U : 12U);
  }
}

// The context's 9 s connect timeout replaces only the request's default, not the explicit 6 s. The
// read timeout stays at default_read_timeout, and verify = false turns off verify_tls.
TEST(DeliveryPlan, UrlTimeoutsReplaceOnlyDefaultRequestTimeouts) {
  auto machine = std::make_shared<FakeMachine>();
  PlanContext context = context_with(machine);
  context.connect_timeout = Duration::from_seconds(9);
  context.verify = false;
  HttpRequest six{.connect_timeout = Duration::from_seconds(6)};
  std::vector<Plan> steps;
  steps.push_back(http_step("https://default"));
  steps.push_back(http_step("https://six", six));
  EXPECT_TRUE(run_plan(Plan::seq(std::move(steps)), context));
  ASSERT_EQ(machine->requests.size(), 2U);
  EXPECT_EQ(machine->requests[0].connect_timeout, Duration::from_seconds(9));
  EXPECT_EQ(machine->requests[1].connect_timeout, Duration::from_seconds(6));
  EXPECT_EQ(machine->requests[0].read_timeout, default_read_timeout);
  EXPECT_FALSE(machine->requests[0].verify_tls);
}

// An attempt that produced no records gets one: a "delivery failed" service error when it failed,
// or a record with no error when it was accepted.
TEST(DeliveryPlan, AnAttemptWithoutRecordsGetsOne) {
  auto machine = std::make_shared<FakeMachine>();
  PlanContext context = context_with(machine);
  auto failed = collect_plan_records(context, false);
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(fmt_notify_error(*failed[0].error), fmt_notify_error(Error::Service{"delivery failed"}));
  auto accepted = collect_plan_records(context, true);
  ASSERT_EQ(accepted.size(), 1U);
  EXPECT_FALSE(accepted[0].error);
}

// 404 and Config errors mark an invalid target. 503, 408 and transport errors are transient, even
// with context added. 429 and RateLimited carry their wait, 401 is Auth, and 302 and Unconfirmed
// are unknown.
TEST(FailureRetryClass, ClassifiesByErrorKindAndStatus) {
  using K = FailureKind::Kind;
  const struct {
    Error error;
    FailureKind expected;
  } cases[] = {
      {Error::Http{404, ""}, {K::InvalidTarget}},
      {Error::Http{503, ""}, {K::Transient}},
      {Error::Http{302, ""}, {K::Unknown}},
      {Error::Http{429, ""}, {K::RateLimited}},
      {Error::Http{401, ""}, {K::Auth}},
      {Error::Http{408, ""}, {K::Transient}},
      {Error::RateLimited{503, "", Duration::from_seconds(30)}, {K::RateLimited, Duration::from_seconds(30)}},
      {error_with_context(Error::Transport{"reset"}, "ctx"), {K::Transient}},
      {Error::Unconfirmed{"cut"}, {K::Unknown}},
      {Error::Config{"x", "y"}, {K::InvalidTarget}},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_retry_class(c.error), c.expected) << describe_error(c.error);
  EXPECT_EQ(failure_kind_name(K::InvalidTarget), "invalid_target");
}

// The URL's wait=10 is the floor: an asked wait of 5 gives 10 and 12 gives 12. Up to 300 is
// allowed and 301 means no retry. Any Auth record also means no retry and raises a warning naming
// the class.
TEST(RetryDelay, TakesTheLargerOfTheAskedWaitAndTheTargetDelayUpTo300Seconds) {
  const ServiceDescriptor descriptor = testing::test_descriptor();
  const DeliveryTarget target = testing::test_target(descriptor, "test://host?wait=10");
  const auto limited = [](std::uint64_t seconds) {
    return AttemptRecord{std::nullopt, Error(Error::RateLimited{429, "", Duration::from_seconds(seconds)})};
  };
  EXPECT_EQ(retry_delay_for_attempt(target, {limited(5)}), Duration::from_seconds(10));
  EXPECT_EQ(retry_delay_for_attempt(target, {limited(12)}), Duration::from_seconds(12));
  EXPECT_EQ(retry_delay_for_attempt(target, {limited(300)}), Duration::from_seconds(300));
  EXPECT_EQ(retry_delay_for_attempt(target, {limited(301)}), std::nullopt);
  EXPECT_EQ(retry_delay_for_attempt(target, {AttemptRecord{std::nullopt, Error(Error::Transport{"x"})}}),
            Duration::from_seconds(10));

  auto collector = std::make_shared<WarningCollector>();
  {
    const WarningScope scope(collector);
    EXPECT_EQ(retry_delay_for_attempt(target, {limited(5), {std::nullopt, Error(Error::Http{401, "no"})}}),
              std::nullopt);
  }
  const auto warnings = collector->take();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0], "Test: not retrying (auth): " + fmt_notify_error(Error::Http{401, "no"}));
}

}  // namespace
}  // namespace corvanta
