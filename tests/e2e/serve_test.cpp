// The server, run by the real executable as a plain user against the rustic stand-in: its start
// line and admin token, /health, a port in use, the service manager's notifications, the first
// scheduler pass, a damaged state file found at start, the stop on a signal or a datagram (with a
// run that will not stop), and `serve --open` against a running server; the web layer's answers
// as curl and raw sockets get them.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>

#include "e2e/serve_fixture.hpp"
#include "support/raw_client.hpp"
#include "support/system_bus.hpp"
#include "support/web_login.hpp"
#include "ui/page_checks.hpp"

namespace quarrytide {
namespace {

TEST_F(ServeTest, ServesHealthWithASavedTokenAndStopsOnSigterm) {
  std::string token;
  for (int start_number = 0; start_number < 2; ++start_number) {
    auto server = start();
    ASSERT_TRUE(printed(*server, serving_line())) << server->out() << server->err();
    EXPECT_TRUE(healthy());
    struct stat status {};
    ASSERT_EQ(::stat((root / "state/admin-token").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string saved = read_text_file(root / "state/admin-token");
    EXPECT_TRUE(std::regex_match(saved, std::regex("[0-9a-f]{64}"))) << saved;
    if (start_number == 0) token = saved;
    EXPECT_EQ(saved, token) << "the same token at the next start";
    EXPECT_EQ((server->out() + server->err()).find(saved), std::string::npos) << "the token is never printed";
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  }
}

TEST_F(ServeTest, AConfiguredTokenIsNamedAndNoFileIsWritten) {
  const auto weak = run({"serve"}, {{"QUARRYTIDE_ADMIN_TOKEN", "4821"}});
  EXPECT_EQ(weak.exit_code, 1);
  EXPECT_NE(weak.err.find("error: QUARRYTIDE_ADMIN_TOKEN is too easy to guess: use at least 128 random bits, "
                          "such as the output of `openssl rand -hex 32`"),
            std::string::npos)
      << weak.err;
  EXPECT_EQ((weak.out + weak.err).find("Web UI on"), std::string::npos);
  // A token typed into the file meets the same rule.
  write_text_file(root / "state/admin-token", "abc\n");
  hand_over();
  const auto typed = run({"serve"});
  EXPECT_EQ(typed.exit_code, 1);
  EXPECT_NE(typed.err.find("error: " + (root / "state/admin-token").string() + " is too easy to guess"), std::string::npos)
      << typed.err;
  EXPECT_EQ((typed.out + typed.err).find("Web UI on"), std::string::npos);
  fs::remove(root / "state/admin-token");

  auto server = start({"serve"}, {{"QUARRYTIDE_ADMIN_TOKEN", "a-configured-token-long-enough"}});
  ASSERT_TRUE(printed(*server, "Web UI on http://" + listen + "/. Log in with QUARRYTIDE_ADMIN_TOKEN"))
      << server->out() << server->err();
  EXPECT_TRUE(healthy());
  EXPECT_FALSE(fs::exists(root / "state/admin-token"));
  server->signal(SIGINT);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0);
}

TEST_F(ServeTest, APortInUseEndsTheStartBeforeAnyToken) {
  auto refused = [&] {
    const AnsweringServer taken(std::nullopt, static_cast<std::uint16_t>(port));
    return run({"serve"});
  }();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("error: cannot listen on " + listen + ". Stop the program that uses it, or set QUARRYTIDE_LISTEN"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ((refused.out + refused.err).find("Web UI on"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "state/admin-token"));
}

TEST_F(ServeTest, TellsTheServiceManagerWhenItIsReadyAndStopping) {
  DatagramSink manager(root / "run/notify");
  auto server = start({"serve"}, {{"NOTIFY_SOCKET", (root / "run/notify").string()}});
  ASSERT_TRUE(eventually([&] { return manager.got("READY=1"); }, seconds(20))) << server->err();
  EXPECT_TRUE(healthy());
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0);
  EXPECT_TRUE(manager.got("STOPPING=1"));
  EXPECT_FALSE(manager.got("WATCHDOG=1")) << "no pings unless asked for";

  auto watched = start({"serve"}, {{"NOTIFY_SOCKET", (root / "run/notify").string()}, {"WATCHDOG_USEC", "200000"}});
  EXPECT_TRUE(eventually([&] { return manager.got("WATCHDOG=1"); }, seconds(20))) << watched->err();
  watched->signal(SIGTERM);
  EXPECT_EQ(watched->wait_for_exit(seconds(20)), 0);
}

TEST_F(ServeTest, ADatagramToTheStopSocketStopsItAndAStaleSocketBlocksNoStart) {
  const fs::path stop_socket = root / "run/quarrytide-stop";
  {
    // A socket file that nobody holds any more, as a killed server leaves it.
    DatagramSink stale(stop_socket);
  }
  run_program({"/bin/chown", std::to_string(plain_user), stop_socket.string()});
  ASSERT_TRUE(fs::exists(stop_socket));
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  ASSERT_EQ(send_datagram(stop_socket, "stop"), "");
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  EXPECT_FALSE(fs::exists(stop_socket));
}

TEST_F(ServeTest, OpenAgainstARunningServerHandsTheBrowserALoginCodeNotTheToken) {
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  auto opened = run({"serve", "--open"});
  EXPECT_EQ(opened.exit_code, 0) << opened.err;
  const std::string page = read_text_file(root / "run/opened.txt");
  ASSERT_TRUE(page.ends_with(".html\n")) << page;
  const std::string link = link_in_login_page(page.substr(0, page.size() - 1));
  EXPECT_TRUE(std::regex_match(link, std::regex("http://127\\.0\\.0\\.1:" + std::to_string(port) + "/login#[0-9a-f]{64}")))
      << link;
  const std::string token = read_text_file(root / "state/admin-token");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(link.find(token), std::string::npos);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0);
}

TEST_F(ServeTest, LogsInWithTheAdminTokenOrALoginCodeOnceAndOut) {
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  const std::string base = "http://" + listen + "/";
  const std::string token = read_text_file(root / "state/admin-token");
  ASSERT_FALSE(token.empty());

  const auto cookie = log_in_to_serve(base, token);
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(std::regex_match(*cookie, std::regex("quarrytide=[0-9a-f]{64}"))) << *cookie;
  EXPECT_EQ(curl("/status", {"--cookie", *cookie}).status, 200u);
  const auto login_page = curl("/login", {"--cookie", *cookie});
  EXPECT_EQ(login_page.status, 303u);
  EXPECT_EQ(login_page.header("Location"), "/#");

  const auto wrong = curl("/login", {"--data-urlencode", "token=" + token + "x"});
  EXPECT_EQ(wrong.status, 401u);
  EXPECT_NE(wrong.body.find("Wrong token"), std::string::npos) << wrong.body;
  EXPECT_FALSE(log_in_to_serve(base, "not-the-token"));

  const auto logout = curl("/logout", {"-X", "POST", "--cookie", *cookie});
  EXPECT_EQ(logout.status, 204u);
  EXPECT_EQ(logout.header("HX-Redirect"), "/login");
  EXPECT_EQ(logout.header("Set-Cookie"), "quarrytide=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  const auto home = curl("/", {"--cookie", *cookie, "-H", "Accept: text/html"});
  EXPECT_EQ(home.status, 303u);
  EXPECT_EQ(home.header("Location"), "/login");
  const auto status = curl("/status", {"--cookie", *cookie});
  EXPECT_EQ(status.status, 401u);
  EXPECT_EQ(status.body, "log in first\n");

  // The code that `serve --open` hands the browser logs in once.
  ASSERT_EQ(run({"serve", "--open"}).exit_code, 0);
  const std::string page = read_text_file(root / "run/opened.txt");
  std::string code = link_in_login_page(page.substr(0, page.size() - 1));
  code = code.substr(code.find('#') + 1);
  const auto by_code = log_in_to_serve(base, code);
  ASSERT_TRUE(by_code);
  EXPECT_EQ(curl("/status", {"--cookie", *by_code}).status, 200u);
  EXPECT_FALSE(log_in_to_serve(base, code));

  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  const std::string said = server->out() + server->err();
  for (const auto& secret : {token, cookie->substr(cookie->find('=') + 1), code}) {
    EXPECT_EQ(said.find(secret), std::string::npos) << "no output holds a token, a session or a code";
  }
}

TEST_F(ServeTest, ABrowserAskingForAMissingPageGetsTheNotFoundPage) {
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  const auto page = curl("/nope", {"-H", "Accept: text/html"});
  EXPECT_EQ(page.status, 404u);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  EXPECT_NE(page.body.find("<section class=\"not-found\">"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("Page not found"), std::string::npos) << page.body;
  EXPECT_EQ(curl("/nope").body, "page not found\n");
  const auto login = curl("/login");
  EXPECT_EQ(login.status, 200u);
  EXPECT_NE(login.body.find("name=\"token\""), std::string::npos) << login.body;
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

// The overview as a logged-in browser gets it: the page's own parts, the log-out button a session
// shows, the forwarded prefix on every link, the asked-for language, a strict HTML5 parse, no
// inline code; the login page names the admin-token file.
TEST_F(ServeTest, ALoggedInBrowserGetsTheOverview) {
  write_profile();
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  const auto cookie = log_in();
  ASSERT_TRUE(cookie);

  const auto page = curl("/", {"--cookie", *cookie, "-H", "Accept: text/html"});
  ASSERT_EQ(page.status, 200u) << page.head << page.body;
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  for (const char* part : {"<html lang=\"en\"", "<nav class=\"crumbs\"></nav>", "data-sort=\"collections\"",
                           "hx-vals='{&#34;kind&#34;: &#34;backup&#34;}'", "hx-sse:connect=\"/events?v=", ">home<"}) {
    EXPECT_NE(page.body.find(part), std::string::npos) << part << "\n" << page.body;
  }
  EXPECT_NE(page.body.find("hx-post=\"/logout\""), std::string::npos) << "a session can log out";
  EXPECT_EQ(html5_parse_error(page.body), "");
  EXPECT_EQ(inline_code_in(page.body), "");

  const auto prefixed = curl("/", {"--cookie", *cookie, "-H", "X-Forwarded-Prefix: /sub///"});
  ASSERT_EQ(prefixed.status, 200u);
  EXPECT_EQ(prefixed.body.find("href=\"/assets"), std::string::npos) << "every link starts with the prefix";
  EXPECT_NE(prefixed.body.find("href=\"/sub/assets"), std::string::npos) << prefixed.body;

  const auto italian = curl("/", {"--cookie", *cookie, "-H", "Accept-Language: it"});
  EXPECT_NE(italian.body.find("<html lang=\"it\""), std::string::npos);

  const auto login = curl("/login");
  EXPECT_NE(login.body.find((root / "state/admin-token").string()), std::string::npos) << login.body;
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

// The setup page: the first personal folder that no profile is named after, the desktop's
// notifications only where a session bus answers, and a page that is never stored.
TEST_F(ServeTest, ALoggedInBrowserGetsTheSetupForm) {
  write_profile();
  for (const char* folder : {"home/Documents", "home/Pictures"}) fs::create_directories(root / folder);
  write_text_file(root / "config/rustic/Documents-local.toml", "");
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  const auto cookie = log_in();
  ASSERT_TRUE(cookie);

  const auto page = curl("/setup", {"--cookie", *cookie, "-H", "Accept: text/html"});
  ASSERT_EQ(page.status, 200u) << page.head << page.body;
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  for (const char* part : {"<title>Set up a backup | Quarrytide</title>", R"(id="setup-name" value="Pictures")",
                           R"(name="source.0" id="setup-source-0" value=")",
                           R"(<input type="radio" name="target" value="none" checked>Nowhere</label>)"}) {
    EXPECT_NE(page.body.find(part), std::string::npos) << part << "\n" << page.body;
  }
  EXPECT_NE(page.body.find(R"(id="setup-source-0" value=")" + (root / "home/Pictures").string() + "\""),
            std::string::npos);
  EXPECT_EQ(page.body.find("dbus://"), std::string::npos) << "no session bus, no desktop";
  EXPECT_EQ(html5_parse_error(page.body), "");
  EXPECT_EQ(inline_code_in(page.body), "");

  const auto italian = curl("/setup", {"--cookie", *cookie, "-H", "Accept-Language: it"});
  EXPECT_NE(italian.body.find("<h1>Imposta un backup</h1>"), std::string::npos) << italian.body;
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();

  fs::create_directories(root / "bus");
  const BusDaemon bus(root / "bus");
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ::chmod((root / "bus/system_bus").c_str(), 0777);
  server = start({"serve"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  const auto desktop = curl("/setup", {"--cookie", *cookie});
  EXPECT_NE(desktop.body.find(R"(data-template="dbus://" checked>Desktop</label>)"), std::string::npos) << desktop.body;
  EXPECT_NE(desktop.body.find(R"(name="notify" value="dbus://")"), std::string::npos);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

// The repository page of a copy target whose start-up listing still runs: the spinner, and no
// second listing however often the page loads; once listed, no spinner. A repository of another
// collection is not found.
TEST_F(ServeTest, TheRepositoryPageWaitsForTheRunningListing) {
  const fs::path calls = root / "standin/calls.log";
  const auto offsite_listings = [&] {
    std::ifstream log(calls);
    std::size_t found = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find(R"("subcommand":"snapshots","profiles":["offsite"])") != std::string::npos) ++found;
    }
    return found;
  };
  const auto repository = [&](const std::string& name) {
    return "[repository]\nrepository = \"" + (root / "repos" / name).string() + "\"\npassword = \"secret\"\n";
  };
  write_text_file(root / "src/home/file.txt", "some data");
  write_text_file(root / "config/rustic/offsite.toml", repository("offsite"));
  write_text_file(root / "config/rustic/photos.toml", repository("photos") + "\n[[backup.snapshots]]\nsources = [\"" +
                                                          (root / "src/home").string() + "\"]\n");
  write_text_file(root / "config/rustic/home.toml", repository("home") + "\n[copy]\ntargets = [\"offsite\"]\n\n"
                                                        "[[backup.snapshots]]\nsources = [\"" +
                                                        (root / "src/home").string() + "\"]\n");
  auto server = start({"serve"}, {{"RUSTIC_STANDIN_LOG", calls.string()}, {"RUSTIC_STANDIN_DELAY_SNAPSHOTS", "3s"}});
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  const auto cookie = log_in();
  ASSERT_TRUE(cookie);

  for (int load = 0; load < 2; ++load) {
    const auto page = curl("/collections/home/repos/offsite", {"--cookie", *cookie});
    ASSERT_EQ(page.status, 200u) << page.body;
    EXPECT_NE(page.body.find(R"(<span class="spinner" title="listing"></span>)"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<title>offsite | home | Quarrytide</title>"), std::string::npos);
  }
  // The start-up listing's call may reach the log after the pages on a busy machine; the count
  // after the listing (below) shows that the two loads started no other.
  EXPECT_TRUE(eventually([&] { return offsite_listings() >= 1; }));
  const auto other = curl("/collections/home/repos/photos", {"--cookie", *cookie, "-H", "hx-request: true"});
  EXPECT_EQ(other.status, 404u);

  std::string listed;
  for (int tries = 0; tries < 100; ++tries) {
    listed = curl("/collections/home/repos/offsite", {"--cookie", *cookie}).body;
    if (listed.find("spinner") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(listed.find("spinner"), std::string::npos) << listed;
  EXPECT_EQ(html5_parse_error(listed), "");
  EXPECT_EQ(inline_code_in(listed), "");
  EXPECT_EQ(offsite_listings(), 1u);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(ServeTest, ANeverBackedUpCollectionIsBackedUpAtStart) {
  write_profile();
  auto server = start();
  ASSERT_TRUE(printed(*server, "requested by the schedule", seconds(30))) << server->out() << server->err();
  EXPECT_TRUE(printed(*server, "backed up", seconds(30))) << server->out() << server->err();
  // The run's end wakes one more pass, which finds nothing due until tomorrow.
  std::this_thread::sleep_for(seconds(2));
  const std::string said = server->out() + server->err();
  EXPECT_EQ(said.find("requested by", said.find("requested by") + 1), std::string::npos) << said;
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(ServeTest, AStateFileDamagedInTheMiddleIsSetAsideAtStartWithWhatCanBeReadAndTheBackupWorks) {
  write_profile();
  {
    // Makes the state file; a collection never backed up is degraded.
    const auto listed = run({"collections"});
    ASSERT_EQ(listed.exit_code, 2) << listed.out << listed.err;
    ASSERT_TRUE(fs::exists(root / "state/state"));
  }
  // Runs of a collection long gone fill pages enough; then garbage over a page in the middle.
  const fs::path state = root / "state/state";
  auto filled = run_program({"/usr/bin/sqlite3", state.string(),
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                             "INSERT INTO runs SELECT 'gone', i, '{\"pad\":\"' || hex(zeroblob(600)) || '\"}' FROM n;"});
  ASSERT_EQ(filled.exit_code, 0) << filled.err;
  // The middle one of the pages that hold the runs' rows.
  const auto page = run_program({"/usr/bin/sqlite3", state.string(),
                                 "SELECT (pageno - 1) * (SELECT page_size FROM pragma_page_size()) FROM dbstat "
                                 "WHERE name = 'runs' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET "
                                 "(SELECT count(*) / 2 FROM dbstat WHERE name = 'runs' AND pagetype = 'leaf');"});
  ASSERT_EQ(page.exit_code, 0) << page.err;
  const std::streamoff offset = std::stoll(page.out);
  ASSERT_GT(offset, 0) << page.out;
  hand_over();
  {
    std::fstream file(state, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    const std::string garbage(4096, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  auto server = start();
  const std::string told = "is damaged";
  ASSERT_TRUE(printed(*server, told)) << server->out() << server->err();
  EXPECT_TRUE(printed(*server, "backed up", seconds(30))) << server->out() << server->err();
  // The notice of the file set aside: on the overview, in a command's listing and its JSON, until
  // the page's button dismisses it.
  const std::string aside = (root / "state/state.unreadable").string();
  const std::string notice = "The state file was damaged and is kept as " + aside;
  session = log_in();
  ASSERT_TRUE(session);
  const auto overview = get("/");
  EXPECT_NE(overview.body.find(notice), std::string::npos) << overview.body;
  EXPECT_NE(overview.body.find("hx-delete=\"/state-notice\""), std::string::npos) << overview.body;
  EXPECT_NE(run({"collections"}).out.find(notice), std::string::npos);
  const std::string json = "\"state-notice\":{\"aside\":\"" + aside + "\",\"kind\":\"state-damaged\"";
  EXPECT_NE(run({"collections", "--json"}).out.find(json), std::string::npos);
  const auto dismissed = get("/state-notice", {"-X", "DELETE"});
  EXPECT_EQ(dismissed.status, 200u) << dismissed.body;
  EXPECT_EQ(get("/").body.find(notice), std::string::npos);
  const auto listed = run({"collections", "--json"});
  EXPECT_EQ(listed.out.find("state-notice"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\"collections\""), std::string::npos) << listed.out;
  server->signal(SIGTERM);
  ASSERT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  const std::string said = server->out() + server->err();
  EXPECT_EQ(said.find(told), said.rfind(told)) << "said once\n" << said;
  EXPECT_NE(said.find("kept as " + (root / "state/state.unreadable").string()), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(root / "state/state.unreadable"));
  const auto kept = run_program({"/usr/bin/sqlite3", state.string(), "SELECT count(*) > 0, count(*) < 300 FROM runs WHERE k0 = 'gone';"});
  EXPECT_EQ(kept.out, "1|1\n") << "what could be read, and only that, was carried over";
}

TEST_F(ServeTest, TwoNewCollectionsOfTheFirstPassBothCopyIntoTheirNewSharedTarget) {
  const auto profile = [&](const std::string& name) {
    write_text_file(root / "src" / name / "file.txt", name);
    write_text_file(root / "config/rustic" / (name + ".toml"),
                    "[global.env]\nQUARRYTIDE_BACKUP_CRON = \"@daily\"\n\n[repository]\nrepository = \"" +
                        (root / "repos" / name).string() + "\"\npassword = \"secret\"\n\n[copy]\ntargets = [\"offsite\"]\n\n"
                        "[[backup.snapshots]]\nsources = [\"" + (root / "src" / name).string() + "\"]\n");
  };
  fs::create_directories(root / "src/photos");
  profile("home");
  profile("photos");
  write_text_file(root / "config/rustic/offsite.toml",
                  "[repository]\nrepository = \"" + (root / "repos/offsite").string() + "\"\npassword = \"secret\"\n");
  // Both collections are due at the first pass and run side by side; ten fresh starts.
  const auto finished_runs = [&] {
    return run_program({"/usr/bin/sqlite3", "-readonly", (root / "state/state").string(),
                        "SELECT count(*) FROM runs WHERE NOT EXISTS (SELECT 1 FROM unfinished);"}).out;
  };
  for (int round = 0; round < 10; ++round) {
    fs::remove_all(root / "repos");
    fs::remove_all(root / "state");
    fs::create_directories(root / "repos");
    fs::create_directories(root / "state");
    hand_over();
    auto server = start();
    ASSERT_TRUE(eventually([&] { return finished_runs() == "2\n"; }, seconds(60))) << server->out() << server->err();
    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
    for (const char* collection : {"home", "photos"}) {
      const auto runs = stored_runs(root / "state", collection);
      ASSERT_EQ(runs.size(), 1u) << collection;
      EXPECT_EQ(runs[0].status, RunStatus::Succeeded) << collection << " in round " << round << "\n" << server->out() << server->err();
    }
  }
}

TEST_F(ServeTest, AStopEndsARunThatIgnoresSigtermAndLeavesNoStandIn) {
  write_profile();
  const std::map<std::string, std::optional<std::string>> hanging = {{"RUSTIC_STANDIN_DELAY_BACKUP", "120s"},
                                                                     {"RUSTIC_STANDIN_IGNORE_SIGTERM_BACKUP", "1"}};
  for (const bool second_stop : {false, true}) {
    SCOPED_TRACE(second_stop ? "with a second stop" : "with one stop");
    auto server = start({"serve"}, hanging);
    ASSERT_TRUE(printed(*server, "requested by the schedule", seconds(30))) << server->err();
    ASSERT_TRUE(eventually([&] { return !fs::is_empty(root / "standin"); }, seconds(20))) << "the backup runs";
    server->signal(SIGTERM);
    if (second_stop) server->signal(SIGTERM);
    ASSERT_EQ(server->wait_for_exit(seconds(40)), 0) << server->err();
    EXPECT_TRUE(eventually([&] { return standins_running() == 0; })) << "no stand-in left";
    const auto runs = stored_runs(root / "state", "home");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].status, RunStatus::Interrupted);
  }
}

TEST_F(ServeTest, EveryWebAnswerCarriesTheSecurityHeadersAndNoneTheToken) {
  // The port the system gives, as the start line names it.
  auto server = start({"serve"}, {{"QUARRYTIDE_LISTEN", "127.0.0.1:0"}});
  ASSERT_TRUE(eventually([&] {
    const std::string said = server->out() + server->err();
    std::smatch named;
    if (!std::regex_search(said, named, std::regex("Web UI on http://127\\.0\\.0\\.1:([0-9]+)/\\."))) return false;
    port = std::stoi(named[1].str());
    return true;
  }, seconds(20))) << server->out() << server->err();
  listen = "127.0.0.1:" + std::to_string(port);
  ASSERT_NE(port, 0);
  const std::string token = read_text_file(root / "state/admin-token");
  ASSERT_FALSE(token.empty());
  const std::string style = read_text_file(fs::path(QUARRYTIDE_TESTS_DIR) / "../assets/style.css");
  ASSERT_FALSE(style.empty());

  using namespace std::string_literals;
  struct Case {
    const char* what;
    WireAnswer answer;
    unsigned status;
    const char* allow = nullptr;  // the methods a 404 names, when it names any
  };
  const std::string head_end = "Host: " + listen + "\r\n\r\n";
  // The answer to `bytes` sent as they stand on a connection of their own.
  const auto sent_raw = [&](const std::string& bytes) {
    RawClient client(static_cast<std::uint16_t>(port));
    return client.send(bytes) ? client.answer().value_or(WireAnswer{}) : WireAnswer{};
  };
  const std::vector<Case> cases = {
      {"GET /health", curl("/health"), 200},
      {"%zz in the target", curl("/assets/%zz"), 400},
      {"NUL in the target", sent_raw("GET /he\0lth HTTP/1.1\r\n"s + head_end), 400},
      {"a protected route", curl("/collections/home"), 303},
      {"GET /nope", curl("/nope"), 404},
      {"POST /health", curl("/health", {"-X", "POST"}), 404, "GET, HEAD"},
      {"BREW /", curl("/", {"-X", "BREW"}), 404, "GET, HEAD"},
      {"GET *", sent_raw("GET * HTTP/1.1\r\n" + head_end), 404},
      {"a 2 MiB body", sent_raw("POST /health HTTP/1.1\r\nContent-Length: 2097152\r\n" + head_end), 413},
      {"17 KiB of headers", sent_raw("GET /health HTTP/1.1\r\nX-Big: " + std::string(17 * 1024, 'a') + "\r\n" + head_end), 431},
      {"GET /login", curl("/login"), 200},
      {"an asset", curl("/assets/style.css"), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.answer.status, c.status) << c.answer.head << c.answer.body;
    for (const auto& [name, value] : security_headers) EXPECT_EQ(c.answer.header(name), value) << name;
    EXPECT_EQ(c.answer.header("Allow"), c.allow ? std::optional<std::string>(c.allow) : std::nullopt);
    if (c.status == 404) {
      EXPECT_EQ(c.answer.body, "page not found\n");
    }
    EXPECT_EQ((c.answer.head + c.answer.body).find(token), std::string::npos);
  }
  EXPECT_EQ(curl("/nope", {"-H", "Accept-Language: it"}).body, "pagina non trovata\n");

  const auto& asset = cases.back().answer;
  EXPECT_EQ(asset.body, style);
  EXPECT_EQ(asset.header("Content-Type"), "text/css");
  EXPECT_EQ(asset.header("Cache-Control"), "public, max-age=31536000, immutable");

  // Paths that climb out of the assets, hide a climb in escapes, are not UTF-8 or differ in case.
  for (const char* target : {"/assets/../admin-token", "/assets/..%2Fadmin-token", "/assets/%2e%2e/app.js",
                             "/assets/%FF", "/assets/App.js", "/assets/../../state/admin-token"}) {
    SCOPED_TRACE(target);
    const auto answer = curl(target);
    EXPECT_TRUE(answer.status == 400 || answer.status == 404) << answer.head;
    EXPECT_EQ(answer.body.find(token), std::string::npos);
    EXPECT_NE(answer.header("Cache-Control"), "public, max-age=31536000, immutable");
  }

  // A client that speaks HTTP/2 at once is closed without a byte.
  const auto http2 = run_program({"/usr/bin/curl", "-s", "-i", "--max-time", "10", "--http2-prior-knowledge",
                                  "http://" + listen + "/health"});
  EXPECT_NE(http2.exit_code, 0);
  EXPECT_EQ(http2.out, "");
  EXPECT_TRUE(healthy()) << "the server still answers";

  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  EXPECT_EQ((server->out() + server->err()).find(token), std::string::npos) << "no log line holds the token";
}

TEST_F(ServeTest, ConnectionsAreKeptPipelinedAndClosedAsTheClientAsks) {
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->out() << server->err();
  const auto request = [this](const std::string& method, const std::string& target, const std::string& version = "1.1") {
    return method + " " + target + " HTTP/" + version + "\r\nHost: " + listen + "\r\n\r\n";
  };

  // Five requests in one write come back in order; the HEAD answers carry GET's head and no body,
  // so the answer after them reads intact. The connection then serves one more.
  RawClient client(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(client.send(request("GET", "/health") + request("GET", "/nope") + request("HEAD", "/health") +
                          request("HEAD", "/assets/style.css") + request("GET", "/assets/style.css")));
  const auto health = client.answer();
  const auto nope = client.answer();
  const auto health_head = client.answer(true);
  const auto style_head = client.answer(true);
  const auto style = client.answer();
  ASSERT_TRUE(health && nope && health_head && style_head && style);
  EXPECT_EQ(health->body, "ok\n");
  EXPECT_EQ(nope->status, 404u);
  EXPECT_EQ(health_head->head, health->head);
  EXPECT_EQ(style_head->head, style->head);
  EXPECT_EQ(style->body, read_text_file(fs::path(QUARRYTIDE_TESTS_DIR) / "../assets/style.css"));
  EXPECT_FALSE(client.closed_within(std::chrono::milliseconds(200)));
  ASSERT_TRUE(client.send(request("GET", "/health")));
  const auto again = client.answer();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "ok\n");

  // HTTP/1.0 asks for no keep-alive: the server closes after its answer.
  RawClient old_client(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(old_client.send(request("GET", "/health", "1.0")));
  const auto old_answer = old_client.answer();
  ASSERT_TRUE(old_answer);
  EXPECT_TRUE(old_answer->head.starts_with("HTTP/1.0 200")) << old_answer->head;
  EXPECT_TRUE(old_client.closed_within(seconds(5)));

  // curl reuses one connection for two requests: the second makes no new connect.
  const auto twice = run_program({"/usr/bin/curl", "-s", "-w", "%{num_connects} ", "--max-time", "10", "-o", "/dev/null",
                                  "http://" + listen + "/health", "-o", "/dev/null", "http://" + listen + "/health"});
  EXPECT_EQ(twice.out, "1 0 ");

  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(ServeTest, ConnectionsPastTheLimitAreClosedAndHealthStillAnswers) {
  // Started with a soft limit of open files too low for the connections: the server raises it to
  // the hard one.
  auto arguments = as_plain_user({"serve"});
  arguments.insert(arguments.begin(), {"/usr/bin/prlimit", "--nofile=256:"});
  const auto server = std::make_unique<RunningProgram>(arguments, options());
  ASSERT_TRUE(printed(*server, serving_line())) << server->out() << server->err();
  // One address may hold 128 connections: each past them closes the one of that address that has
  // waited longest for a request, so the 472 oldest go and the newest 128 are kept.
  constexpr std::size_t kept = 128;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 600; ++i) clients.push_back(std::make_unique<RawClient>(static_cast<std::uint16_t>(port)));
  const std::size_t evicted = clients.size() - kept;
  std::size_t closed = 0;
  for (std::size_t i = 0; i < evicted; ++i) closed += clients[i]->closed_within(seconds(5)) ? 1 : 0;
  EXPECT_EQ(closed, evicted);
  for (std::size_t i = evicted; i < clients.size(); ++i) {
    closed += clients[i]->closed_within(std::chrono::milliseconds(1)) ? 1 : 0;
  }
  EXPECT_EQ(closed, evicted);
  for (const std::size_t i : {evicted, clients.size() - 1}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(clients[i]->send("GET /health HTTP/1.1\r\nHost: " + listen + "\r\n\r\n"));
    const auto answer = clients[i]->answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "ok\n");
  }
  // A new connection is served at once, in the place of one that waits.
  EXPECT_TRUE(healthy());

  clients.clear();
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

// The one test that waits for the head's real time limit.
TEST_F(ServeTest, AStalledHeadIsClosedAtThirtySecondsNotBeforeAndAtOnceOnAStop) {
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->out() << server->err();
  RawClient stalled(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(stalled.send("GET /health HTTP/1.1\r\nHost:"));
  EXPECT_FALSE(stalled.closed_within(seconds(28)));
  EXPECT_TRUE(stalled.closed_within(seconds(5)));
  EXPECT_EQ(stalled.rest(), "") << "closed unanswered";

  // A connection that has had its answer and stalls in its next head is closed by the stop.
  RawClient stalled_at_stop(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(stalled_at_stop.send("GET /health HTTP/1.1\r\nHost: t\r\n\r\nGET /health HTTP/1.1\r\nHo"));
  ASSERT_TRUE(stalled_at_stop.answer());
  server->signal(SIGTERM);
  EXPECT_TRUE(stalled_at_stop.closed_within(seconds(5)));
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

// The "Profiles reloaded" lines the server printed so far, in order.
std::vector<std::string> reload_lines(const RunningProgram& server) {
  const std::string said = server.out() + server.err();
  static const std::regex line("Profiles reloaded[^\n]*");
  std::vector<std::string> lines;
  for (auto it = std::sregex_iterator(said.begin(), said.end(), line); it != std::sregex_iterator(); ++it) {
    lines.push_back(it->str());
  }
  return lines;
}

TEST_F(ServeTest, SavedProfilesAreReloadedOnceABurstAndOtherFilesNever) {
  const fs::path folder = root / "config/rustic";
  const auto profile = [&](const char* name) {
    return "[repository]\nrepository = \"" + (root / "repos" / name).string() + "\"\npassword = \"secret\"\n";
  };
  write_text_file(folder / "notes.txt", "first\n");
  // Long enough that saves made one after the other surely fall into one reload.
  auto server = start({"serve"}, {{"QUARRYTIDE_TEST_RELOAD_FOLD_MS", "1500"}});
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  std::size_t seen = 0;
  // Waits for the next reload line and gives it; the server's output when none comes.
  const auto next_reload = [&]() -> std::string {
    if (!eventually([&] { return reload_lines(*server).size() > seen; }, seconds(20))) {
      return "no reload: " + server->out() + server->err();
    }
    return reload_lines(*server)[seen++];
  };
  const std::string home = (folder / "home.toml").string();
  const std::string work = (folder / "work.toml").string();

  write_text_file(folder / "home.toml", profile("home"));
  EXPECT_EQ(next_reload(), "Profiles reloaded: " + home + " changed");

  // Two saves in one burst, the later path first: one reload naming both in path order.
  write_text_file(folder / "work.toml", profile("work"));
  write_text_file(folder / "home.toml", profile("home") + "\n");
  EXPECT_EQ(next_reload(), "Profiles reloaded: " + home + ", " + work + " changed");

  // Writing, making or removing a file that is no profile is not a change (a working folder that
  // is a profile folder holds many); the save after them names only itself.
  write_text_file(folder / "notes.txt", "second\n");
  write_text_file(folder / "todo.txt", "new\n");
  fs::remove(folder / "notes.txt");
  write_text_file(folder / "work.toml", profile("work") + "\n");
  EXPECT_EQ(next_reload(), "Profiles reloaded: " + work + " changed");

  // An editor's save: a new file beside the profile, renamed over it.
  write_text_file(folder / "home.toml.tmp", profile("home"));
  fs::rename(folder / "home.toml.tmp", folder / "home.toml");
  EXPECT_EQ(next_reload(), "Profiles reloaded: " + home + " changed");

  // A folder the server cannot read is a warning in the log and an issue on the status and the
  // overview, until it can read it again.
  const std::string unreadable = "read the profile folder " + folder.string() + ": Permission denied";
  const auto mode = fs::status(folder).permissions();
  fs::permissions(folder, fs::perms::none);
  EXPECT_EQ(next_reload(), "Profiles reloaded: " + folder.string() + " changed");
  EXPECT_TRUE(printed(*server, "Cannot " + unreadable)) << server->out() << server->err();
  session = log_in();
  ASSERT_TRUE(session);
  EXPECT_NE(get("/status").body.find(unreadable), std::string::npos) << get("/status").body;
  EXPECT_NE(get("/").body.find(unreadable), std::string::npos) << get("/").body;
  fs::permissions(folder, mode);
  EXPECT_EQ(next_reload(), "Profiles reloaded: " + folder.string() + " changed");
  EXPECT_EQ(get("/status").body.find(unreadable), std::string::npos) << get("/status").body;

  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  EXPECT_EQ(reload_lines(*server).size(), seen) << server->out() << server->err();
}

TEST_F(ServeTest, AProfileSavedWhileServingIsListedAndBackedUpAndNotListedAgainAtTheNextStart) {
  const fs::path calls = root / "standin/calls.log";
  const std::map<std::string, std::optional<std::string>> logged = {{"RUSTIC_STANDIN_LOG", calls.string()}};
  // The listings of a repository's snapshots and the backups, as "profile command", in order.
  const auto work_calls = [&] {
    std::ifstream log(calls);
    static const std::regex call(R"re("subcommand":"(snapshots|backup)","profiles":\["([^"]+)"\])re");
    std::vector<std::string> found;
    for (std::string line; std::getline(log, line);) {
      std::smatch match;
      if (std::regex_search(line, match, call)) found.push_back(match[2].str() + " " + match[1].str());
    }
    return found;
  };
  auto server = start({"serve"}, logged);
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();

  write_text_file(root / "config/rustic/offsite.toml", "[repository]\nrepository = \"" + (root / "repos/offsite").string() +
                                                           "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n");
  write_text_file(root / "src/home/file.txt", "some data");
  write_text_file(root / "config/rustic/home.toml",
                  "[global.env]\nQUARRYTIDE_BACKUP_CRON = \"@daily\"\n\n[repository]\nrepository = \"" +
                      (root / "repos/home").string() + "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n"
                      "[copy]\ntargets = [\"offsite\"]\n\n[[backup.snapshots]]\nsources = [\"" +
                      (root / "src/home").string() + "\"]\n");
  hand_over();
  ASSERT_TRUE(printed(*server, "backed up", seconds(40))) << server->out() << server->err();
  const auto first = work_calls();
  const auto position = [&](const std::string& call) { return std::ranges::find(first, call) - first.begin(); };
  const auto backup = position("home backup");
  EXPECT_LT(backup, std::ssize(first)) << testing::PrintToString(first);
  // Both repositories are listed before the backup; their listings run side by side.
  EXPECT_LT(position("home snapshots"), backup) << testing::PrintToString(first);
  EXPECT_LT(position("offsite snapshots"), backup) << testing::PrintToString(first);
  server->signal(SIGTERM);
  ASSERT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();

  // At the next start only the collection never listed is listed; nothing is due.
  write_text_file(root / "config/rustic/photos.toml", "[repository]\nrepository = \"" + (root / "repos/photos").string() +
                                                          "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                                                          (root / "src/home").string() + "\"]\n");
  hand_over();
  const std::size_t before = work_calls().size();
  auto again = start({"serve"}, logged);
  ASSERT_TRUE(printed(*again, serving_line())) << again->err();
  ASSERT_TRUE(eventually([&] { return work_calls().size() > before; }, seconds(20))) << again->err();
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait_for_exit(seconds(20)), 0) << again->err();
  const auto after = work_calls();
  EXPECT_EQ(std::vector(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
            std::vector<std::string>{"photos snapshots"});
}

}  // namespace
}  // namespace quarrytide
