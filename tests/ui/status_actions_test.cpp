// The refresh, notification and dismissal actions behind a router whose login guard lets every
// request through: their flash answers, their web errors, and which of them wake the wait loop.
// Listing jobs are kept, not run. (The test's thread keeps English, so only texts made on the
// pool follow the request's language here.)
#include "ui/status_actions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <system_error>

#include "health/health_fixture.hpp"
#include "server/server_context.hpp"
#include "server/subscription.hpp"
#include "state/database.hpp"
#include "state/ledger_store.hpp"
#include "support/test_router.hpp"
#include "ui/page_routes.hpp"
#include "web/in_process_exchange.hpp"
#include "web/layers.hpp"
#include "web/router.hpp"

namespace quarrytide {
namespace {

// "home" copies to "usb"; "photos" is a collection of its own.
struct StatusActions : HealthFixture {
  // Adds "photos" so there are two collections, and replaces the thread starter so listing jobs
  // are only stored: their listings stay marked in progress for the tests to see.
  StatusActions() {
    add_profile("photos", {});
    server->configuration = std::shared_ptr<const Configuration>(&configuration, [](const Configuration*) {});
    server->start_thread = [this](std::function<void()> body) {
      jobs.push_back(std::move(body));
      // An empty error code reports the thread as started.
      return std::error_code{};
    };
    // Counts each notification of the wait loop's wake; the subscription is kept for the fixture's
    // lifetime.
    wakes_seen = server->wake.on_notify([this] { ++wakes; });
  }

  WebResponse ask(std::string method, const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {},
                  std::string body = {}) {
    const auto router = make_test_router(page_route_bindings(server), {.admin_guard = pass_through});
    // The body is set through the request callback, so form posts carry their text.
    return exchange_in_process(*router, std::move(method), target, std::move(headers),
                               [&](WebRequest& request) { request.body = body; });
  }

  bool listing(const std::string& collection, const std::string& repository) const {
    // True while the pair of collection and repository is marked as listing.
    return server->listing_in_progress.contains(collection, repository);
  }

  void fail_check_of_home() {
    // A failed check of home in the ledger gives the dismiss tests a failure; its key, check:home,
    // is the "check%3Ahome" of their paths once decoded.
    const LedgerChange failed = StepEnded{
        .by = RunStep{.collection = "home", .run = 1, .step = 0, .scheduled = false},
        .key = CheckStep{"home"},
        .result = ResultRecord{.level = ResultLevel::Failure, .subject = std::nullopt, .text = "pack damaged", .details = {}},
        .status = RunStatus::Failed,
        .started = at(3),
        .ended = at(4)};
    // ASSERT in a void helper ends only the helper; the test goes on.
    ASSERT_TRUE(apply_ledger_change(*configuration.services->store, std::span(&failed, 1)));
  }

