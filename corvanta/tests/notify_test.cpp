/*
 * Tests the notifier's send path against a fake machine: retries and their pauses, tag selection
 * and tiers, pacing lanes, worker threads, closing plans and the per-target store. SendTest builds
 * a notifier on a shared FakeMachine. Its add method registers a TestService target whose plan_for
 * decides each piece's plan, and its send method runs notifier_send, which returns one Outcome per
 * selected target. Each test then reads what the machine recorded (sleeps, calls, requests, files)
 * to check timing and traffic. The later groups swap the thread starter through
 * detail::set_thread_starter and must restore the default before they finish.
 */
#include <corvanta/notify.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "deliver.hpp"
#include "response_handlers.hpp"
#include "store.hpp"

#include <nlohmann/json.hpp>
#include "support/counted_threads.hpp"
#include "support/fake_machine.hpp"
#include "support/loopback.hpp"
#include "support/test_service.hpp"
#include <corvanta/system_machine.hpp>
#include "time.hpp"
#include "warnings.hpp"

namespace corvanta {
namespace {

using testing::FakeMachine;
using testing::TestService;

// Fixture shared by the send tests; every target added here runs on the one fake machine.
class SendTest : public ::testing::Test {
 protected:
  // Held as a shared_ptr so the notifier and the test can both use it; tests read sleeps, calls,
  // requests and files from it after a send.
  std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
  // Tests change fields such as body_max or min_interval before calling add, so the targets built
  // by add see those values.
  ServiceDescriptor descriptor = testing::test_descriptor();
  Notifier notifier = notifier_with_machine(machine);

