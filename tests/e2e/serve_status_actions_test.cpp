// The refresh, notification and dismissal actions of a served web UI, asked with curl over
// loopback as a logged-in browser would, each checked against the stand-in's call log and the
// state folder: "home" (copying to "offsite") whose last check failed, and "photos".
#include <gtest/gtest.h>

#include "support/loopback.hpp"
#include "e2e/serve_fixture.hpp"
#include "state/notified.hpp"
#include "support/scoped_environment.hpp"
#include "support/web_login.hpp"

namespace quarrytide {
namespace {

struct ServeStatusActions : ServeTest {
  // `home_settings`: lines of home's [global.env].
  void write_profiles(const std::string& home_settings = "") {
    const auto repo = [&](const char* name) { return (root / "repos" / name).string(); };
    write_text_file(root / "src/home/file.txt", "some data");
    // `home_settings` goes right after the `[global.env]` header, so the default empty string
    // leaves that table empty; home copies to offsite and keeps the last 3 snapshots.
    write_text_file(root / "config/rustic/home.toml",
                    "[global.env]\n" + home_settings + "\n[repository]\nrepository = \"" + repo("home") +
                        "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n[copy]\ntargets = [\"offsite\"]\n\n"
                        "[[backup.snapshots]]\nsources = [\"" + (root / "src/home").string() + "\"]\n");
    // Offsite has no `[[backup.snapshots]]` sources, so it only ever appears as home's copy
    // target.
    write_text_file(root / "config/rustic/offsite.toml",
                    "[repository]\nrepository = \"" + repo("offsite") + "\"\npassword = \"secret\"\n");
    write_text_file(root / "config/rustic/photos.toml",
                    "[repository]\nrepository = \"" + repo("photos") + "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n"
                    "[[backup.snapshots]]\nsources = [\"" + (root / "src/home").string() + "\"]\n");
    hand_over();
  }

  // The server, logged in; `more` is its environment beside the call log.
  void serve(std::map<std::string, std::optional<std::string>> more = {}) {
    // `emplace` leaves a key the caller already set untouched, so a caller's own
    // RUSTIC_STANDIN_LOG wins over `call_log`.
    more.emplace("RUSTIC_STANDIN_LOG", call_log.string());
    server = start({"serve"}, std::move(more));
    // A failed ASSERT here returns from `serve` only, not from the test, which then runs on with
    // whatever state was reached.
    ASSERT_TRUE(printed(*server, serving_line())) << server->err();
    // `value_or("")` turns a failed login into an empty cookie, which the next line rejects.
    cookie = log_in().value_or("");
    ASSERT_FALSE(cookie.empty());
  }

  // `server` is null when `serve` never reached `start`; otherwise a nonzero exit or no exit
  // within 20 seconds fails the test.
  void TearDown() override {
    if (!server) return;
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  }

  // curl's answer to `method target` with the session cookie (unless `more` sends none).
  WireAnswer ask(const std::string& method, const std::string& target, std::vector<std::string> more = {},
                 bool with_session = true) {
    // The method flags go before the caller's arguments and the cookie after them; with
    // `with_session` false no cookie is sent at all.
    more.insert(more.begin(), {"-X", method});
    if (with_session) more.insert(more.end(), {"--cookie", cookie});
    return curl(target, std::move(more));
  }

  // The stand-in's `subcommand` calls for the profile so far.
  int calls(const std::string& subcommand, const std::string& profile) const {
    // Counts only lines that hold the exact subcommand field and a profiles array naming `profile`
    // alone: `"profiles":["home"]` counts for home, `"profiles":["home","offsite"]` does not.
    int found = 0;
    const std::string log = read_text_file(call_log);
    // `end` is set inside the body; a last line without a newline ends at `log.size()`, so `at`
    // becomes size + 1 and the loop stops; an empty log returns 0.
    for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
      end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const std::string_view line(log.data() + at, end - at);
      if (line.find("\"subcommand\":\"" + subcommand + "\"") != std::string_view::npos &&
          line.find("\"profiles\":[\"" + profile + "\"]") != std::string_view::npos) {
        ++found;
      }
    }
    return found;
  }

