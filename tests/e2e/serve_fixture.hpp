// What the end-to-end tests of serve share: a plain user's server run by the real executable
// against the rustic stand-in in a temporary folder, a free loopback port, a service manager's
// notification socket, and HTTP answers as curl and raw sockets get them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/standin_environment.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The user the server runs as: not root, so that it keeps a stop socket and its own folders.
constexpr int plain_user = 65534;

// A port that was free a moment ago.
inline int free_port() {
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

// The five security headers every web answer carries, with their values.
inline constexpr std::pair<const char*, const char*> security_headers[] = {
    {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "same-origin"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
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
inline HttpAnswer parse_answer(const std::string& bytes) {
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
inline std::string send_raw(int port, const std::string& bytes) {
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

struct ServeTest : ::testing::Test {
  TemporaryFolder root;
  // The executable that runs.
  std::string program = QUARRYTIDE_EXE;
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
    more.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);  // no tray but where a test starts a bus
    auto result = standin_options(root, std::move(more));
    result.working_directory = (root / "home").string();
    return result;
  }

  std::vector<std::string> as_plain_user(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program});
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

}  // namespace quarrytide
