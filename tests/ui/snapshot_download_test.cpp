// A download's body over the real transport with a child that is not rustic (`cat` of an endless
// stream), its file name and its start error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/i18n.hpp"
#include "server/server_context.hpp"
#include "support/process.hpp"
#include "support/raw_client.hpp"
#include "support/test_router.hpp"
#include "ui/snapshot_download.hpp"
#include "web/router.hpp"
#include "web/web_client.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

TEST(DownloadArchiveName, TakesTheLastNameAndKeepsTheHeaderSafe) {
  const struct {
    const char* path;
    bool folder;
    const char* name;
  } cases[] = {
      {"/C/Users/me/a b.txt", false, "a_b.txt"},
      {"/C/Users/me", true, "me.zip"},
      {"/C/Users/me/", true, "me.zip"},
      {"", true, "docs-1a2b3c4d.zip"},
      {"///", true, "docs-1a2b3c4d.zip"},
      {"/C/Jos\u00e9", true, "Jos_.zip"},
      {"/q\"uo\\te\r\nx", false, "q_uo_te__x"},
      {"/bad\xff\xfe", false, "bad__"},
      {"/\xf0\x9f\x93\x81 folder", true, "__folder.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_archive_name(c.path, "docs-1a2b3c4d", c.folder), c.name) << c.path;
}

TEST(SnapshotDownloadError, CarriesTheFaultWithItsCause) {
  const auto error = snapshot_download_error(Fault{Fault::CannotRunRustic{std::make_error_code(std::errc::permission_denied)}});
  const auto answer = web_error_response(error);
  EXPECT_EQ(answer.status, 500U);
  EXPECT_EQ(answer.body, "cannot run rustic: Permission denied\n");
  EXPECT_EQ(web_error_response(snapshot_download_error(Fault{Fault::NotPiped{}})).body, "rustic output was not piped\n");
}

// A web server whose login route answers with the body of an endless child's output.
struct DumpStreamTest : ::testing::Test {
  std::shared_ptr<ServerContext> server = std::make_shared<ServerContext>();
  std::atomic<int> child_pid{0};
  std::unique_ptr<WebServerRunner> runner;

  void SetUp() override {
    Handler endless = [this](WebRequest& request, Respond respond) {
      auto started = sys::ChildProcess::start(sys::ChildSpec{.program = "/bin/cat", .arguments = {"/dev/zero"},
                                                             .environment = {}, .folder = {}, .lower_priority = true});
      ASSERT_TRUE(started);
      child_pid = (*started)->pid();
      DumpChildGuard child(std::move(*started));
      sys::UniqueFd output = child.child().take_stdout();
      WebResponse answer;
      answer.streamed = std::make_shared<DumpBody>(DumpStream(std::move(child), std::move(output), server, *request.reactor));
      respond(std::move(answer));
    };
    runner = std::make_unique<WebServerRunner>(make_test_router({{RouteKind::Login, "GET", endless}}));
  }

  // The child's reads and writes so far.
  std::uint64_t child_io() const { return sys::process_io_bytes(child_pid).value_or(0); }
};

TEST_F(DumpStreamTest, AServerStoppingAlreadyGivesNoChunkAndEndsTheChild) {
  server->shutdown.set();
  RawClient client(runner->port());
  client.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string said = client.rest();
  const auto answer = take_answer(said, true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200U);
  EXPECT_EQ(said, "") << "no chunk, not even the last one";
  ASSERT_NE(child_pid.load(), 0);
  EXPECT_TRUE(eventually([&] { return processes_in_group(child_pid).empty(); }));
}

TEST_F(DumpStreamTest, AFullSocketLeavesThePipeUnreadUntilTheClientReadsAgain) {
  RawClient client(runner->port());
  client.send("GET /login HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(client.read_through("\r\n\r\n"));
  // The client reads nothing more: once the socket is full, the server reads no more of the pipe
  // and the child stands still on the full pipe.
  std::uint64_t last = 0;
  const bool still = eventually(
      [&] {
        const std::uint64_t before = child_io();
        std::this_thread::sleep_for(300ms);
        last = child_io();
        return last != 0 && last == before;
      },
      20s);
  ASSERT_TRUE(still) << "the child kept writing: " << last;
  // Reading again lets it go on.
  client.received_within(200ms);
  EXPECT_TRUE(eventually([&] { return child_io() > last; }));
}

}  // namespace
}  // namespace quarrytide