  std::shared_ptr<ServerContext> server = std::make_shared<ServerContext>();
  std::vector<std::function<void()>> jobs;
  int wakes = 0;
  Subscription wakes_seen;
};

// Every flash answer is retargeted to the #flash element with an innerHTML swap, whatever its
// status.
void expect_flash(const WebResponse& answer, unsigned status, const std::string& level, const std::string& text,
                  const std::string& label) {
  EXPECT_EQ(answer.status, status) << label << "\n" << answer.body;
  EXPECT_EQ(answer.body, "<div class=\"flash " + level + "\">" + text + "</div>") << label;
  EXPECT_EQ(answer.headers.get("hx-retarget"), "#flash") << label;
  EXPECT_EQ(answer.headers.get("hx-reswap"), "innerHTML") << label;
}

TEST_F(StatusActions, ARefreshStartsTheListingsOfItsTargetAndSaysSo) {
  struct Case {
    const char* target;
    const char* language;
    const char* text;
  };
  const Case cases[] = {
      {"/collections/home/repos/usb/refresh", "en", "home: refreshing usb"},
      {"/collections/home/refresh", "en", "home: refreshing"},
      {"/refresh", "it", "Tutte le collezioni: aggiornamento in corso"},
      {"/collections/home/refresh", "it", "home: aggiornamento in corso"},
  };
  for (const Case& c : cases) {
    expect_flash(ask("POST", c.target, {{"accept-language", c.language}}), 200, "success", c.text, c.target);
  }
  // Since the stored jobs never run, each listing started stays in progress, photos included
  // through /refresh.
  EXPECT_TRUE(listing("home", "home"));
  EXPECT_TRUE(listing("home", "usb"));
  EXPECT_TRUE(listing("photos", "photos"));
  // Three jobs: usb alone, then home's primary; the later asks found home listed already.
  EXPECT_EQ(jobs.size(), 3u);
  // A refresh starts listings but never wakes the wait loop.
  EXPECT_EQ(wakes, 0);

  const WebResponse unknown = ask("POST", "/collections/nope/refresh");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "nope is not a collection. The collections are: home, photos\n");
  // photos is a collection, but not a repository of home, so this is refused as well.
  const WebResponse other = ask("POST", "/collections/home/repos/photos/refresh");
  EXPECT_EQ(other.status, 404u);
  EXPECT_EQ(other.body, "photos is not a repository of home\n");
  // Refused asks start no jobs.
  EXPECT_EQ(jobs.size(), 3u);
}

TEST_F(StatusActions, NotifyNowWakesTheWaitLoopWhateverCameOfTheSend) {
  expect_flash(ask("POST", "/collections/home/notifications"), 422, "failure",
               "home: notification failed: no notification URLs: set QUARRYTIDE_NOTIFY_URLS", "no URLs");
  // The wake happens even though the send failed with 422 for lack of URLs.
  EXPECT_EQ(wakes, 1);
  expect_flash(ask("POST", "/collections/photos/notifications"), 422, "failure",
               "photos: notification failed: no notification URLs: set QUARRYTIDE_NOTIFY_URLS", "photos");
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(ask("POST", "/collections/nope/notifications").status, 404u);
  EXPECT_EQ(wakes, 2) << "a collection the route does not find reaches no task";
  // Calling the task directly stands for a collection removed between the route's check and the
  // task: it answers NotFound yet still wakes.
  const TaskAnswer gone = notify_now_task(*server, "gone");  // removed after the route's check
  ASSERT_FALSE(gone);
  EXPECT_TRUE(std::holds_alternative<web_error::NotFound>(gone.error()));
  EXPECT_EQ(wakes, 3);
}

TEST_F(StatusActions, ATestNotificationNeedsItsFieldAndSomeUrl) {
  const auto form = [&](const std::string& body) {
    return ask("POST", "/setup/notifications", {{"content-type", "application/x-www-form-urlencoded"}}, body);
  };
  expect_flash(form("notify="), 422, "failure",
               "test notification failed: no notification URLs: set QUARRYTIDE_NOTIFY_URLS", "empty");
  // A body without the notify field fails to read and is a plain 422, not a flash.
  const WebResponse missing = form("other=1");
  EXPECT_EQ(missing.status, 422u);
  EXPECT_EQ(missing.body, "Failed to deserialize form body: missing field `notify`\n");
  // A body not form encoded is refused with 415 before it is read.
  EXPECT_EQ(ask("POST", "/setup/notifications", {{"content-type", "text/plain"}}, "notify=").status, 415u);
  EXPECT_EQ(wakes, 0);
}

TEST_F(StatusActions, DismissingAFailedStepRecordsItOnceAndWakesTheWaitLoop) {
  fail_check_of_home();
  // The first dismissal records the failure and wakes the loop once.
  expect_flash(ask("DELETE", "/collections/home/failures/check%3Ahome"), 200, "success", "home: dismissed", "dismissed");
  EXPECT_EQ(wakes, 1);
  // A copy of the ledger after the dismissal, to show the refused asks below change nothing.
  const Ledger dismissed = load_ledger(*configuration.services->store);
  // A second dismissal finds nothing left, answers 422 and does not wake.
  expect_flash(ask("DELETE", "/collections/home/failures/check%3Ahome"), 422, "failure", "home: nothing to dismiss",
               "again");
  EXPECT_EQ(wakes, 1);

  struct Case {
    const char* key;
    const char* text;
  };
  const Case refused[] = {
      {"restore%3Ax", "cannot dismiss: restore:x is not a step"},
      {"copy%3Ahome", "cannot dismiss: copy:home is not a step"},
      {"check%3Ahome%2Fusb", "cannot dismiss: check:home/usb is not a step"},
      {"home", "cannot dismiss: home is not a step"},
  };
  // A key must name a step of this collection; restore, copy and a check of a repository path are
  // refused.
  for (const Case& c : refused) {
    expect_flash(ask("DELETE", std::string("/collections/home/failures/") + c.key), 422, "failure", c.text, c.key);
  }
  EXPECT_EQ(load_ledger(*configuration.services->store), dismissed) << "the ledger untouched";
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(ask("DELETE", "/collections/nope/failures/check%3Ahome").status, 404u);
}

TEST_F(StatusActions, AStoreThatCannotBeWrittenIsAFailureToDismiss) {
  fail_check_of_home();
  auto read_only = Database::open_read_only(temporary.path() / "state" / state_file_name);
  ASSERT_TRUE(read_only);
  // Swapping in a read-only database makes the write fail; the database's own message reaches the
  // flash and the loop is not woken.
  configuration.services->store->database = *read_only;
  const WebResponse answer = ask("DELETE", "/collections/home/failures/check%3Ahome");
  EXPECT_EQ(answer.status, 422u);
  EXPECT_EQ(answer.body, "<div class=\"flash failure\">cannot dismiss: attempt to write a readonly database</div>");
  EXPECT_EQ(wakes, 0);
}

}  // namespace
}  // namespace quarrytide
