// The server as another account of the computer and a hostile web page attack it: the login code
// in the opener's arguments, guesses that lock the owner out or come from ever new addresses,
// connections held open or bodies sent slowly to fill the server's table, a session cookie
// carried to another account, and requests under a name of the attacker's.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "e2e/serve_fixture.hpp"

namespace quarrytide {
namespace {

// An account that is neither the server's nor root.
constexpr int other_user = 65533;

// The wrong guesses the whole server answers before it holds guesses back.
constexpr std::size_t guesses_answered = 100;
// The waits before the longest (1 s doubling up to 32 s); a minute's wait is never outlasted here.
constexpr std::size_t longest_doubling_steps = 6;

struct ServeAccessTest : ServeTest {
  // The one line the fake opener recorded, without its line end.
  std::string opened_target() const {
    const std::string opened = read_text_file(root / "run/opened.txt");
    if (opened.empty() || opened.find('\n') != opened.size() - 1) return {};
    return opened.substr(0, opened.size() - 1);
  }

  std::vector<fs::path> login_pages() const {
    std::vector<fs::path> pages;
    for (const auto& entry : fs::directory_iterator(root / "run")) {
      if (entry.path().filename().string().starts_with("quarrytide-login-")) pages.push_back(entry.path());
    }
    return pages;
  }

  // One request from the loopback address 127.`a`.`b`.`c`, its answer's status (0: none).
  unsigned status_from(std::uint32_t from, const std::string& request) const {
    RawClient client(static_cast<std::uint16_t>(port), from);
    if (!client.send(request)) return 0;
    const auto answer = client.answer();
    return answer ? answer->status : 0;
  }

  std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

  // curl's answer for `target`, run as the account `user`.
  WireAnswer curl_as(int user, const std::string& target, std::vector<std::string> more = {}) const {
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                                        "--regid=" + std::to_string(user), "--clear-groups",
                                        "/usr/bin/curl", "-s", "-i", "--max-time", "10"};
    command.insert(command.end(), more.begin(), more.end());
    command.push_back("http://" + listen + target);
    std::string said = run_program(command).out;
    return take_answer(said).value_or(WireAnswer{});
  }

  static void allow_many_open_files() {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, 1200u);
  }
};

std::uint32_t loopback(unsigned b, unsigned c, unsigned d) { return (127u << 24) | (b << 16) | (c << 8) | d; }

