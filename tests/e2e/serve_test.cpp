// The server, run by the real executable as a plain user against the rustic stand-in: its start
// line and admin token, /health, a port in use, the service manager's notifications, the first
// scheduler pass, the stop on a signal or a datagram (with a run that will not stop), and
// `serve --open` against a running server; the web layer's answers as curl and raw sockets get them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/standin_environment.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The user the server runs as: not root, so that it keeps a stop socket and its own folders.
constexpr int plain_user = 65534;

// A port that was free a moment ago.
int free_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket);
  return ntohs(address.sin_port);
}

// A bound Unix datagram socket that anyone may send to; its datagrams as texts.
class DatagramSink {
 public:
  explicit DatagramSink(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::chmod(path.c_str(), 0777);
  }
  ~DatagramSink() { ::close(fd_); }
  // Every datagram received since the last call, appended to those before.
  const std::vector<std::string>& received() {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) >= 0;) received_.emplace_back(buffer, n);
    return received_;
  }
  bool got(const std::string& text) {
    const auto& all = received();
    return std::ranges::any_of(all, [&](const std::string& one) { return one.find(text) != std::string::npos; });
  }

 private:
  fs::path path_;
  int fd_ = -1;
  std::vector<std::string> received_;
};

// One HTTP answer: the status, the head as sent and the body.
struct HttpAnswer {
  unsigned status = 0;
  std::string head;
  std::string body;
  // The value of a header (names compared without case), or nothing.
  std::optional<std::string> header(const std::string& name) const {
    const std::regex line("\r\n" + name + ":[ \t]*([^\r]*)\r\n", std::regex::icase);
    std::smatch found;
    if (!std::regex_search(head, found, line)) return std::nullopt;
    return found[1].str();
  }
};

// The first answer in `bytes` (as `curl -i` prints it or as read from the wire); status 0 when none.
HttpAnswer parse_answer(const std::string& bytes) {
  HttpAnswer answer;
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string::npos || bytes.rfind("HTTP/1.", 0) != 0) return answer;
  answer.head = bytes.substr(0, end + 2);
  answer.body = bytes.substr(end + 4);
  answer.status = static_cast<unsigned>(std::stoul(bytes.substr(9, 3)));
  return answer;
}

// Sends `bytes` on a new loopback connection and gives all that comes back before the server
// closes it (at most 10 s).
std::string send_raw(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    char buffer[4096];
    for (pollfd waiting{fd, POLLIN, 0}; std::chrono::steady_clock::now() < deadline;) {
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return received;
}

struct ServeTest : testing::Test {
  TemporaryFolder root;
  int port = free_port();
  std::string listen = "127.0.0.1:" + std::to_string(port);

  // Every folder the server or the stand-in writes, given to the plain user.
  static constexpr const char* folders[] = {"run", "bin", "config/rustic", "home", "state", "standin", "etc", "src/home", "repos"};

  void SetUp() override {
    for (const char* folder : folders) fs::create_directories(root / folder);
    write_text_file(root / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (root / "run/opened.txt").string() + "'\n");
    fs::permissions(root / "bin/xdg-open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    hand_over();
  }

  // Gives everything under the folders to the plain user.
  void hand_over() const {
    std::vector<std::string> command = {"/bin/chown", "-R", std::to_string(plain_user) + ":" + std::to_string(plain_user)};
    for (const char* folder : folders) command.push_back((root / folder).string());
    ASSERT_EQ(run_program(command).exit_code, 0);
  }

  void write_profile() const {
    write_text_file(root / "src/home/file.txt", "some data");
    write_text_file(root / "config/rustic/home.toml",
                    "[global.env]\nQUARRYTIDE_BACKUP_CRON = \"@daily\"\n\n[repository]\nrepository = \"" +
                        (root / "repos/home").string() + "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n"
                        "[[backup.snapshots]]\nsources = [\"" + (root / "src/home").string() + "\"]\n");
    hand_over();
  }

  ProgramOptions options(std::map<std::string, std::optional<std::string>> more = {}) const {
    more.emplace("QUARRYTIDE_LISTEN", listen);
    more.emplace("XDG_RUNTIME_DIR", (root / "run").string());
    more.emplace("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    more.emplace("NOTIFY_SOCKET", std::nullopt);
    more.emplace("INVOCATION_ID", std::nullopt);
    more.emplace("WATCHDOG_USEC", std::nullopt);
    more.emplace("WATCHDOG_PID", std::nullopt);
    more.emplace("QUARRYTIDE_ADMIN_TOKEN", std::nullopt);
    auto result = standin_options(root, std::move(more));
    result.working_directory = (root / "home").string();
    return result;
  }

  static std::vector<std::string> as_plain_user(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QUARRYTIDE_EXE});
    return arguments;
  }

  std::unique_ptr<RunningProgram> start(std::vector<std::string> arguments = {"serve"},
                                        std::map<std::string, std::optional<std::string>> more = {}) const {
    return std::make_unique<RunningProgram>(as_plain_user(std::move(arguments)), options(std::move(more)));
  }

  ProgramResult run(std::vector<std::string> arguments, std::map<std::string, std::optional<std::string>> more = {}) const {
    return run_program(as_plain_user(std::move(arguments)), options(std::move(more)));
  }

  // The stand-ins of this test that still run: the processes with its stand-in state folder.
  int standins_running() const {
    const std::string mark = "RUSTIC_STANDIN_STATE_DIR=" + (root / "standin").string();
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string environment = read_text_file(entry.path() / "environ");
      if (environment.find(mark + '\0') != std::string::npos && read_text_file(entry.path() / "cmdline").find("rustic") != std::string::npos) {
        ++found;
      }
    }
    return found;
  }

  bool healthy() const { return run({"healthcheck"}).exit_code == 0; }

  static bool printed(const RunningProgram& server, const std::string& text, seconds limit = seconds(20)) {
    return eventually([&] { return (server.out() + server.err()).find(text) != std::string::npos; }, limit);
  }

  // curl's answer for `target` on this server, the target sent as it stands.
  HttpAnswer curl(const std::string& target, std::vector<std::string> more = {}) const {
    std::vector<std::string> command = {"/usr/bin/curl", "-s", "-i", "--path-as-is", "--max-time", "10"};
    command.insert(command.end(), more.begin(), more.end());
    command.push_back("http://" + listen + target);
    return parse_answer(run_program(command).out);
  }

  std::string serving_line() const {
    return "Web UI on http://" + listen + "/. Log in with the token in " + (root / "state/admin-token").string() +
           " or start with --open";
  }
};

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
  auto server = start({"serve"}, {{"QUARRYTIDE_ADMIN_TOKEN", "configured-token"}});
  ASSERT_TRUE(printed(*server, "Web UI on http://" + listen + "/. Log in with QUARRYTIDE_ADMIN_TOKEN"))
      << server->out() << server->err();
  EXPECT_TRUE(healthy());
  EXPECT_FALSE(fs::exists(root / "state/admin-token"));
  server->signal(SIGINT);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0);
}