  // test_target writes the new service's address through the out-parameter, and the reference
  // returned here lets a test set plan_for or read bodies afterwards.
  TestService& add(std::string_view url) {
    TestService* service = nullptr;
    notifier.targets.push_back(testing::test_target(descriptor, url, &service));
    return *service;
  }
  // The default message has only a body, which is enough for a message to be prepared;
  // AMessageThatCannotBePreparedIsOneFailedAttempt passes an empty one on purpose.
  std::vector<Outcome> send(SendOptions options = {}, NotifyMessage message = {.body = "hello"}) {
    return notifier_send(notifier, message, std::move(options));
  }
};

// A plan that asks the machine for `url` and judges the answer as the services do.
Plan checked_exchange(std::string url) {
  // expect_success_status judges the response, so a status such as 401 or 429 becomes the same
  // kind of error the services produce.
  return Plan::http(HttpRequest{.url = std::move(url)}, expect_success_status());
}

// Always fails with a transport error, which the classification tests treat as transient and so
// worth retrying.
Plan failing(const SendContext&, const PieceContext&) { return Plan::fail(Error::Transport{"connection reset"}); }

// With retry=2 there are three attempts and two 500 ms pauses. The warnings hold the failure text
// once, then one line for each attempt that is retried. Only the last attempt's single record is
// kept, and the summary prefixes it with the target label.
TEST_F(SendTest, TransientFailuresAreRetriedWithPausesAndWarnings) {
  add("test://host?retry=2").plan_for = failing;
  const auto outcomes = send();
  ASSERT_EQ(outcomes.size(), 1U);
  const Outcome& outcome = outcomes[0];
  EXPECT_EQ(outcome.attempts.size(), 3U);
  EXPECT_EQ(machine->sleeps, (std::vector<Duration>{Duration::from_millis(500), Duration::from_millis(500)}));
  const std::string failure = fmt_notify_error(Error::Transport{"connection reset"});
  EXPECT_EQ(outcome.warnings, (std::vector<std::string>{failure, "Test: attempt 1/3 failed; trying again",
                                                        "Test: attempt 2/3 failed; trying again"}));
  ASSERT_EQ(outcome.records.size(), 1U);
  EXPECT_EQ(outcome_summary(outcomes).error(), "test:// (Test): " + failure);
}

// The first response is 429 with retry-after 7. The pause is therefore exactly 7 s instead of the
// usual 500 ms, and the fake clock advances by the same amount.
TEST_F(SendTest, RetryAfterSecondsAreWaitedOnTheClock) {
  add("test://host?retry=1").plan_for = [](SendContext&, const PieceContext&) {
    return checked_exchange("https://api.example/send");
  };
  int calls = 0;
  machine->responder = [&](const HttpRequest&) {
    // calls starts at 0, so the first request falls through to the 429; every later one gets 200.
    if (calls++ > 0) return HttpResult(HttpResponse{.status = 200});
    return HttpResult(HttpResponse{.status = 429, .headers = {{"retry-after", "7"}}, .body = "slow down"});
  };
  const double start = machine->now_seconds();
  const auto outcomes = send();
  EXPECT_TRUE(outcome_summary(outcomes));
  EXPECT_EQ(machine->sleeps, std::vector<Duration>{Duration::from_seconds(7)});
  EXPECT_NEAR(machine->now_seconds() - start, 7.0, 1e-6);
  EXPECT_EQ(outcomes[0].attempts.size(), 2U);
}

// A 401 is classed as Auth, so even retry=5 gives a single attempt with no pause.
TEST_F(SendTest, AuthFailureStopsRetrying) {
  add("test://host?retry=5").plan_for = [](SendContext&, const PieceContext&) { return checked_exchange("https://x"); };
  machine->responder = [](const HttpRequest&) { return HttpResult(HttpResponse{.status = 401, .body = "no"}); };
  const auto outcomes = send();
  EXPECT_EQ(outcomes[0].attempts.size(), 1U);
  EXPECT_TRUE(machine->sleeps.empty());
}

// With body_max 6 and overflow=split, the body becomes the pieces "aaaa", "bbbb" and "cccc". The
// second plan call (piece 1) fails, and the first attempt stops there. The retry skips the
// accepted "aaaa" and resends from "bbbb", so bodies lists every piece handed to the service, the
// failed one included.
TEST_F(SendTest, ARetrySkipsAcceptedPieces) {
  descriptor.body_max = 6;
  TestService& service = add("test://host?retry=1&overflow=split");
  int runs = 0;
  service.plan_for = [&](SendContext&, const PieceContext& piece) {
    return ++runs == 2 && piece.index == 1 ? Plan::fail(Error::Transport{"cut"}) : Plan::done();
  };
  const auto outcomes = send({}, {.body = "aaaa bbbb cccc"});
  EXPECT_TRUE(outcome_summary(outcomes));
  EXPECT_EQ(service.bodies, (std::vector<std::string>{"aaaa", "bbbb", "bbbb", "cccc"}));
}

// The number after the colon in the selected tag replaces the URL's retry count: "ops:3" gives 1 +
// 3 attempts, while "ops:25" gives only 11, so the count is capped at 10 retries.
TEST_F(SendTest, TagRetryCountOverridesTheUrl) {
  add("test://host?tag=ops").plan_for = failing;
  for (const auto& [tag, attempts] : {std::pair<std::string, std::size_t>{"ops:3", 4}, {"ops:25", 11}}) {
    const auto outcomes = send({.tags = TagSelection{TagSelection::Groups{{{tag}}}}});
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].attempts.size(), attempts) << tag;
  }
  // The default selection names no tag, so it carries no retry override.
  EXPECT_EQ(tag_retry_override(TagSelection::by_default(), notifier.targets[0].tags), std::nullopt);
}

// An empty message fails while it is prepared. That counts as one attempt with a Message error, so
// retry=3 is never used and the service receives no body.
TEST_F(SendTest, AMessageThatCannotBePreparedIsOneFailedAttempt) {
  TestService& service = add("test://host?retry=3");
  const auto outcomes = send({}, {});
  ASSERT_EQ(outcomes[0].attempts.size(), 1U);
  EXPECT_TRUE(service.bodies.empty());
  EXPECT_EQ(outcome_summary(outcomes).error(),
            "test:// (Test): " + fmt_notify_error(Error::Message{"no message body or attachment was specified"}));
}

