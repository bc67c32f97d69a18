// serve with automatic updates on, run as a plain user by a stripped copy of the real executable,
// against a release server on loopback that offers the program relinked a minor version up: a
// plain process hands over its stop socket and starts the new file with its own arguments, and
// the new one serves, holds the stop socket and removes the file it replaced; a service ends for
// its manager to restart it, and the old file stays until the next start is ready; a failed
// update is logged and serving goes on.
#include <signal.h>

#include <cstdlib>

#include "base/version.hpp"
#include "e2e/serve_fixture.hpp"
#include "update/release_download.hpp"
#include "update/release_fixture.hpp"
#include "update/self_update.hpp"

namespace quarrytide {
namespace {

// The next release's zip: the program relinked a minor version up.
const std::string& next_release_zip() { return testing::stripped_executable_zip(QUARRYTIDE_NEXT_EXE); }

class ServeUpdateTest : public ServeTest {
 protected:
  void SetUp() override {
    ServeTest::SetUp();
    // The plain user trusts the test authority as this process does.
    const fs::path authority = corvanta::testing::trusted_certificates().ca();
    fs::permissions(authority.parent_path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(authority, fs::perms::others_read, fs::perm_options::add);
    program = (root / "bin/quarrytide").string();
    ASSERT_EQ(run_program({"/usr/bin/strip", "-o", program, QUARRYTIDE_EXE}).exit_code, 0);
    write_text_file(root / "home/release-keys.pem", key.public_pem());
    hand_over();
  }

  // The server that the new file runs is no child of this test: it goes before the test's
  // programs, whose output it still holds.
  ~ServeUpdateTest() override {
    for (const int pid : processes_running(program)) ::kill(pid, SIGKILL);
    eventually([&] { return processes_running(program).empty(); }, seconds(10));
  }

  std::map<std::string, std::optional<std::string>> updating(std::map<std::string, std::optional<std::string>> more = {}) {
    more.emplace("QUARRYTIDE_AUTO_UPDATE", "true");
    more.emplace("QUARRYTIDE_RELEASE_URL", releases.url());
    more.emplace("QUARRYTIDE_RELEASE_KEYS", (root / "home/release-keys.pem").string());
    return more;
  }

  std::string version_of_program() const { return run_program({program, "--version"}).out; }

  const std::string current = std::string(program_version);
  const std::string next = QUARRYTIDE_NEXT_VERSION;
  testing::ReleaseServer releases;
  testing::SigningKey key;
  std::unique_ptr<RunningProgram> started;
};

TEST_F(ServeUpdateTest, APlainProcessRestartsAsTheNewReleaseWhichHoldsTheStopSocketAndRemovesTheOldFile) {
  testing::publish_release(releases, key, next, next_release_zip());
  // strace holds the old process 3 s wherever it removes its stop socket: were that after the new
  // process started, the new one would find the socket still held and run without it.
  const std::string stop_socket = (root / "run/quarrytide-stop").string();
  auto arguments = as_plain_user({"serve", "--open"});
  arguments.insert(arguments.begin(), {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-P", stop_socket, "-e",
                                       "trace=unlink,unlinkat", "-e", "inject=unlink,unlinkat:delay_enter=3s"});
  // LeakSanitizer cannot work under a tracer: a sanitized build leaves leaks unchecked here.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string no_leak_check = sanitizer ? std::string(sanitizer) + ":detect_leaks=0" : "detect_leaks=0";
  started = std::make_unique<RunningProgram>(arguments, options(updating({{"ASAN_OPTIONS", no_leak_check}})));
  EXPECT_EQ(started->wait_for_exit(seconds(60)), 0) << started->err();
  ASSERT_TRUE(printed(*started, "Web UI on http://" + listen + "/, opened in the browser", seconds(60)))
      << started->out() << started->err();
  const std::string said = started->out() + started->err();
  EXPECT_NE(said.find("updated from " + current + " to " + next), std::string::npos) << said;
  EXPECT_NE(said.find(next + " is up to date"), std::string::npos) << "the new process checked again: " << said;

  const std::vector<int> restarted = processes_running(program);
  ASSERT_EQ(restarted.size(), 1u);
  using namespace std::string_literals;
  EXPECT_EQ(read_text_file("/proc/" + std::to_string(restarted[0]) + "/cmdline"), program + "\0serve\0--open\0"s);
  EXPECT_EQ(version_of_program(), "quarrytide " + next + "\n");
  EXPECT_EQ(curl("/health").status, 200u);
  EXPECT_TRUE(eventually([&] { return !fs::exists(old_executable_path(program)); })) << "the old file goes";

  // The old process let go of its stop socket before it started the new one, which took it over:
  // a datagram stops the new server.
  ASSERT_EQ(send_datagram(stop_socket, "stop"), "");
  EXPECT_TRUE(eventually([&] { return processes_running(program).empty(); }, seconds(20)));
  EXPECT_FALSE(fs::exists(stop_socket));
}

TEST_F(ServeUpdateTest, AServiceEndsForItsManagerAndTheOldFileStaysUntilTheNextStartIsReady) {
  testing::publish_release(releases, key, next, next_release_zip());
  DatagramSink manager(root / "run/notify");
  const auto as_service = updating({{"NOTIFY_SOCKET", (root / "run/notify").string()}});
  started = start({"serve"}, as_service);
  EXPECT_EQ(started->wait_for_exit(seconds(60)), 1) << started->err();
  EXPECT_NE(started->err().find("restarting into the updated quarrytide"), std::string::npos) << started->err();
  EXPECT_TRUE(processes_running(program).empty()) << "the service manager starts the new file";
  EXPECT_FALSE(manager.got("READY=1"));
  EXPECT_EQ(version_of_program(), "quarrytide " + next + "\n");
  EXPECT_TRUE(fs::exists(old_executable_path(program)));

  // The manager's restart.
  auto restarted = start({"serve"}, as_service);
  ASSERT_TRUE(eventually([&] { return manager.got("READY=1"); }, seconds(60))) << restarted->err();
  EXPECT_TRUE(eventually([&] { return !fs::exists(old_executable_path(program)); }));
  EXPECT_EQ(curl("/health").status, 200u);
  restarted->signal(SIGTERM);
  EXPECT_EQ(restarted->wait_for_exit(seconds(20)), 0) << restarted->err();
}

TEST_F(ServeUpdateTest, AFailedUpdateIsLoggedAndServingGoesOn) {
  testing::publish_release(releases, key, next, next_release_zip());
  releases.serve("/q.zip", "not the published archive");
  const std::string before = read_text_file(program);
  started = start({"serve"}, updating());
  ASSERT_TRUE(printed(*started, serving_line(), seconds(60))) << started->out() << started->err();
  const std::string said = started->out() + started->err();
  EXPECT_NE(said.find("ot updated: " + releases.url("/q.zip") + " does not match its checksum"), std::string::npos)
      << said;
  EXPECT_EQ(curl("/health").status, 200u);
  EXPECT_TRUE(read_text_file(program) == before);
  EXPECT_FALSE(fs::exists(old_executable_path(program)));
  EXPECT_FALSE(fs::exists(partial_path(program)));
  started->signal(SIGTERM);
  EXPECT_EQ(started->wait_for_exit(seconds(20)), 0) << started->err();
}

}  // namespace
}  // namespace quarrytide
