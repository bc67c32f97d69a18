// What the end-to-end tests of serve share: a plain user's server run by the real executable
// against the rustic stand-in in a temporary folder, a free loopback port, a service manager's
// notification socket, datagrams to a Unix socket, and HTTP answers as curl gets them.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/standin_environment.hpp"
#include "support/answering_server.hpp"
#include "support/plain_user.hpp"
#include "support/process.hpp"
#include "support/raw_client.hpp"
#include "support/temporary_folder.hpp"
#include "support/web_login.hpp"

namespace quarrytide {

namespace fs = std::filesystem;
using std::chrono::seconds;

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

// The five security headers every web answer carries, with their values.
inline constexpr std::pair<const char*, const char*> security_headers[] = {
    {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "same-origin"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

// Sends `text` as one datagram to the Unix socket at `path`: what failed, or nothing.
inline std::string send_datagram(const fs::path& path, const std::string& text) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool sent = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                    static_cast<ssize_t>(text.size());
  const std::string error = sent ? "" : std::strerror(errno);
  ::close(fd);
  return error;
}

struct ServeTest : ::testing::Test {
  TemporaryFolder root;
  // The executable that runs and the stand-in it runs as rustic, where the plain user reaches them.
  std::string program = reachable_executable(QUARRYTIDE_EXE, root / "programs").string();
  std::string rustic = reachable_executable(RUSTIC_STANDIN_EXE, root / "programs").string();
  int port = closed_loopback_port();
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

  // Gives everything under the folders to the plain user; the profiles, which hold passwords, to
  // that user alone.
  void hand_over() const {
    std::vector<std::string> command = {"/bin/chown", "-R", std::to_string(plain_user) + ":" + std::to_string(plain_user)};
    for (const char* folder : folders) command.push_back((root / folder).string());
    const ProgramResult done = run_program(command);
    // A server that runs meanwhile removes files of its own (the store's journal): chown goes on
    // past them and only says so.
    std::istringstream said(done.err);
    for (std::string line; std::getline(said, line);) {
      ASSERT_NE(line.find("No such file or directory"), std::string::npos) << done.err;
    }
    ASSERT_TRUE(done.exit_code == 0 || (done.exit_code == 1 && !done.err.empty())) << done.exit_code << done.err;
    fs::permissions(root / "config/rustic", fs::perms::owner_all);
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
    more.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);  // no tray but where a test starts a bus
    more.emplace("QUARRYTIDE_RUSTIC_BIN", rustic);
    auto result = standin_options(root, std::move(more));
    result.working_directory = (root / "home").string();
    return result;
  }

  std::vector<std::string> as_plain_user(std::vector<std::string> arguments) const {
    return plain_user_command(program, std::move(arguments));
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

  // curl's answer for `target` on this server, the target sent as it stands (status 0 when curl
  // got none).
  WireAnswer curl(const std::string& target, std::vector<std::string> more = {}) const {
    std::vector<std::string> command = {"/usr/bin/curl", "-s", "-i", "--path-as-is", "--max-time", "10"};
    command.insert(command.end(), more.begin(), more.end());
    command.push_back("http://" + listen + target);
    std::string said = run_program(command).out;
    return take_answer(said).value_or(WireAnswer{});
  }

  // A session cookie from logging in to this server with its admin token; none when refused.
  [[nodiscard]] std::optional<std::string> log_in() const {
    return log_in_to_serve("http://" + listen + "/", read_text_file(root / "state/admin-token"));
  }

  // The session that `get` sends, once a test has logged in (`session = log_in()`).
  std::optional<std::string> session;

  // curl's answer for `target` within `session`.
  WireAnswer get(const std::string& target, std::vector<std::string> more = {}) const {
    more.insert(more.end(), {"--cookie", *session});
    return curl(target, std::move(more));
  }

  std::string serving_line() const {
    return "Web UI on http://" + listen + "/. Log in with the token in " + (root / "state/admin-token").string() +
           " or start with --open";
  }
};

}  // namespace quarrytide