// Both targets are tagged ops, with tiers 1 and 5 as prefixes. When the first tier fails, the
// second is sent, and the first outcome is marked covered so the summary still succeeds.
TEST_F(SendTest, LaterTierCoversAFailureAndIsSentOnlyWhenNeeded) {
  TestService& first = add("test://first?tag=1:ops");
  TestService& second = add("test://second?tag=5:ops");
  const SendOptions ops{.tags = TagSelection{TagSelection::Groups{{{"ops"}}}}};

  first.plan_for = failing;
  auto outcomes = send(ops);
  ASSERT_EQ(outcomes.size(), 2U);
  EXPECT_TRUE(outcomes[0].covered);
  EXPECT_FALSE(outcomes[1].covered);
  EXPECT_TRUE(outcome_summary(outcomes));

  first.plan_for = [](SendContext&, const PieceContext&) { return Plan::done(); };
  // Cleared so the check below sees only what the second send delivered.
  second.bodies.clear();
  outcomes = send(ops);
  EXPECT_EQ(outcomes.size(), 1U);
  EXPECT_TRUE(second.bodies.empty());
}

// The three targets belong to one service with a 1200 ms minimum interval, so their requests are
// serialised on one lane.
TEST_F(SendTest, TargetsOfAPacedServiceShareALane) {
  descriptor.min_interval = Duration::from_millis(1200);
  for (int i = 0; i < 3; ++i) {
    add("test://host" + std::to_string(i)).plan_for = [](SendContext&, const PieceContext&) {
      return checked_exchange("https://paced");
    };
  }
  // Each fake HTTP call takes 0.5 s. Starts are recorded in tenths of a second, so the expected
  // starts are 0, 0 + 5 + 12 = 17 and 17 + 17 = 34.
  machine->http_seconds = 0.5;
  EXPECT_TRUE(outcome_summary(send()));
  std::vector<std::uint64_t> starts;
  for (const auto& call : machine->calls) {
    // calls also records operations other than HTTP; only the request starts are compared.
    if (call.what.starts_with("http")) starts.push_back(call.at_seconds_x10);
  }
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 17, 34})) << "each 1.2 s after the previous one returned";
}