TEST_F(ServeTest, APortInUseEndsTheStartBeforeAnyToken) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  auto refused = run({"serve"});
  ::close(taken);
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
  const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stop_socket.c_str());
  ASSERT_EQ(::sendto(sender, "stop", 4, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address), 4)
      << std::strerror(errno);
  ::close(sender);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  EXPECT_FALSE(fs::exists(stop_socket));
}

TEST_F(ServeTest, OpenAgainstARunningServerHandsTheBrowserALoginCodeNotTheToken) {
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  auto opened = run({"serve", "--open"});
  EXPECT_EQ(opened.exit_code, 0) << opened.err;
  const std::string link = read_text_file(root / "run/opened.txt");
  EXPECT_TRUE(std::regex_match(link, std::regex("http://127\\.0\\.0\\.1:" + std::to_string(port) + "/login#[0-9a-f]{64}\n")))
      << link;
  const std::string token = read_text_file(root / "state/admin-token");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(link.find(token), std::string::npos);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0);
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
    HttpAnswer answer;
    unsigned status;
  };
  const std::string head_end = "Host: x\r\n\r\n";
  const std::vector<Case> cases = {
      {"GET /health", curl("/health"), 200},
      {"%zz in the target", curl("/assets/%zz"), 400},
      {"NUL in the target", parse_answer(send_raw(port, "GET /he\0lth HTTP/1.1\r\n"s + head_end)), 400},
      {"a protected route", curl("/collections/home"), 401},
      {"GET /nope", curl("/nope"), 404},
      {"POST /health", curl("/health", {"-X", "POST"}), 404},
      {"a 2 MiB body", parse_answer(send_raw(port, "POST /health HTTP/1.1\r\nContent-Length: 2097152\r\n" + head_end)), 413},
      {"17 KiB of headers", parse_answer(send_raw(port, "GET /health HTTP/1.1\r\nX-Big: " + std::string(17 * 1024, 'a') + "\r\n" + head_end)), 431},
      {"GET /login", curl("/login"), 501},
      {"an asset", curl("/assets/style.css"), 200},
  };
  const std::pair<const char*, const char*> security_headers[] = {
      {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "same-origin"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  };
  for (const auto& [what, answer, status] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(answer.status, status) << answer.head << answer.body;
    for (const auto& [name, value] : security_headers) EXPECT_EQ(answer.header(name), value) << name;
    EXPECT_EQ((answer.head + answer.body).find(token), std::string::npos);
  }
  EXPECT_EQ(cases[4].answer.body, "page not found\n");
  EXPECT_EQ(cases[5].answer.header("Allow"), "GET, HEAD");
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

TEST_F(ServeTest, SavedProfilesAreReloadedOnceABurstAndOtherFilesOnlyWhenTheyAppearOrMove) {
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

  // Writing a file that is no profile is not a change; the save after it names only itself.
  write_text_file(folder / "notes.txt", "second\n");
  write_text_file(folder / "work.toml", profile("work") + "\n");
  EXPECT_EQ(next_reload(), "Profiles reloaded: " + work + " changed");

  // Making one is.
  write_text_file(folder / "todo.txt", "new\n");
  EXPECT_EQ(next_reload(), "Profiles reloaded: " + (folder / "todo.txt").string() + " changed");

  // An editor's save: a new file beside the profile, renamed over it.
  write_text_file(folder / "home.toml.tmp", profile("home"));
  fs::rename(folder / "home.toml.tmp", folder / "home.toml");
  EXPECT_EQ(next_reload(), "Profiles reloaded: " + home + ", " + home + ".tmp changed");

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
