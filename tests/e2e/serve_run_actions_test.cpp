// Starting and stopping runs through the served web UI, as curl sends the forms: the starts and
// their flash answers, the refusals that never reach rustic, hostile requests on every run route,
// a restore's paths on rustic's command line, and stopping runs, queued runs and steps. Each case
// also looks at the stand-in's call log.
#include <regex>

#include <gtest/gtest.h>

#include "e2e/serve_fixture.hpp"
#include "support/web_login.hpp"

namespace quarrytide {
namespace {

// The fixture writes three profiles and then serves them with RUSTIC_STANDIN_LOG pointing at a
// call log under root. It keeps the login cookie and sends every form through curl with it.
// work_calls reads the log back and keeps only the calls that work on a repository, so a test can
// prove that a refused request reached none. located_run turns a start's hx-location header into a
// run id, and stored_run finds that id among home's stored records. A test calls write_profiles,
// then serve, then sends requests; TearDown stops the server with SIGTERM and expects a clean
// exit.
struct ServeRunActions : ServeTest {
  std::unique_ptr<RunningProgram> server;
  std::string cookie;

  fs::path call_log() const { return root / "standin/calls.log"; }
  // A log that does not exist yet means no call so far, and it reads as an empty string rather
  // than an error.
  std::string calls() const { return fs::exists(call_log()) ? read_text_file(call_log()) : std::string(); }
  // The calls that work on a repository (not the server's own probes and listings), each its
  // arguments as the log writes them.
  std::vector<std::string> work_calls() const {
    // Group 1 is the inner text of the argv array and group 2 is the subcommand. Since . does not
    // cross a newline, each match stays within one line of the log.
    static const std::regex call(R"re("argv":\[([^\]]*)\].*"subcommand":"([^"]*)")re");
    std::vector<std::string> found;
    const std::string log = calls();
    for (auto it = std::sregex_iterator(log.begin(), log.end(), call); it != std::sregex_iterator(); ++it) {
      const std::string subcommand = (*it)[2];
      // Any other subcommand, such as the listings the server makes for itself, is left out of the
      // result.
      if (subcommand == "backup" || subcommand == "copy" || subcommand == "forget" || subcommand == "prune" ||
          subcommand == "check" || subcommand == "restore" || subcommand == "dump" || subcommand == "init") {
        found.push_back((*it)[1]);
      }
    }
    return found;
  }

  // Profiles `home` (copying to `offsite`) and `photos`.
  void write_profiles() {
    write_text_file(root / "src/home/file.txt", "some data");
    const auto repo = [&](const char* name) { return (root / "repos" / name).string(); };
    // Every profile keeps the last three snapshots, so forget and prune runs have a policy to
    // apply.
    const std::string keep = "password = \"secret\"\n\n[forget]\nkeep-last = 3\n";
    write_text_file(root / "config/rustic/home.toml",
                    "[repository]\nrepository = \"" + repo("home") + "\"\n" + keep + "\n[copy]\ntargets = [\"offsite\"]\n\n"
                    "[[backup.snapshots]]\nsources = [\"" + (root / "src/home").string() + "\"]\n");
    write_text_file(root / "config/rustic/offsite.toml", "[repository]\nrepository = \"" + repo("offsite") + "\"\n" + keep);
    write_text_file(root / "config/rustic/photos.toml",
                    "[repository]\nrepository = \"" + repo("photos") + "\"\n" + keep + "\n[[backup.snapshots]]\nsources = [\"" +
                        (root / "src/home").string() + "\"]\n");
    hand_over();
  }

  // This adds the call log to whatever environment is given. emplace leaves an entry already given
  // for that key as it is.
  std::map<std::string, std::optional<std::string>> standin(std::map<std::string, std::optional<std::string>> more = {}) const {
    more.emplace("RUSTIC_STANDIN_LOG", call_log().string());
    return more;
  }

  // A failed ASSERT here ends only this helper, not the test. The test then goes on with an empty
  // cookie and fails in its own checks.
  void serve(std::map<std::string, std::optional<std::string>> more = {}) {
    server = start({"serve"}, standin(std::move(more)));
    ASSERT_TRUE(printed(*server, serving_line())) << server->err();
    auto session = log_in();
    ASSERT_TRUE(session);
    cookie = *session;
  }

  void TearDown() override {
    // Tests that never called serve have no server to stop.
    if (!server) return;
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_for_exit(seconds(30)), 0) << server->err();
  }

  // `method target` with the session and a form body, plus more curl arguments.
  WireAnswer send(const std::string& method, const std::string& target, const std::string& body = "",
                  std::vector<std::string> more = {}) const {
    // The body goes as --data-raw, so curl sends it verbatim and does not treat a leading @ as a
    // file name. An empty body sends no data at all.
    std::vector<std::string> arguments = {"-X", method, "--cookie", cookie};
    if (!body.empty()) arguments.insert(arguments.end(), {"--data-raw", body});
    arguments.insert(arguments.end(), more.begin(), more.end());
    return curl(target, std::move(arguments));
  }
  WireAnswer post(const std::string& target, const std::string& body, std::vector<std::string> more = {}) const {
    return send("POST", target, body, std::move(more));
  }

  static std::string flash(const std::string& level, const std::string& text) {
    return "<div class=\"flash " + level + "\">" + text + "</div>";
  }

  // The run id at the end of an "hx-location" value.
  static std::int64_t located_run(const WireAnswer& answer) {
    const std::string location = answer.header("hx-location").value_or("");
    return std::stoll(location.substr(location.rfind('/') + 1));
  }

  // Only home's records are searched, so a run stored under another collection is never found
  // here.
  std::optional<RunRecord> stored_run(std::int64_t id) const {
    for (auto& run : stored_runs(root / "state", "home")) {
      if (run.id == id) return run;
    }
    return std::nullopt;
  }
};

TEST_F(ServeRunActions, BadOrdersAreRefusedBeforeRusticAndGoodOnesStartRuns) {
  write_profiles();
  // The 30 s backup delay keeps the started backup running, so the second click and the final stop
  // both find it running.
  serve({{"RUSTIC_STANDIN_DELAY_BACKUP", "30s"}});

  // Too long for a command line: curl reads it from a file.
  const fs::path big = root / "big-form";
  // This is 2 MiB of 'a' after the prefix. The expected 413 shows the size is refused before any
  // field is read.
  write_text_file(big, "kind=backup&x=" + std::string(2 * 1024 * 1024, 'a'));
  // Each case gives a body, extra curl arguments, a status and text the answer must contain. Only
  // the first expects the whole flash markup; the rest look for a substring. The 413 case's empty
  // text matches any body, because find of an empty string returns 0.
  const struct {
    std::string body;
    std::vector<std::string> more;
    unsigned status;
    std::string says;
  } refusals[] = {
      {"kind=restore&to=relative%2Fdir", {}, 422, flash("failure", "the destination must be an absolute path")},
      {"kind=restore&to=-x", {}, 422, "the destination must be an absolute path"},
      {"kind=restore&to=C%3A%5Cdata", {}, 422, "the destination must be an absolute path"},
      {"kind=restore&snapshot=abc", {}, 422, "abc is not a snapshot id"},
      {"kind=restore&snapshot=--password-command%3Did", {}, 422, "--password-command=id is not a snapshot id"},
      {"kind=restore&at=yesterday", {}, 422, "cannot parse time yesterday"},
      {"kind=backup&kind=check", {}, 422, "Failed to deserialize form body: duplicate field `kind`"},
      {"", {"--data-binary", "@" + big.string(), "-H", "Content-Type: application/x-www-form-urlencoded"}, 413, ""},
      {"kind=backup", {"-H", "Content-Type: text/plain"}, 415, "Form requests must have"},
  };
  for (const auto& refusal : refusals) {
    // Every refusal goes to the same collection route, so the refusal comes from the body or
    // headers alone.
    const auto answer = post("/collections/home/runs", refusal.body, refusal.more);
    EXPECT_EQ(answer.status, refusal.status) << refusal.body << "\n" << answer.body.substr(0, 300);
    EXPECT_NE(answer.body.find(refusal.says), std::string::npos) << refusal.says << "\n" << answer.body.substr(0, 300);
  }
  // An unknown collection is answered in plain text, with the known names listed.
  EXPECT_EQ(post("/collections/nope/runs", "kind=backup").body,
            "nope is not a collection. The collections are: home, photos\n");
  // Photos is not a copy target of home, so a run on it under home is not found.
  EXPECT_EQ(post("/collections/home/repos/photos/runs", "kind=check").status, 404u);
  // Together, these two checks prove that no refusal called rustic or stored a run.
  EXPECT_EQ(work_calls(), std::vector<std::string>{});
  EXPECT_TRUE(stored_runs(root / "state", "home").empty());

  // One backup starts and the browser is sent to its page.
  const auto started = post("/collections/home/runs", "kind=backup");
  ASSERT_EQ(started.status, 201u) << started.body;
  const std::int64_t id = located_run(started);
  EXPECT_EQ(started.header("hx-location"), "/collections/home/runs/" + std::to_string(id));
  EXPECT_EQ(started.body, flash("success", "home: backup collection"));
  // The backup call must appear in the log before the second click, so that the click meets a run
  // already in progress.
  ASSERT_TRUE(eventually([&] { return calls().find("\"subcommand\":\"backup\"") != std::string::npos; }, seconds(20)))
      << calls();
  // A second click finds it running and starts nothing.
  const auto again = post("/collections/home/runs", "kind=backup");
  EXPECT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(again.header("hx-location"), std::nullopt);
  EXPECT_EQ(again.body, flash("success", "home: backup collection already running"));
  // The refused second click stored no run of its own.
  EXPECT_EQ(stored_runs(root / "state", "home").size(), 1u);

  // Behind a proxy the run's page is under its prefix.
  const auto proxied = post("/collections/home/repos/offsite/runs", "kind=check", {"-H", "X-Forwarded-Prefix: /backup/"});
  ASSERT_EQ(proxied.status, 201u) << proxied.body;
  // The prefix's trailing slash is not doubled: "/backup/" and the run path join as
  // "/backup/collections/home/runs/<id>".
  EXPECT_EQ(proxied.header("hx-location"), "/backup/collections/home/runs/" + std::to_string(located_run(proxied)));

  // Every collection: two runs, so the flash alone; in Italian with its own subject.
  const auto every = post("/runs", "kind=check");
  EXPECT_EQ(every.status, 200u);
  EXPECT_EQ(every.header("hx-location"), std::nullopt);
  EXPECT_EQ(every.body, flash("success", "Every collection: checking"));
  // With Italian asked for, both the subject and the verb of the flash are translated.
  const auto italian = post("/runs", "kind=prune", {"-H", "Accept-Language: it"});
  EXPECT_EQ(italian.body, flash("success", "Tutte le collezioni: pulizia in corso")) << italian.body;

  // Stopping the collection ends what runs and what waits.
  const auto stopped = send("DELETE", "/collections/home/runs");
  EXPECT_EQ(stopped.status, 200u);
  EXPECT_EQ(stopped.body, flash("warning", "home: stopping"));
  // The cancellation is looked for in both output streams, since either may carry the server's
  // log.
  EXPECT_TRUE(eventually([&] { return server->err().find("cancelled from the web UI") != std::string::npos ||
                                      server->out().find("cancelled from the web UI") != std::string::npos; }));
}

// Every run route is tried without a cookie, where it must give 401 with the same body as the
// login answer. Each is also tried with the cookie but with a cross-site Sec-Fetch-Site header, or
// with a foreign Origin, where it must give 403.
TEST_F(ServeRunActions, HostileRequestsChangeNothing) {
  write_profiles();
  serve();
  const struct {
    const char* method;
    const char* target;
  } routes[] = {
      {"POST", "/runs"},
      {"POST", "/collections/home/runs"},
      {"POST", "/collections/home/repos/offsite/runs"},
      {"DELETE", "/collections/home/runs"},
      {"DELETE", "/collections/home/runs/1"},
      {"DELETE", "/collections/home/runs/1/steps/0"},
  };
  // The body of an unauthenticated post is kept once, so each route's answer can be compared with
  // it. A second identical request then checks the status.
  const std::string login_answer = curl("/collections/home/runs", {"-X", "POST", "--data-raw", "kind=backup"}).body;
  EXPECT_EQ(curl("/collections/home/runs", {"-X", "POST", "--data-raw", "kind=backup"}).status, 401u) << login_answer;
  for (const auto& route : routes) {
    // Unlike send, this curl call carries no cookie.
    const auto no_session = curl(route.target, {"-X", route.method, "--data-raw", "kind=backup"});
    EXPECT_EQ(no_session.status, 401u) << route.method << " " << route.target;
    EXPECT_EQ(no_session.body, login_answer) << route.method << " " << route.target;
    for (const char* header : {"Sec-Fetch-Site: cross-site", "Origin: http://evil.example"}) {
      const auto foreign = send(route.method, route.target, "kind=backup", {"-H", header});
      EXPECT_EQ(foreign.status, 403u) << route.method << " " << route.target << " " << header;
    }
  }
  // An error to htmx is an escaped flash block.
  const auto markup = post("/collections/%3Cscript%3Ealert(1)%3C%2Fscript%3E/runs", "kind=backup", {"-H", "HX-Request: true"});
  EXPECT_EQ(markup.status, 404u);
  EXPECT_EQ(markup.header("hx-retarget"), "#flash");
  EXPECT_NE(markup.body.find("<div class=\"flash failure\">"), std::string::npos) << markup.body;
  EXPECT_EQ(markup.body.find("<script>"), std::string::npos) << markup.body;
  // None of the hostile requests called rustic or stored a run.
  EXPECT_EQ(work_calls(), std::vector<std::string>{});
  EXPECT_TRUE(stored_runs(root / "state", "home").empty());
}

TEST_F(ServeRunActions, ARestoreHandsItsPathToRusticOnlyAfterTheOptionsEnd) {
  write_profiles();
  // A source file whose name begins with a dash, to be restored later by its full path.
  write_text_file(root / "src/home/-x", "dashed");
  hand_over();
  const ProgramResult backup = run({"backup", "-c", "home"}, standin());
  ASSERT_EQ(backup.exit_code, 0) << backup.out << backup.err;
  std::smatch copied;
  const std::string backup_calls = calls();
  // The copy made after the backup names the copied snapshot by its full 64-hex-digit id. Every
  // restore form below uses that id.
  ASSERT_TRUE(std::regex_search(backup_calls, copied, std::regex(R"re("copy","--log-level","info","([0-9a-f]{64})")re"))) << backup_calls;
  const std::string snapshot = copied[1];
  serve();
  // A destination with ".." in it is still absolute.
  const std::string to = (root / "home/restored/../out").string();
  // restore posts the form and waits up to 30 s for the stored run to leave Queued and Running,
  // then returns its status. If the record never appears, it returns Running, which fails any
  // Succeeded check.
  const auto restore = [&](const std::string& path) {
    const auto started = post("/collections/home/runs", "kind=restore&snapshot=" + snapshot + "&path=" + path + "&to=" + to);
    EXPECT_EQ(started.status, 201u) << started.body;
    const std::int64_t id = located_run(started);
    EXPECT_TRUE(eventually([&] {
      const auto run = stored_run(id);
      return run && run->status != RunStatus::Queued && run->status != RunStatus::Running;
    }, seconds(30)));
    const auto run = stored_run(id);
    return run ? run->status : RunStatus::Running;
  };
  // Only the work calls whose argv holds a "restore" element are kept.
  const auto restores = [&] {
    std::vector<std::string> found;
    for (auto& call : work_calls()) {
      if (call.find("\"restore\"") != std::string::npos) found.push_back(call);
    }
    return found;
  };

  // A path inside the snapshot must be absolute: refused when posted, no run and no rustic.
  const auto relative = post("/collections/home/runs", "kind=restore&snapshot=" + snapshot + "&path=..%2F..%2Fx&to=" + to);
  EXPECT_EQ(relative.status, 422u);
  EXPECT_NE(relative.body.find("the path to restore must be absolute, as every path in a snapshot is: ../../x"),
            std::string::npos)
      << relative.body;
  EXPECT_EQ(restores(), std::vector<std::string>{});
  // A path that begins like an option reaches rustic only as the operand after "--".
  const std::string dashed = (root / "src/home/-x").string();
  EXPECT_EQ(restore(dashed), RunStatus::Succeeded);
  // Dots are escaped so that the paths' dots match literally in the pattern below.
  const auto escaped = [](std::string text) { return std::regex_replace(text, std::regex(R"([.])"), R"(\.)"); };
  ASSERT_EQ(restores().size(), 1u);
  // The argv must be the options, then "--", then the snapshot id prefix with a colon and the
  // dashed path, then the destination joined with the file name -x. The $ makes the destination
  // the last argument.
  EXPECT_TRUE(std::regex_search(restores()[0], std::regex(R"("restore","--verify-existing","--log-level","debug","--","[0-9a-f]+:)" +
                                                          escaped(dashed) + "\",\"" + escaped(to) + "/-x\"$")))
      << restores()[0];
}

// A command-line backup leaves one finished run before the server starts. The test then stops a
// collection with nothing started from the web, a finished run, an unknown collection, a queued
// command-line copy, and one step of a running backup.
TEST_F(ServeRunActions, StopsRunsQueuedRunsAndSteps) {
  write_profiles();
  const ProgramResult backup = run({"backup", "-c", "home"}, standin());
  ASSERT_EQ(backup.exit_code, 0) << backup.out << backup.err;
  // at(0) is the first stored record of home, here the one the command-line backup left.
  const std::int64_t finished = stored_runs(root / "state", "home").at(0).id;
  serve({{"RUSTIC_STANDIN_DELAY_BACKUP", "30s"}});

  // Stopping the collection before any web run has started still answers with the stopping flash.
  EXPECT_EQ(send("DELETE", "/collections/home/runs").body, flash("warning", "home: stopping"));
  const auto ended = send("DELETE", "/collections/home/runs/" + std::to_string(finished));
  // A finished run is no longer running here, so stopping it gives 422.
  EXPECT_EQ(ended.status, 422u);
  EXPECT_EQ(ended.body, flash("failure", "home: not running here"));
  EXPECT_EQ(send("DELETE", "/collections/nope/runs").status, 404u);

  // The command-line backup above called rustic already: wait for this run's own call.
  const std::size_t before = work_calls().size();
  const auto started = post("/collections/home/runs", "kind=backup");
  ASSERT_EQ(started.status, 201u) << started.body;
  const std::int64_t id = located_run(started);
  ASSERT_TRUE(eventually([&] { return work_calls().size() > before; }, seconds(20)));

  // A command-line copy waits behind it (a backup copies too), holding its run lock; stopping it
  // ends that wait. An equal backup would join the running one instead.
  auto waiting = std::make_unique<RunningProgram>(as_plain_user({"copy", "-c", "home"}), options(standin({{"RUSTIC_STANDIN_DELAY_BACKUP", "30s"}})));
  std::int64_t queued = 0;
  ASSERT_TRUE(eventually([&] {
    for (const auto& run : stored_runs(root / "state", "home")) {
      // The loop keeps the last matching id, and 0 stays as the mark for none found yet.
      if (run.trigger == Trigger::Cli && run.status == RunStatus::Queued) queued = run.id;
    }
    return queued != 0;
  }, seconds(20)));
  // The call count is taken before the stop, so the later check proves the queued copy never
  // reached rustic.
  const std::size_t work = work_calls().size();
  const auto removed = send("DELETE", "/collections/home/runs/" + std::to_string(queued));
  EXPECT_EQ(removed.body, flash("warning", "home: stopping"));
  // The cancelled waiting command must exit with a nonzero code.
  EXPECT_NE(waiting->wait_for_exit(seconds(20)), 0);
  EXPECT_NE((waiting->out() + waiting->err()).find("cancelled while waiting"), std::string::npos)
      << waiting->out() << waiting->err();
  // The queued run that was stopped leaves no stored record behind.
  EXPECT_EQ(stored_run(queued), std::nullopt);
  EXPECT_TRUE(printed(*server, "cancelled from the web UI"));
  EXPECT_EQ(work_calls().size(), work) << testing::PrintToString(work_calls());

  // One step of the running backup.
  const std::string step = "/collections/home/runs/" + std::to_string(id) + "/steps/";
  // -1 fails the unsigned step parameter with 400, before the run is looked at.
  const auto negative = send("DELETE", step + "-1");
  EXPECT_EQ(negative.status, 400u);
  EXPECT_NE(negative.body.find("the parameter step is -1: expected an unsigned 64-bit integer"), std::string::npos)
      << negative.body;
  // Step 99 does not exist, so it gets the same failure as a finished run, and the run keeps
  // running.
  const auto no_step = send("DELETE", step + "99");
  EXPECT_EQ(no_step.status, 422u);
  EXPECT_EQ(no_step.body, flash("failure", "home: not running here"));
  EXPECT_EQ(stored_run(id)->status, RunStatus::Running);
  // Step 0 is the backup call that the 30 s delay holds.
  EXPECT_EQ(send("DELETE", step + "0").body, flash("warning", "home: stopping"));
  // The step ends long before its 30 s, and the run goes on to its end.
  ASSERT_TRUE(eventually([&] {
    const auto run = stored_run(id);
    return run && run->status != RunStatus::Running;
  }, seconds(20)));
  // Only the step is cancelled. The run itself leaves Running on its own.
  EXPECT_EQ(stored_run(id)->steps.at(0).status, RunStatus::Cancelled);
}

}  // namespace
}  // namespace quarrytide