// Each plan records a warning from whatever thread delivers it, and each outcome must hold only
// its own target's warning, in target order.
TEST_F(SendTest, WarningsStayWithTheirTargetAcrossThreads) {
  for (int i = 0; i < 8; ++i) {
    add("test://host" + std::to_string(i)).plan_for = [i](SendContext&, const PieceContext&) {
      record_warning("warning of " + std::to_string(i));
      return Plan::done();
    };
  }
  // Atomic because the callback may run on several delivery threads at once.
  std::atomic<int> seen = 0;
  const auto outcomes = send({.on_outcome = [&](const Outcome&) { ++seen; }});
  ASSERT_EQ(outcomes.size(), 8U);
  EXPECT_EQ(seen, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(outcomes[i].warnings, std::vector<std::string>{"warning of " + std::to_string(i)});
}

// Both outcomes must still be returned and count as successes even though the callback throws for
// each of them.
TEST_F(SendTest, AThrowingCallbackLosesNoOutcome) {
  add("test://a");
  add("test://b");
  const auto outcomes = send({.on_outcome = [](const Outcome&) { throw std::runtime_error("caller bug"); }});
  ASSERT_EQ(outcomes.size(), 2U);
  EXPECT_TRUE(outcome_summary(outcomes));
}

// Closing::send makes no request, so every entry in machine->requests comes from a closing_plan.
// One is expected after owner goes out of scope.
TEST_F(SendTest, ClosingPlanRunsWhenTheNotifierIsDropped) {
  class Closing final : public Service {
   public:
    std::string describe() const override { return "Closing"; }
    Plan send(SendContext&, const PieceContext&) const override { return Plan::done(); }
    std::optional<Plan> closing_plan(SendContext&) const override { return checked_exchange("https://bye"); }
  };
  {
    Notifier owner = notifier_with_machine(machine);
    owner.targets.push_back(make_target(descriptor, std::make_unique<Closing>(), *parse_common_url_options("test://x", false)));
    owner.targets.push_back(make_target(descriptor, std::make_unique<Closing>(), *parse_common_url_options("test://y", false)));
    (void)notifier_send(owner, {.body = "hi"}, {.tags = TagSelection{TagSelection::Groups{{{"none"}}}}});
    (void)notifier_send(owner, {.body = "hi"}, {.tags = TagSelection{TagSelection::Untagged{}}});
    owner.targets.pop_back();  // never delivered: dropped without closing
    owner.targets.push_back(make_target(descriptor, std::make_unique<Closing>(), *parse_common_url_options("test://z", false)));
  }
  ASSERT_EQ(machine->requests.size(), 1U) << "only the target that was delivered is closed";
}

TEST(DefaultNotifier, DeliversThroughTheSystemMachine) {
  testing::LoopbackServer server(testing::answer_all(testing::http_response(200)));
  Notifier notifier = default_notifier();
  EXPECT_NE(std::dynamic_pointer_cast<SystemMachine>(notifier.machine), nullptr);
  EXPECT_EQ(notifier.asset.app_id, default_app_identity().app_id);
  ASSERT_TRUE(parse_url_list(notifier, "json://127.0.0.1:" + std::to_string(server.port()) + "/hook").empty());
  const auto outcomes = notifier_send(notifier, {.title = "Backup", .body = "done"});
  EXPECT_TRUE(outcome_summary(outcomes));
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].target, "/hook");
  EXPECT_NE(server.requests()[0].body.find("\"message\":\"done\""), std::string::npos) << server.requests()[0].body;
}