  // Whether the collection's page shows no repository being listed.
  bool listed(const std::string& collection) {
    const auto page = ask("GET", "/collections/" + collection);
    // Any answer other than 200 counts as not listed, as does a page still showing the spinner.
    return page.status == 200 && page.body.find("<span class=\"spinner\"") == std::string::npos;
  }

  // How many times rustic was called so far.
  std::size_t all_calls() const { return std::ranges::count(read_text_file(call_log), '\n'); }

  Notified notified(const std::string& collection) const {
    ScopedEnvironment environment;
    // The variable is set before `open_state_store` runs, pointing it at the test's `state`
    // folder.
    environment.set("QUARRYTIDE_STATE_DIR", (root / "state").string());
    auto store = open_state_store();
    if (!store) return {};
    // A store that fails to open and a collection with no record both give a default `Notified`.
    return read_notified(*store, collection).value_or(Notified{});
  }

  fs::path call_log = root / "standin/calls.jsonl";
  std::unique_ptr<RunningProgram> server;
  std::string cookie;
};

// What a flash answer shows: the block, its level and its text.
std::string flash(const std::string& level, const std::string& text) {
  // The whole answer body must equal this block: flash("success", "home: dismissed") is `<div
  // class="flash success">home: dismissed</div>`.
  return "<div class=\"flash " + level + "\">" + text + "</div>";
}

TEST_F(ServeStatusActions, RefusesHostileRequestsAndDismissesAFailedCheckOnce) {
  write_profiles();
  ASSERT_EQ(run({"backup", "-c", "home"}).exit_code, 0);
  // RUSTIC_STANDIN_FAIL_CHECK makes the check fail after a good backup, which leaves home with a
  // failure the page offers to dismiss.
  ASSERT_NE(run({"check", "-c", "home"}, {{"RUSTIC_STANDIN_FAIL_CHECK", "1"}}).exit_code, 0);
  serve();
  // The start lists photos, which was never listed.
  ASSERT_TRUE(eventually([&] { return calls("snapshots", "photos") == 1 && listed("photos") && listed("home"); },
                         seconds(20)));
  // Taken once the start-up listings have settled, so the comparison after the refused requests
  // shows that none of them started a listing.
  const std::size_t calls_before = all_calls();
  // The failure's id `check:home` travels with its colon escaped as %3A.
  const std::string dismiss_link = "hx-delete=\"/collections/home/failures/check%3Ahome\"";
  ASSERT_NE(ask("GET", "/collections/home").body.find(dismiss_link), std::string::npos);

  struct Route {
    const char* method;
    const char* target;
  };
  // Every state-changing action; each must refuse an anonymous plain request, an anonymous htmx
  // request and a logged-in cross-site one.
  const Route routes[] = {{"POST", "/refresh"},
                          {"POST", "/collections/home/refresh"},
                          {"POST", "/collections/home/repos/offsite/refresh"},
                          {"POST", "/setup/notifications"},
                          {"POST", "/collections/home/notifications"},
                          {"DELETE", "/collections/home/failures/check%3Ahome"},
                          {"DELETE", "/state-notice"}};
  // A well-formed notify form, so a refusal below comes from the missing session or the foreign
  // origin and not from the body.
  const std::vector<std::string> form = {"-H", "Content-Type: application/x-www-form-urlencoded", "--data-raw",
                                         "notify=json://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/hook"};
  for (const Route& route : routes) {
    const std::string what = std::string(route.method) + " " + route.target;
    // Without a session a plain client gets the text 401, while an htmx client gets a 401 that
    // redirects it to /login.
    const auto anonymous = ask(route.method, route.target, form, false);
    EXPECT_EQ(anonymous.status, 401u) << what;
    EXPECT_EQ(anonymous.body, "log in first\n") << what;
    const auto htmx = ask(route.method, route.target, {"-H", "hx-request: true"}, false);
    EXPECT_EQ(htmx.status, 401u) << what;
    EXPECT_EQ(htmx.header("hx-redirect"), "/login") << what;
    // Even with a valid session, a cross-site fetch or an Origin on port 1 (not the server's port)
    // is refused with 403.
    for (const char* header : {"Sec-Fetch-Site: cross-site", "Origin: http://127.0.0.1:1"}) {
      auto more = form;
      more.insert(more.end(), {"-H", header});
      EXPECT_EQ(ask(route.method, route.target, more).status, 403u) << what << " with " << header;
    }
  }
  // Errors to htmx are flash blocks with the markup of a hostile name escaped.
  for (const std::string target : {"/collections/%3Cscript%3E/refresh", "/collections/home/repos/%3Cscript%3E/refresh",
                                   "/collections/%3Cscript%3E/notifications",
                                   "/collections/%3Cscript%3E/failures/check%3Ahome"}) {
    // Only the failures target ends in "home" and takes DELETE; the others are POSTs naming a
    // collection or repository called `<script>`.
    const auto answer = ask(target.ends_with("home") ? "DELETE" : "POST", target, {"-H", "hx-request: true"});
    EXPECT_EQ(answer.status, 404u) << target;
    EXPECT_TRUE(answer.body.starts_with("<div class=\"flash failure\">")) << target << "\n" << answer.body;
    EXPECT_EQ(answer.body.find("<script"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.header("hx-retarget"), "#flash") << target;
  }
  // `-d other=1` sends a form without `notify`, so the body fails to parse and the answer is 422.
  const auto unkeyed = ask("POST", "/setup/notifications", {"-H", "hx-request: true", "-d", "other=1"});
  EXPECT_EQ(unkeyed.status, 422u);
  EXPECT_EQ(unkeyed.body, flash("failure", "Failed to deserialize form body: missing field `notify`"));
  EXPECT_EQ(all_calls(), calls_before) << "no listing started";
  EXPECT_NE(ask("GET", "/collections/home").body.find(dismiss_link), std::string::npos) << "nothing dismissed";

  // The first dismissal succeeds and removes the link; the second finds nothing and answers 422.
  const auto dismissed = ask("DELETE", "/collections/home/failures/check%3Ahome");
  EXPECT_EQ(dismissed.status, 200u);
  EXPECT_EQ(dismissed.body, flash("success", "home: dismissed"));
  EXPECT_EQ(ask("GET", "/collections/home").body.find(dismiss_link), std::string::npos) << "the issue is gone";
  const auto again = ask("DELETE", "/collections/home/failures/check%3Ahome");
  EXPECT_EQ(again.status, 422u);
  EXPECT_EQ(again.body, flash("failure", "home: nothing to dismiss"));
  // `restore:x` names no step, and Accept-Language: it selects the Italian message.
  const auto restore = ask("DELETE", "/collections/home/failures/restore%3Ax", {"-H", "Accept-Language: it"});
  EXPECT_EQ(restore.status, 422u);
  EXPECT_EQ(restore.body, flash("failure", "impossibile ignorare: restore:x non è un passo"));
}

TEST_F(ServeStatusActions, TwoRefreshesInARowListEachRepositoryOnce) {
  write_profiles();
  // Delaying every snapshots call by 2 seconds keeps the start-up listings running long enough to
  // overlap with what follows.
  serve({{"RUSTIC_STANDIN_DELAY_SNAPSHOTS", "2s"}});
  // The listings of the server's start end first.
  ASSERT_TRUE(eventually([&] { return calls("snapshots", "offsite") == 1 && listed("home"); }, seconds(30)));
  ASSERT_EQ(calls("snapshots", "home"), 1);

  // Both refreshes are accepted, yet the count below rises from 1 to 2, not 3: a refresh sent
  // while one is running lists nothing again.
  for (int i = 0; i < 2; ++i) {
    const auto answer = ask("POST", "/collections/home/refresh");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, flash("success", "home: refreshing"));
  }
  EXPECT_TRUE(eventually([&] { return calls("snapshots", "offsite") == 2 && listed("home"); }, seconds(30)));
  EXPECT_EQ(calls("snapshots", "home"), 2);
  EXPECT_EQ(calls("snapshots", "offsite"), 2);

  // /refresh reaches every collection, which photos reaching its second listing shows.
  const auto every = ask("POST", "/refresh", {"-H", "Accept-Language: it"});
  EXPECT_EQ(every.status, 200u);
  EXPECT_EQ(every.body, flash("success", "Tutte le collezioni: aggiornamento in corso"));
  EXPECT_TRUE(eventually([&] { return calls("snapshots", "photos") == 2; }, seconds(30)));
  const auto one = ask("POST", "/collections/home/repos/offsite/refresh");
  EXPECT_EQ(one.body, flash("success", "home: refreshing offsite"));
  // Without hx-request the error is plain text, not a flash block; photos is a collection of its
  // own, not one of home's repositories.
  EXPECT_EQ(ask("POST", "/collections/home/repos/photos/refresh").body,
            "photos is not a repository of home\n");
}

TEST_F(ServeStatusActions, NotificationsGoToTheReceiverAndOnlyNotifyNowIsStored) {
  // The receiver answers 200 to every request and keeps each one for the checks below.
  corvanta::testing::LoopbackServer receiver(corvanta::testing::answer_all(corvanta::testing::http_response(200)));
  const std::string hook = "json://127.0.0.1:" + std::to_string(receiver.port()) + "/hook";
  write_profiles();
  serve();
  const Notified before = notified("home");

  const auto test = ask("POST", "/setup/notifications",
                        {"-H", "Content-Type: application/x-www-form-urlencoded", "--data-urlencode", "notify=" + hook});
  EXPECT_EQ(test.status, 200u);
  EXPECT_EQ(test.body, flash("success", "test notification sent"));
  ASSERT_EQ(receiver.requests().size(), 1u);
  EXPECT_NE(receiver.requests()[0].body.find("It works!"), std::string::npos) << receiver.requests()[0].body;
  // Compared with the state read before the test notification was sent.
  EXPECT_EQ(notified("home"), before) << "a test stores nothing";

  // An empty notify, with no QUARRYTIDE_NOTIFY_URLS configured anywhere yet, answers 422.
  const auto empty = ask("POST", "/setup/notifications", {"-d", "notify="});
  EXPECT_EQ(empty.status, 422u);
  EXPECT_EQ(empty.body, flash("failure", "test notification failed: no notification URLs: set QUARRYTIDE_NOTIFY_URLS"));

  // Home's URL is saved now; the profiles are read again.
  write_profiles("QUARRYTIDE_NOTIFY_URLS = \"" + hook + "\"\n");
  // The server reloads the profiles on its own time, so the post is repeated until home's new URL
  // has been taken up.
  ASSERT_TRUE(eventually([&] { return ask("POST", "/collections/home/notifications").status == 200; }, seconds(20)));
  EXPECT_TRUE(notified("home").since.has_value());
  EXPECT_NE(receiver.requests().back().body.find("home"), std::string::npos) << receiver.requests().back().body;
  // Photos' profile sets no notification URL, so it fails where home succeeded.
  const auto photos = ask("POST", "/collections/photos/notifications");
  EXPECT_EQ(photos.status, 422u);
  EXPECT_EQ(photos.body, flash("failure", "photos: notification failed: no notification URLs: set QUARRYTIDE_NOTIFY_URLS"));
}

}  // namespace
}  // namespace quarrytide