TEST_F(ServeAccessTest, OpenHandsTheOpenerAPageOnlyTheOwnerReadsAndNeverTheCode) {
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  // A page left from an earlier open, its code long expired, goes with the next one.
  const fs::path stale = root / "run/quarrytide-login-0000.html";
  write_text_file(stale, "old");
  const timeval long_ago[2] = {{.tv_sec = ::time(nullptr) - 600, .tv_usec = 0}, {.tv_sec = ::time(nullptr) - 600, .tv_usec = 0}};
  ASSERT_EQ(::utimes(stale.c_str(), long_ago), 0);

  const auto opened = run({"serve", "--open"});
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  EXPECT_FALSE(fs::exists(stale));
  const std::string target = opened_target();
  ASSERT_TRUE(std::regex_match(target, std::regex((root / "run").string() + "/quarrytide-login-[0-9a-f]{64}\\.html")))
      << read_text_file(root / "run/opened.txt");
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(static_cast<int>(status.st_uid), plain_user);
  const auto peek = run_program({"/usr/bin/setpriv", "--reuid=" + std::to_string(other_user),
                                 "--regid=" + std::to_string(other_user), "--clear-groups", "/bin/cat", target});
  EXPECT_NE(peek.exit_code, 0) << "another account reads the page: " << peek.out;

  const std::string page = read_text_file(target);
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
  const std::string link = link_in_login_page(target);
  ASSERT_TRUE(std::regex_match(link, std::regex("http://127\\.0\\.0\\.1:" + std::to_string(port) + "/login#[0-9a-f]{64}")))
      << page;
  const std::string code = link.substr(link.find('#') + 1);
  EXPECT_EQ(read_text_file(root / "run/opened.txt").find(code), std::string::npos);

  // The owner logs in through the page; the code goes with its page.
  const auto session = log_in_to_serve("http://" + listen + "/", code);
  ASSERT_TRUE(session);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(curl("/status", {"--cookie", *session}).status, 200u);
  EXPECT_FALSE(log_in_to_serve("http://" + listen + "/", code));
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(ServeAccessTest, OpenWithoutABrowserSaysHowToLogInAndFails) {
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  write_text_file(root / "bin/xdg-open", "#!/bin/sh\necho 'no method available for opening it' >&2\nexit 3\n");
  const auto opened = run({"serve", "--open"});
  EXPECT_EQ(opened.exit_code, 1);
  // The opener's reason is a warning of the log, on standard output; the failure on standard error.
  EXPECT_NE(opened.out.find("no method available for opening it"), std::string::npos) << opened.out << opened.err;
  EXPECT_NE(opened.err.find("error: no browser could be opened. Log in at http://" + listen + "/ with the token in " +
                            (root / "state/admin-token").string()),
            std::string::npos)
      << opened.err;
  EXPECT_TRUE(login_pages().empty()) << "the page that no browser took is gone";
  EXPECT_EQ((opened.out + opened.err).find(read_text_file(root / "state/admin-token")), std::string::npos);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(ServeAccessTest, GuessesFromEverNewLoopbackAddressesMeetOneBudgetAndTheOwnerStillGetsIn) {
  auto server = start({"serve"}, {{"QUARRYTIDE_METRICS_TOKEN", "the-metrics-token-of-the-scrape"}});
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  session = log_in();
  ASSERT_TRUE(session);
  std::size_t answered = 0;
  std::size_t held_back = 0;
  std::size_t answered_first = 0;
  for (unsigned i = 0; i < 1000; ++i) {
    const std::string body = "token=wrong-" + std::to_string(i);
    const std::string request =
        i % 2 ? "POST /login HTTP/1.1\r\n" + host_line() + "Content-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body
              : "GET /metrics HTTP/1.1\r\n" + host_line() + "Authorization: Bearer wrong-" + std::to_string(i) +
                    "\r\nConnection: close\r\n\r\n";
    const unsigned status = status_from(loopback(i / 250 + 1, i % 250 + 1, 7), request);
    if (status == 429) {
      ++held_back;
    } else if (status == 401) {
      ++answered;
      if (i < guesses_answered) ++answered_first;
    }
  }
  // The budget's guesses are all answered, and every later one is held back while it comes within
  // the wait that the last answered one began. On a busy machine a gap can outlast a wait (1, 2,
  // 4 … 32 s, then a minute), which lets one more guess through at each of those steps: at most
  // six more.
  EXPECT_EQ(answered_first, guesses_answered);
  EXPECT_EQ(answered + held_back, 1000u);
  EXPECT_LE(answered, guesses_answered + longest_doubling_steps);
  EXPECT_GE(held_back, 1000 - guesses_answered - longest_doubling_steps);

  // While guesses are held back, a token is not even compared: the right one gets 429 as a wrong
  // one does, so that a refusal tells nothing. A held-back guess changes no wait: when wrong
  // guesses before and after the right one are both held back, so was the right one.
  const std::string token = read_text_file(root / "state/admin-token");
  const auto wrong = [&] { return curl("/metrics", {"-H", "Authorization: Bearer wrong"}).status; };
  const auto while_held_back = [&](const std::function<unsigned()>& right) -> std::optional<unsigned> {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (wrong() != 429) continue;
      const unsigned status = right();
      if (wrong() == 429) return status;
    }
    return std::nullopt;
  };
  EXPECT_EQ(while_held_back([&] { return curl("/status", {"-H", "Authorization: Bearer " + token}).status; }), 429u);
  EXPECT_EQ(while_held_back([&] {
              return curl("/metrics", {"-H", "Authorization: Bearer the-metrics-token-of-the-scrape"}).status;
            }),
            429u);
  EXPECT_EQ(while_held_back([&] { return curl("/login", {"--data-urlencode", "token=" + token}).status; }), 429u);
  // The owner's session and a login code get in.
  EXPECT_EQ(curl("/status", {"--cookie", *session}).status, 200u);
  ASSERT_EQ(run({"serve", "--open"}).exit_code, 0);
  const std::string link = link_in_login_page(opened_target());
  ASSERT_FALSE(link.empty());
  EXPECT_TRUE(log_in_to_serve("http://" + listen + "/", link.substr(link.find('#') + 1)));
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(ServeAccessTest, AThousandIdleOrSlowConnectionsLeaveTheHealthAndThePagesAnswering) {
  allow_many_open_files();
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  session = log_in();
  ASSERT_TRUE(session);

  // Six hundred from the address all local accounts share, four hundred from addresses of their
  // own; every third sends a head that never ends.
  std::vector<std::unique_ptr<RawClient>> held;
  for (unsigned i = 0; i < 1000; ++i) {
    const std::optional<std::uint32_t> from =
        i < 600 ? std::nullopt : std::optional<std::uint32_t>(loopback(3, i / 250, i % 250 + 1));
    held.push_back(std::make_unique<RawClient>(static_cast<std::uint16_t>(port), from));
    if (i % 3 == 0) {
      ASSERT_TRUE(held.back()->send("GET /collections HTTP/1.1\r\n" + host_line()));
    }
  }
  EXPECT_TRUE(healthy());
  EXPECT_EQ(curl("/health").status, 200u);
  const auto page = get("/", {"-H", "Accept: text/html"});
  EXPECT_EQ(page.status, 200u) << page.head;
  EXPECT_TRUE(held.front()->closed_within(std::chrono::milliseconds(100))) << "the longest waiting made room";
  held.clear();
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(ServeAccessTest, SlowBodiesFromOneAddressLeaveTheHealthAndThePagesAnswering) {
  allow_many_open_files();
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  session = log_in();
  ASSERT_TRUE(session);
  // A body larger than a login form is refused before it is sent when no session comes with it.
  RawClient large(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(large.send("POST /login HTTP/1.1\r\n" + host_line() + "Content-Length: 1000000\r\n\r\n"));
  const auto refused = large.answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413u);

  // A full share of the address every local account shares, each in a body that comes a byte at
  // a time.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (unsigned i = 0; i < 128; ++i) {
    slow.push_back(std::make_unique<RawClient>(static_cast<std::uint16_t>(port)));
    ASSERT_TRUE(slow.back()->send("POST /login HTTP/1.1\r\n" + host_line() +
                                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 4000\r\n\r\nt"));
  }
  EXPECT_TRUE(healthy());
  EXPECT_EQ(curl("/health").status, 200u);
  const auto page = get("/", {"-H", "Accept: text/html"});
  EXPECT_EQ(page.status, 200u) << page.head;
  const auto closed = std::ranges::count_if(slow, [](const auto& client) { return client->closed_within(std::chrono::milliseconds(10)); });
  EXPECT_GE(closed, 1) << "an answer took the place of a stuck body";
  slow.clear();
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(ServeAccessTest, AThousandCompleteRequestsAtOnceAreEachAnswered) {
  allow_many_open_files();
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  // The server is stopped while fifty clients send twenty requests each, so that a full backlog
  // of connections, their requests already in, meets it at once when it goes on.
  server->signal(SIGSTOP);
  std::vector<std::vector<std::unique_ptr<RawClient>>> sent(50);
  std::vector<std::thread> senders;
  for (auto& clients : sent) {
    senders.emplace_back([&clients, this] {
      for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<RawClient>(static_cast<std::uint16_t>(port)));
        clients.back()->send("GET /health HTTP/1.1\r\n" + host_line() + "\r\n");
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  server->signal(SIGCONT);
  for (auto& sender : senders) sender.join();
  std::map<unsigned, std::size_t> statuses;
  for (const auto& clients : sent) {
    for (const auto& client : clients) {
      const auto answer = client->answer();
      ++statuses[answer ? answer->status : 0];
    }
  }
  EXPECT_EQ(statuses[0], 0u) << "closed unanswered";
  EXPECT_EQ(statuses[200] + statuses[503], 1000u);
  sent.clear();
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

// Browsers send a cookie for 127.0.0.1 to every port of it: another account that listens on one
// gets the owner's session cookie.
TEST_F(ServeAccessTest, AnotherAccountOfThisComputerIsRefusedAndCannotUseACarriedSession) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root to take its user id";
  {
    auto server = start();
    ASSERT_TRUE(printed(*server, serving_line())) << server->err();
    // The server runs as a plain user: another account meets a refusal before anything it sends
    // is read, so its guesses and slow bodies never reach the server.
    for (const auto& more : std::vector<std::vector<std::string>>{{}, {"--data-urlencode", "token=a-guess"}}) {
      const auto refused = curl_as(other_user, more.empty() ? "/health" : "/login", more);
      EXPECT_EQ(refused.status, 403u) << refused.head;
      EXPECT_EQ(refused.body, "this server serves only the account that runs it\n");
    }
    EXPECT_TRUE(healthy()) << "its own account";
    EXPECT_EQ(curl("/health").status, 200u) << "root";
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  }
  // Behind a reverse proxy (an account of its own) every account is served, each session only for
  // the account that logged in.
  auto server = start({"serve"}, {{"QUARRYTIDE_PUBLIC_HOST", "backup.example.org"}});
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  EXPECT_EQ(curl_as(other_user, "/health").status, 200u);
  session = log_in();
  ASSERT_TRUE(session);
  EXPECT_EQ(get("/status").status, 200u);
  for (const int user : {other_user, plain_user}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(curl_as(user, "/status", {"--cookie", *session}).status, 401u);
    const auto page = curl_as(user, "/", {"--cookie", *session, "-H", "Accept: text/html"});
    EXPECT_EQ(page.status, 303u) << page.head;
    EXPECT_EQ(page.header("Location"), "/login");
  }
  EXPECT_EQ(get("/status").status, 200u);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(ServeAccessTest, ARequestUnderAnotherNameGets421AndNothingElse) {
  auto server = start({"serve"}, {{"QUARRYTIDE_PUBLIC_HOST", "backup.example.org"}});
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  for (const char* target : {"/login", "/health", "/nope"}) {
    const auto answer = curl(target, {"-H", "Host: evil.example:" + std::to_string(port)});
    EXPECT_EQ(answer.status, 421u) << target;
    EXPECT_EQ(answer.body, "") << target;
  }
  EXPECT_EQ(curl("/login", {"-H", "Host: localhost:" + std::to_string(port)}).status, 200u);
  EXPECT_EQ(curl("/login", {"-H", "Host: backup.example.org"}).status, 200u);
  // A form sent from a page of the attacker's name is cross-site even when its Host were let in.
  const auto posted = curl("/login", {"-H", "Origin: http://evil.example:" + std::to_string(port), "--data-urlencode",
                                      "token=" + read_text_file(root / "state/admin-token")});
  EXPECT_EQ(posted.status, 403u);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(ServeAccessTest, APasswordOtherAccountsCanReadIsAProblemWithItsMend) {
  write_profile();
  const fs::path profile = root / "config/rustic/home.toml";
  const std::string line = "other users can read the password in home.toml: `chmod 600 " + profile.string() + "`";
  fs::permissions(root / "config/rustic", fs::perms(0755));
  fs::permissions(profile, fs::perms(0644));
  const auto listed = run({"collections"});
  EXPECT_NE(listed.out.find(line), std::string::npos) << listed.out << listed.err;
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  session = log_in();
  ASSERT_TRUE(session);
  const auto page = get("/collections/home");
  EXPECT_NE(page.body.find(line), std::string::npos) << page.body;

  // A password file that others can read, named by a profile they cannot: its own line.
  write_text_file(root / "home/password", "secret");
  write_text_file(profile, "[repository]\nrepository = \"" + (root / "repos/home").string() + "\"\npassword-file = \"" +
                               (root / "home/password").string() + "\"\n\n[[backup.snapshots]]\nsources = [\"" +
                               (root / "src/home").string() + "\"]\n");
  hand_over();
  fs::permissions(root / "home", fs::perms(0755));
  fs::permissions(root / "home/password", fs::perms(0644));
  const auto file_listed = run({"collections"});
  EXPECT_NE(file_listed.out.find("other users can read the password file of home.toml: `chmod 600 " +
                                 (root / "home/password").string() + "`"),
            std::string::npos)
      << file_listed.out;
  EXPECT_EQ(file_listed.out.find("password in home.toml"), std::string::npos) << file_listed.out;
  fs::permissions(root / "home/password", fs::perms(0600));
  EXPECT_EQ(run({"collections"}).out.find("other users can read"), std::string::npos);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

}  // namespace
}  // namespace quarrytide
