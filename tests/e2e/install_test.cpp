// `install` and `uninstall` run by the real executable: as a plain user with a desktop (the
// autostart entry, the shortcut and a detached server), as a plain user without one (a systemd
// user unit), and as root in a private mount namespace whose /etc, /var/lib and /usr/local are
// overlays of the test's own folders. systemctl is a recording stand-in bound over
// /usr/bin/systemctl inside the namespace, since systemd does not run these machines.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/version.hpp"
#include "e2e/standin_environment.hpp"
#include "support/answering_server.hpp"
#include "support/plain_user.hpp"
#include "support/process.hpp"
#include "support/web_login.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

void make_executable_script(const fs::path& path, const std::string& body) {
  write_text_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct InstallTest : testing::Test {
  TemporaryFolder root;
  int port = closed_loopback_port();
  std::string listen = "127.0.0.1:" + std::to_string(port);
  fs::path scratch = root / "scratch" / "quarrytide";
  fs::path placed = root / "home/.local/bin/quarrytide";
  // The stand-in that the plain user's programs run as rustic, where that user reaches it.
  fs::path rustic = reachable_executable(RUSTIC_STANDIN_EXE, root / "programs");

  static constexpr const char* folders[] = {"run", "bin", "config", "data", "home", "state", "standin", "etc", "scratch", "record"};

  void SetUp() override {
    for (const char* folder : folders) fs::create_directories(root / folder);
    make_executable_script(root / "bin/xdg-open", "printf '%s\\n' \"$@\" >> '" + (root / "record/opened.txt").string() + "'\n");
    // Every call, one line, in the order made.
    make_executable_script(root / "bin/systemctl-recorder", "echo \"$*\" >> '" + (root / "record/systemctl.txt").string() + "'\n");
    fs::copy_file(QUARRYTIDE_EXE, scratch);
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    std::vector<std::string> command = {"/bin/chown", "-R", std::to_string(plain_user) + ":" + std::to_string(plain_user)};
    for (const char* folder : folders) command.push_back((root / folder).string());
    ASSERT_EQ(run_program(command).exit_code, 0);
  }

  void TearDown() override {
    for (const fs::path& program : {placed, scratch}) {
      for (int pid : processes_running(program, true)) ::kill(pid, SIGKILL);
    }
  }

  ProgramOptions options(std::map<std::string, std::optional<std::string>> more = {}) const {
    more.emplace("QUARRYTIDE_LISTEN", listen);
    more.emplace("XDG_RUNTIME_DIR", (root / "run").string());
    more.emplace("XDG_DATA_HOME", (root / "data").string());
    more.emplace("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    more.emplace("DISPLAY", ":99");
    more.emplace("WAYLAND_DISPLAY", std::nullopt);
    more.emplace("QUARRYTIDE_RUSTIC_BIN", rustic.string());
    more.emplace("XDG_CURRENT_DESKTOP", std::nullopt);
    for (const char* name : {"NOTIFY_SOCKET", "INVOCATION_ID", "QUARRYTIDE_ADMIN_TOKEN", "QUARRYTIDE_AUTO_UPDATE"}) {
      more.emplace(name, std::nullopt);
    }
    return standin_options(root, std::move(more));
  }

  // `program` with `arguments` as the plain user, inside a mount namespace whose systemctl records.
  ProgramResult run_as_user(const fs::path& program, std::vector<std::string> arguments,
                            std::map<std::string, std::optional<std::string>> more = {}) const {
    std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                     "mount --bind \"$0\" /usr/bin/systemctl && exec \"$@\"",
                                     (root / "bin/systemctl-recorder").string()};
    for (std::string& word : plain_user_command(program, std::move(arguments))) argv.push_back(std::move(word));
    auto result = options(std::move(more));
    result.working_directory = (root / "home").string();
    return run_program(argv, result);
  }

  // `program` with `arguments` as root, inside a mount namespace whose /etc, /var/lib and
  // /usr/local are overlays with the test's upper folders, and whose systemctl records.
  ProgramResult run_as_root(const fs::path& program, std::vector<std::string> arguments,
                            std::map<std::string, std::optional<std::string>> more = {}) const {
    std::string command;
    for (const char* folder : {"etc", "var/lib", "usr/local"}) {
      const std::string upper = (root / "upper" / folder).string();
      const std::string work = (root / "work" / folder).string();
      fs::create_directories(upper);
      fs::create_directories(work);
      command += "mount -t overlay overlay -o lowerdir=/" + std::string(folder) + ",upperdir='" + upper + "',workdir='" +
                 work + "' /" + folder + " && ";
    }
    command += "mount --bind \"$0\" /usr/bin/systemctl && exec \"$@\"";
    std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", command,
                                     (root / "bin/systemctl-recorder").string(), program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    more.emplace("DISPLAY", std::nullopt);
    return run_program(argv, options(std::move(more)));
  }

  bool healthy() const { return run_program({QUARRYTIDE_EXE, "healthcheck"}, options()).exit_code == 0; }
  std::string calls() const { return read_text_file(root / "record/systemctl.txt"); }
};

TEST_F(InstallTest, ADesktopUserGetsTheEntriesAServerAndTheWebUiOnce) {
  const fs::path autostart = root / "config/autostart/quarrytide.desktop";
  auto first = run_as_user(scratch, {"install"});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const std::string output = first.out + first.err;
  EXPECT_TRUE(contains(output, "Copied quarrytide " + std::string(program_version) + " to " + placed.string())) << output;
  EXPECT_TRUE(contains(output, "Created the login service in " + autostart.string())) << output;
  struct stat status {};
  ASSERT_EQ(::stat(placed.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_TRUE(contains(read_text_file(autostart), "\nExec=" + placed.string() + " serve\n"));
  EXPECT_TRUE(contains(read_text_file(root / "data/applications/quarrytide.desktop"), "\nExec=" + placed.string() + " serve --open\n"));
  // The entries' icon, in the user's icon folder where the menus look for the name they give.
  const fs::path icon = root / "data/icons/hicolor/512x512/apps/quarrytide.png";
  EXPECT_TRUE(read_text_file(icon).starts_with("\x89PNG\r\n")) << icon;
  EXPECT_TRUE(contains(read_text_file(autostart), "\nIcon=quarrytide\n"));
  EXPECT_TRUE(healthy());
  // No profile: the browser got a login link with a one-time code, never the token.
  const std::string page = read_text_file(root / "record/opened.txt");
  ASSERT_TRUE(page.ends_with(".html\n")) << page;
  const std::string link = link_in_login_page(page.substr(0, page.size() - 1));
  EXPECT_TRUE(std::regex_match(link, std::regex("http://127\\.0\\.0\\.1:" + std::to_string(port) + "/login#[0-9a-f]{64}"))) << link;
  const std::string token = read_text_file(root / "state/admin-token");
  ASSERT_FALSE(token.empty());
  EXPECT_FALSE(contains(link, token));
  EXPECT_EQ(calls(), "") << "a desktop user needs no systemd";

  // Again from the placed file: nothing moves, and the server is a new one.
  const auto servers = processes_running(placed, true);
  ASSERT_EQ(servers.size(), 1u);
  auto again = run_as_user(placed, {"install"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_FALSE(contains(again.out + again.err, "Copied quarrytide"));
  struct stat same {};
  ASSERT_EQ(::stat(placed.c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, status.st_ino);
  EXPECT_TRUE(eventually([&] {
    const auto now = processes_running(placed, true);
    return now.size() == 1 && now != servers;
  }, seconds(10)));
  EXPECT_TRUE(healthy());

  // A server from elsewhere is stopped before the installed one starts.
  // (The installed one is gone first: while it drains it still holds the stop socket.)
  for (int pid : processes_running(placed, true)) ::kill(pid, SIGTERM);
  ASSERT_TRUE(eventually([&] { return processes_running(placed, true).empty(); }, seconds(20)));
  RunningProgram elsewhere(plain_user_command(scratch, {"serve"}), options());
  ASSERT_TRUE(eventually([&] { return healthy(); }, seconds(20))) << elsewhere.err();
  auto over = run_as_user(placed, {"install"});
  ASSERT_EQ(over.exit_code, 0) << over.out << over.err;
  EXPECT_TRUE(elsewhere.wait_for_exit(seconds(20)).has_value()) << "the other server stopped";
  EXPECT_TRUE(eventually([&] { return healthy(); }, seconds(20)));
  EXPECT_EQ(processes_running(placed, true).size(), 1u);

  // Uninstalling stops that server, and says so once it no longer answers.
  auto removed = run_as_user(placed, {"uninstall"});
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_TRUE(contains(removed.out + removed.err, "Removed the login service in " + autostart.string()))
      << removed.out << removed.err;
  EXPECT_TRUE(contains(removed.out + removed.err, "Stopped the running server")) << removed.out << removed.err;
  EXPECT_FALSE(healthy());
  EXPECT_TRUE(eventually([&] { return processes_running(placed, true).empty(); }, seconds(20)));
  EXPECT_FALSE(fs::exists(autostart));
  EXPECT_FALSE(fs::exists(root / "data/applications/quarrytide.desktop"));
  EXPECT_FALSE(fs::exists(icon));
}

TEST_F(InstallTest, AServiceThatCannotListenEndsWithAFailure) {
  // What systemd restarts: a failed start as a service ends with status 1 (and leaves a system-log entry).
  auto served = [&] {
    const AnsweringServer taken(std::nullopt, static_cast<std::uint16_t>(port));
    return run_program(plain_user_command(reachable_executable(QUARRYTIDE_EXE, root / "programs"), {"serve"}),
                       options({{"NOTIFY_SOCKET", (root / "run/notify").string()}, {"INVOCATION_ID", "test"}}));
  }();
  EXPECT_EQ(served.exit_code, 1) << served.err;
  EXPECT_TRUE(contains(served.err, "cannot listen on " + listen)) << served.err;
}

TEST_F(InstallTest, UninstallRemovesTheEntriesAndDeletesOnlyItsOwnState) {
  const fs::path autostart = root / "config/autostart/quarrytide.desktop";
  write_text_file(autostart, "[Desktop Entry]\n");
  write_text_file(root / "state/admin-token", "0123");
  write_text_file(root / "state/runs/home/1.log", "log");
  run_program({"/bin/chown", "-R", "65534:65534", (root / "config").string(), (root / "state").string()});
  auto removed = run_as_user(scratch, {"uninstall"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_TRUE(contains(removed.out + removed.err, "Removed the login service in " + autostart.string()))
      << removed.out << removed.err;
  EXPECT_FALSE(contains(removed.out + removed.err, "Stopped")) << "no server ran";
  EXPECT_FALSE(fs::exists(autostart));
  auto again = run_as_user(scratch, {"uninstall"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(contains(again.out + again.err, "No service to remove")) << again.out << again.err;

  // The state folder set to the home folder: refused, and the home stays whole.
  write_text_file(root / "home/notes.txt", "mine");
  run_program({"/bin/chown", "-R", "65534:65534", (root / "home").string()});
  auto refused = run_as_user(scratch, {"uninstall", "--delete"}, {{"QUARRYTIDE_STATE_DIR", (root / "home").string()}});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(contains(refused.err, (root / "home").string() + " holds ")) << refused.err;
  EXPECT_EQ(read_text_file(root / "home/notes.txt"), "mine");

  // The user's own state folder goes, in a folder of theirs.
  const fs::path state = root / "home/.local/state/quarrytide/state";
  fs::create_directories(state.parent_path());
  fs::rename(root / "state", state);
  run_program({"/bin/chown", "-R", "65534:65534", (root / "home").string()});
  auto deleted = run_as_user(scratch, {"uninstall", "--delete"}, {{"QUARRYTIDE_STATE_DIR", state.string()}});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_TRUE(contains(deleted.out + deleted.err, "Deleted " + state.string())) << deleted.out << deleted.err;
  EXPECT_FALSE(fs::exists(state));
}

TEST_F(InstallTest, AUserWithoutADesktopGetsAUserUnitStartedByTheirManager) {
  // The user's manager, as far as the installer looks: its private socket.
  fs::create_directories(root / "run/systemd");
  const int manager = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (root / "run/systemd/private").c_str());
  ASSERT_EQ(::bind(manager, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(manager);
  write_text_file(root / "config/rustic/home.toml", "[repository]\nrepository = \"/nowhere\"\npassword = \"x\"\n");
  // Automatic updates: the first of two assignments is the one read, and the one set.
  const fs::path settings = root / "config/quarrytide/quarrytide.env";
  write_text_file(settings, "QUARRYTIDE_AUTO_UPDATE=false\nQUARRYTIDE_AUTO_UPDATE=false\n");
  fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
  const auto key = run_program({"/bin/sh", "-c", "openssl genpkey -algorithm ed25519 | openssl pkey -pubout"});
  ASSERT_EQ(key.exit_code, 0) << key.err;
  write_text_file(root / "config/keys.pem", key.out);
  run_program({"/bin/chown", "-R", "65534:65534", (root / "config").string(), (root / "run").string()});
  auto installed = run_as_user(scratch, {"install", "--auto-update"},
                               {{"DISPLAY", std::nullopt},
                                {"QUARRYTIDE_RELEASE_URL", "https://releases.invalid"},
                                {"QUARRYTIDE_RELEASE_KEYS", "../config/keys.pem"}});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_TRUE(contains(installed.out + installed.err, "Turned on automatic updates in " + settings.string()))
      << installed.out << installed.err;
  // The server reads the settings file, not the installing shell: the release source goes there too.
  const std::string set = read_text_file(settings);
  EXPECT_EQ(set, "QUARRYTIDE_AUTO_UPDATE=true\n#QUARRYTIDE_AUTO_UPDATE=false\n"
                 "QUARRYTIDE_RELEASE_URL=https://releases.invalid\nQUARRYTIDE_RELEASE_KEYS=" +
                     (root / "config/keys.pem").string() + "\n");
  const fs::path unit = root / "config/systemd/user/quarrytide.service";
  EXPECT_TRUE(contains(installed.out + installed.err, "Created the login service in " + unit.string()));
  EXPECT_TRUE(contains(read_text_file(unit), "\nExecStart=" + placed.string() + " serve\n"));
  EXPECT_EQ(calls(), "--user daemon-reload\n--user enable --now quarrytide.service\n");
  EXPECT_EQ(read_text_file(root / "record/opened.txt"), "") << "a profile exists: no browser";

  // Without a manager (an SSH login) the unit cannot start: the error says how to get one, and
  // names the copy it made.
  fs::remove(root / "run/systemd/private");
  fs::remove(placed);
  auto refused = run_as_user(scratch, {"install"}, {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(contains(refused.err, "error: no systemd user manager runs for this user to start " + placed.string() +
                                        ": keep one running with `loginctl enable-linger`, or log in to a desktop, then "
                                        "run `" + placed.string() + " install` again\n"))
      << refused.err;
  EXPECT_TRUE(contains(refused.out + refused.err, "Copied quarrytide " + std::string(program_version) + " to " +
                                                      placed.string()));
  EXPECT_TRUE(fs::exists(placed));
}

TEST_F(InstallTest, RootGetsTheBootServiceFromACopyNoOtherUserCanReplace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for its mount namespace";
  // A folder anyone may write, on PATH: root never runs a program from there.
  const fs::path open = root / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  fs::copy_file(QUARRYTIDE_EXE, open / "quarrytide");
  fs::copy_file(RUSTIC_STANDIN_EXE, open / "rustic");
  const std::string token = "0123456789abcdef0123456789abcdef";
  auto installed = run_as_root(open / "quarrytide", {"install"},
                               {{"PATH", open.string() + ":/usr/bin:/bin"},
                                {"QUARRYTIDE_RUSTIC_BIN", (open / "rustic").string()},
                                {"QUARRYTIDE_ADMIN_TOKEN", token}});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const std::string output = installed.out + installed.err;
  EXPECT_TRUE(contains(output, "Created the boot service in /etc/systemd/system/quarrytide.service")) << output;
  EXPECT_TRUE(contains(output, "Copied quarrytide " + std::string(program_version) + " to /usr/local/bin/quarrytide")) << output;
  const fs::path copy = root / "upper/usr/local/bin/quarrytide";
  struct stat status {};
  ASSERT_EQ(::stat(copy.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(status.st_gid, 0u);
  const std::string unit = read_text_file(root / "upper/etc/systemd/system/quarrytide.service");
  EXPECT_TRUE(contains(unit, "\nExecStart=/usr/local/bin/quarrytide serve\n")) << unit;
  EXPECT_TRUE(contains(unit, "\nEnvironment=\"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\"\n")) << unit;
  EXPECT_FALSE(contains(unit, "QUARRYTIDE_RUSTIC_BIN")) << "a rustic others could replace stays out";
  EXPECT_EQ(calls(), "daemon-reload\nenable quarrytide.service\nrestart quarrytide.service\n");
  for (const auto& entry : fs::recursive_directory_iterator(root / "upper")) {
    if (entry.is_regular_file() && entry.path() != copy) {
      EXPECT_FALSE(contains(read_text_file(entry.path()), token)) << entry.path();
    }
  }

  // Automatic updates: not without a release source, and never through a settings file others can change.
  const fs::path installed_copy = "/usr/local/bin/quarrytide";
  auto no_source = run_as_root(installed_copy, {"install", "--auto-update"}, {{"QUARRYTIDE_RELEASE_URL", std::nullopt}});
  EXPECT_EQ(no_source.exit_code, 1);
  EXPECT_TRUE(contains(no_source.err, "updates are off")) << no_source.err;
  const fs::path settings = root / "upper/etc/quarrytide/quarrytide.env";
  write_text_file(settings, "QUARRYTIDE_AUTO_UPDATE=false\n");
  fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
  auto open_settings = run_as_root(installed_copy, {"install", "--auto-update"}, {{"QUARRYTIDE_RELEASE_URL", "https://releases.invalid"}});
  EXPECT_EQ(open_settings.exit_code, 1);
  EXPECT_TRUE(contains(open_settings.err, "/etc/quarrytide/quarrytide.env")) << open_settings.err;
  fs::remove(settings);

  // A package's executable: automatic updates stay with the package manager.
  write_text_file(root / "upper/var/lib/dpkg/info/quarrytide-test.list", "/usr/local/bin/quarrytide\n");
  auto managed = run_as_root(installed_copy, {"install", "--auto-update"}, {{"QUARRYTIDE_RELEASE_URL", "https://releases.invalid"}});
  EXPECT_EQ(managed.exit_code, 0) << managed.err;
  EXPECT_TRUE(contains(managed.out + managed.err, "Auto-update stays off: the package manager updates quarrytide"))
      << managed.out << managed.err;
  fs::remove(root / "upper/var/lib/dpkg/info/quarrytide-test.list");

  fs::remove(root / "record/systemctl.txt");
  auto removed = run_as_root(installed_copy, {"uninstall"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_TRUE(contains(removed.out + removed.err, "Removed the service in /etc/systemd/system/quarrytide.service"));
  EXPECT_TRUE(contains(removed.out + removed.err, "Stopped the running server")) << removed.out << removed.err;
  EXPECT_FALSE(fs::exists(root / "upper/etc/systemd/system/quarrytide.service"));
  EXPECT_EQ(calls(), "disable --now quarrytide.service\ndaemon-reload\n");
}

}  // namespace
}  // namespace quarrytide