// Each case pairs a selection with a target's tags. The default matches untagged targets and
// always. The flag after the groups decides whether always matches a selection that does not name
// it. An empty group matches untagged targets, and Untagged rejects tagged ones. A priority prefix
// must equal the target's, with "0:ops" matching a plain ops.
TEST(TagSelection, MatchesByGroups) {
  const std::vector<Tag> none;
  const std::vector<Tag> ops{parse_tag("ops")};
  const std::vector<Tag> always{parse_tag("always")};
  const std::vector<Tag> ops_prio{parse_tag("2:ops")};
  using G = TagSelection::Groups;
  // tags refers to the vectors above, which outlive cases.
  const struct {
    TagSelection selection;
    const std::vector<Tag>& tags;
    bool expected;
  } cases[] = {
      {TagSelection::by_default(), none, true},
      {TagSelection::by_default(), always, true},
      {{G{{{"ops"}}, true}}, always, true},
      {{G{{{"ops"}}, false}}, always, false},
      {{G{{{}, {"ops"}}, false}}, ops, false},
      {{G{{{}, {"ops"}}, false}}, none, true},
      {{TagSelection::Untagged{}}, ops, false},
      {{G{{{"2:ops"}}, false}}, ops_prio, true},
      {{G{{{"1:ops"}}, false}}, ops_prio, false},
      {{G{{{"0:ops"}}, false}}, ops, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(tag_selection_matches(cases[i].selection, cases[i].tags), cases[i].expected) << i;
  }
}

// Covered and optional failures do not count. Keyed records print as "label key: error" and
// unkeyed ones as "label: error", joined with "; ". An outcome with no records at all still fails,
// but with empty text.
TEST(OutcomeSummary, JoinsTheFailuresThatCount) {
  EXPECT_EQ(outcome_summary({}).error(), "no URL was notified");
  Outcome good{.label = "a:// (A)", .records = {{}}};
  Outcome keyed{.label = "b:// (B)", .records = {{"room", Error::Http{404, "gone"}}, {}}};
  Outcome plain{.label = "c:// (C)", .records = {{std::nullopt, Error::Transport{"down"}}}};
  Outcome empty{.label = "d:// (D)"};
  Outcome covered = plain;
  covered.covered = true;
  Outcome optional = plain;
  optional.optional = true;
  EXPECT_TRUE(outcome_summary({good, covered, optional}));
  EXPECT_EQ(outcome_summary({good, keyed, plain, covered}).error(),
            "b:// (B) room: " + fmt_notify_error(Error::Http{404, "gone"}) + "; c:// (C): " +
                fmt_notify_error(Error::Transport{"down"}));
  EXPECT_EQ(outcome_summary({good, empty}).error(), "") << "no line, still an error";
}

// "0" means no limit and a leading '+' is accepted. Negative, trailing-garbage, empty, sign-only
// and overflowing text, as well as no text at all, all fall back to 128.
TEST(ParallelLimit, ReadsTheBenchmarkVariable) {
  EXPECT_EQ(parallel_limit_from_text("0"), UINT64_MAX);
  EXPECT_EQ(parallel_limit_from_text("+4"), 4U);
  for (const std::string_view bad : {"-4", "4x", "", "+", "99999999999999999999999"}) {
    EXPECT_EQ(parallel_limit_from_text(bad), 128U) << bad;
  }
  EXPECT_EQ(parallel_limit_from_text(std::nullopt), 128U);
}

// Blanks are trimmed and case is ignored, but the name must match exactly, so "PATCHES" and the
// empty string are refused.
TEST(ParseMethodName, ReadsTheEightMethods) {
  EXPECT_EQ(parse_method_name(" patch "), Method::Patch);
  EXPECT_EQ(parse_method_name("Options"), Method::Options);
  EXPECT_EQ(parse_method_name("PATCHES"), std::nullopt);
  EXPECT_EQ(parse_method_name(""), std::nullopt);
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// Every attempt to start a thread throws, so each lane runs on the sending thread. The second send
// proves that no slot was left taken.
TEST_F(SendTest, ALaneWithoutAThreadRunsOnTheSendingThread) {
  for (int i = 0; i < 3; ++i) add("test://host" + std::to_string(i));
  detail::set_thread_starter([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  const auto outcomes = send();
  // Restored before the assertions, so a failing ASSERT that returns early cannot leave the
  // throwing starter for later tests.
  detail::set_thread_starter({});
  ASSERT_EQ(outcomes.size(), 3U);
  EXPECT_TRUE(outcome_summary(outcomes));
  EXPECT_EQ(send().size(), 3U) << "every slot was given back";
}

// Installs a thread starter for one test.
struct StarterInstalled {
  // Installs the starter for the object's lifetime; copying is deleted so the destructor's reset
  // runs only once.
  explicit StarterInstalled(detail::ThreadStarter starter) { detail::set_thread_starter(std::move(starter)); }
  StarterInstalled(const StarterInstalled&) = delete;
  StarterInstalled& operator=(const StarterInstalled&) = delete;
  // Resets to the default starter even when an ASSERT returns from the test early.
  ~StarterInstalled() { detail::set_thread_starter({}); }
};

// Six targets are sent four times. Workers are reused, so at most six ever start and none ends
// between sends. Dropping the notifier joins every worker it started.
TEST_F(SendTest, WorkersAreKeptAcrossSendsAndJoinedWithTheNotifier) {
  testing::CountedThreads threads;
  const StarterInstalled installed(threads.starter());
  std::mutex mutex;
  std::set<std::thread::id> delivering;
  {
    Notifier owner = notifier_with_machine(machine);
    for (int i = 0; i < 6; ++i) {
      TestService* service = nullptr;
      owner.targets.push_back(testing::test_target(descriptor, "test://host" + std::to_string(i), &service));
      // The mutex guards delivering because the plans run concurrently on the workers.
      service->plan_for = [&](SendContext&, const PieceContext&) {
        const std::lock_guard lock(mutex);
        delivering.insert(std::this_thread::get_id());
        return Plan::done();
      };
    }
    for (int round = 0; round < 4; ++round) {
      const auto outcomes = notifier_send(owner, {.body = "hi"});
      ASSERT_EQ(outcomes.size(), 6U);
      EXPECT_TRUE(outcome_summary(outcomes));
    }
    EXPECT_GE(threads.started.load(), 1);
    EXPECT_LE(threads.started.load(), 6) << "24 lanes in 4 sends; never more workers than lanes of one send";
    EXPECT_LE(delivering.size(), static_cast<std::size_t>(threads.started.load())) << "delivered on the workers";
    EXPECT_EQ(threads.ended.load(), 0) << "kept between sends";
  }
  EXPECT_EQ(threads.ended.load(), threads.started.load()) << "dropping the notifier joins its workers";
}

// Skipped when the limit is effectively unlimited, such as the UINT64_MAX that "0" yields. For
// example, with 128 slots there are 129 outer deliveries and 258 inner ones, and every send must
// finish without deadlock.
TEST_F(SendTest, SendsFromInsideDeliveriesCompleteWhileEverySlotIsHeld) {
  const std::uint64_t limit = max_parallel_deliveries();
  if (limit > 1000) GTEST_SKIP() << "the lanes are not limited";
  const auto held = static_cast<std::ptrdiff_t>(limit);
  // The first outer deliveries take every slot and wait until all of them hold one; one more waits
  // for a slot behind them. Then each sends to its own two inner targets.
  std::latch all_held(held);
  std::atomic<int> inner_delivered{0};
  for (std::ptrdiff_t i = 0; i <= held; ++i) {
    const std::string tag = "in" + std::to_string(i);
    add("test://" + tag + "a?tag=" + tag);
    add("test://" + tag + "b?tag=" + tag);
    // tag and i are captured by value because they change each loop turn; the latch, the counter
    // and the notifier are shared by reference.
    add("test://out" + std::to_string(i) + "?tag=out").plan_for = [&, tag, i](SendContext&, const PieceContext&) {
      // The extra outer delivery, i == held, skips the latch, since it can only run once a slot is
      // given back.
      if (i < held) all_held.arrive_and_wait();
      const auto inner = notifier_send(notifier, {.body = "inner"}, {.tags = TagSelection{TagSelection::Groups{{{tag}}}}});
      for (const Outcome& outcome : inner) inner_delivered += outcome.successful() ? 1 : 0;
      return Plan::done();
    };
  }
  // Only the out targets carry the out tag, so the inner targets are sent only from inside the
  // deliveries.
  const auto outcomes = send({.tags = TagSelection{TagSelection::Groups{{{"out"}}}}});
  EXPECT_EQ(outcomes.size(), limit + 1);
  EXPECT_TRUE(outcome_summary(outcomes));
  EXPECT_EQ(inner_delivered.load(), 2 * (held + 1));
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// The store file lives at storage_path/uid/cache.json on the fake machine. The entry seeded under
// "earlier" must be readable as "abc" during delivery, and the "session" value set there must be
// written back afterwards.
TEST_F(SendTest, TheTargetStoreIsLoadedBeforeAndSavedAfterTheDelivery) {
  notifier.asset.storage_path = "/state";
  TestService& service = add("test://host");
  std::optional<std::string> seen;
  service.plan_for = [&](SendContext& context, const PieceContext&) {
    seen = context.target_store->get_text("earlier");
    context.target_store->set("session", "s1", std::nullopt);
    return Plan::done();
  };
  const std::string uid = *target_uid(notifier.targets[0], notifier.asset);
  const std::string file = "/state/" + uid + "/cache.json";
  machine->files[file] = R"({"earlier":{"!":"ad22a7","v":"abc","x":null}})";
  const auto outcomes = send();
  EXPECT_EQ(outcomes[0].uid, uid);
  EXPECT_EQ(seen, "abc");
  EXPECT_NE(machine->files[file].find(R"("session":)"), std::string::npos) << machine->files[file];
}

}  // namespace
}  // namespace corvanta
