// The setup form's measurements: folder sizes walked without following links and stopped when
// nobody waits for them any more, and the free space of a destination with its checks.
#include "ui/setup_measure.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "profiles/configuration.hpp"
#include "server/server_context.hpp"
#include "support/catalog_language.hpp"
#include "support/fake_platform.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_router.hpp"
#include "ui/html_text.hpp"
#include "ui/page_checks.hpp"
#include "web/in_process_exchange.hpp"
#include "web/router.hpp"
#include "web/web_client.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes size bytes of 'x', so the walk's byte counts are exact.
void write_bytes(const fs::path& path, std::size_t size) { std::ofstream(path) << std::string(size, 'x'); }

struct SetupMeasureTest : testing::Test {
  // Home is a folder inside the temporary folder, and the configuration uses the fake platform.
  SetupMeasureTest() {
    platform.home = folder.path() / "home";
    fs::create_directories(*platform.home);
    configuration.services->platform = &platform;
    // The no-op deleter lets the server share the fixture's configuration without owning it, so
    // the server must not outlive the fixture.
    server->configuration = std::shared_ptr<const Configuration>(&configuration, [](const Configuration*) {});
  }

  // Routes one GET through a test router with a pass-through admin guard and checks every answer
  // is a 200 HTML fragment that parses, so each case compares only the body.
  WebResponse ask(RouteKind kind, const std::string& query, const char* language = "en") {
    const auto router = make_test_router({{kind, "GET", kind == RouteKind::SetupSize ? folder_size_handler()
                                                                                : free_space_handler(server)}},
                                    {.admin_guard = pass_through});
    const std::string path = kind == RouteKind::SetupSize ? "/setup/size" : "/setup/free";
    // accept-language picks the language of the answer, as the Italian free-space case shows.
    const auto answer = exchange_in_process(*router, "GET", path + "?" + query, {{"accept-language", language}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.headers.get("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(html5_fragment_parse_error(answer.body), "") << answer.body;
    return answer;
  }

  InLanguage english{"en"};
  TemporaryFolder folder;
  FakePlatform platform;
  Configuration configuration;
  std::shared_ptr<ServerContext> server = std::make_shared<ServerContext>();
};

TEST_F(SetupMeasureTest, SizesCountFilesAndBytesWithoutFollowingLinks) {
  const fs::path root = folder.path();
  fs::create_directories(root / "empty");
  fs::create_directories(root / "one/sub");
  write_bytes(root / "one/sub/file", 1536);
  fs::create_directories(root / "big");
  for (int i = 0; i < 20; ++i) write_bytes(root / "big" / std::to_string(i), 4096);
  // Following these links would add 20 * 4096 bytes; the expected 1536 for one shows the walk does
  // not.
  fs::create_directory_symlink(root / "big", root / "one/to-big");
  fs::create_symlink(root / "big/0", root / "one/to-file");
  write_bytes(root / "plain-file", 10);

  const struct {
    std::string path;
    std::string span;
  } cases[] = {
      {(root / "empty").string(), R"(<span data-bytes="0">0 B in 0 files</span>)"},
      {(root / "one").string(), R"(<span data-bytes="1536">1.5 KiB in 1 files</span>)"},
      {"\"" + (root / "one").string() + "\"", R"(<span data-bytes="1536">1.5 KiB in 1 files</span>)"},
      {(root / "absent").string(), R"(<span class="warning-text" data-missing>folder or disk not found</span>)"},
      {(root / "plain-file").string(), R"(<span class="warning-text" data-missing>folder or disk not found</span>)"},
      {"", "<span></span>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The path travels in source.3; quoting it gives the same size, a plain file counts as not
    // found, and 1536 bytes reads as 1.5 KiB.
    EXPECT_EQ(ask(RouteKind::SetupSize, "source.3=" + query_encoded(c.path)).body, c.span);
  }
  EXPECT_EQ(ask(RouteKind::SetupSize, "").body, "<span></span>");  // no parameter: the empty path
}

TEST_F(SetupMeasureTest, HelpersOnAnotherThreadShareTheWalkWhenTheyStart) {
  const fs::path root = folder.path();
  for (int i = 0; i < 12; ++i) {
    fs::create_directories(root / std::to_string(i) / "inner");
    write_bytes(root / std::to_string(i) / "inner" / "file", 100);
  }
  // Whether the walk found the twelve files of 100 bytes.
  const auto same = [&](const StartHelper& start) {
    StopFlag stop;
    // Walks root with the system reader, the stop unset, 4 as that argument and the given way of
    // starting helpers.
    const auto measured = measure_folder_size(root.string(), stop, system_folder_reader(), 4, start);
    const auto* bytes = measured ? std::get_if<MeasuredBytes>(&*measured) : nullptr;
    // Twelve files of 100 bytes make 1200 bytes.
    return bytes != nullptr && bytes->size == 1200 && bytes->files == 12;
  };

  // Helpers that run at once, helpers that never run, and helpers that run only after the walk.
  std::vector<std::jthread> running;
  // Helpers start at once on their own threads; clearing the jthreads joins them before the next
  // walk.
  EXPECT_TRUE(same([&](std::function<void()> helper) { running.emplace_back(std::move(helper)); }));
  running.clear();
  // Helpers that are dropped: the walk has to finish without them.
  EXPECT_TRUE(same([](std::function<void()>) {}));
  std::vector<std::function<void()>> late;
  EXPECT_TRUE(same([&](std::function<void()> helper) { late.push_back(std::move(helper)); }));
  // That walk asked for three helpers.
  EXPECT_EQ(late.size(), 3u);
  for (auto& helper : late) helper();  // the walk is over: they leave it alone
}

TEST_F(SetupMeasureTest, AStoppedWalkGivesNothing) {
  fs::create_directories(folder.path() / "a");
  StopFlag stop;
  // Set before the walk starts, so the walk gives no value.
  stop.set();
  EXPECT_FALSE(measure_folder_size(folder.path().string(), stop).has_value());
  EXPECT_EQ(render_size_span(std::nullopt), "<span></span>");
}

// A walk of an endless tree ends once its request's connection closes.
TEST(SetupMeasure, ASizeRequestWhoseClientLeavesStopsItsWalk) {
  TemporaryFolder folder;
  std::atomic<int> reads = 0;
  // Each read sleeps 2 ms and returns a folder and a file, so the tree never ends and only a stop
  // can end the walk.
  FolderReader endless = [&](const fs::path&) -> std::optional<std::vector<DiskEntry>> {
    ++reads;
    std::this_thread::sleep_for(2ms);
    return std::vector<DiskEntry>{{.name = "deeper", .kind = DiskEntry::Kind::Folder},
                                    {.name = "file", .kind = DiskEntry::Kind::File, .size = 1}};
  };
  WebServerRunner runner(make_test_router({{RouteKind::SetupSize, "GET", folder_size_handler(endless)}},
                                     {.admin_guard = pass_through}));
  {
    // The client closes at the end of this block, once more than five reads show the walk is
    // going.
    RawClient client(runner.port());
    ASSERT_TRUE(client.send("GET /setup/size?source.0=" + query_encoded(folder.path().string()) +
                            " HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return reads.load() > 5; }));
  }
  // The walk counts as stopped when no read happens over 50 ms.
  const auto settled = [&] {
    const int before = reads.load();
    std::this_thread::sleep_for(50ms);
    return reads.load() == before;
  };
  EXPECT_TRUE(eventually(settled));
}

TEST_F(SetupMeasureTest, FreeSpaceChecksTheDestinationAgainstTheFolders) {
  const fs::path root = folder.path();
  fs::create_directories(root / "src/inner");
  fs::create_directories(root / "full");
  write_bytes(root / "full/file", 1);
  fs::create_directories(root / "repo");
  write_bytes(root / "repo/config", 1);
  write_bytes(root / "repo/other", 1);
  // Each destination is checked together with this source folder, so a destination inside or above
  // it is refused.
  const std::string source = "&source.0=" + query_encoded((root / "src").string());
  const auto free_span = [&](const std::string& destination, const char* language = "en") {
    return ask(RouteKind::SetupFree, "primary.local.repository=" + query_encoded(destination) + source, language).body;
  };
  const std::string missing = "<span class=\"warning-text\" data-missing>folder or disk not found</span>\n";

  // A usable destination gives its free bytes and a hidden warning for when it holds less than the
  // folders to back up.
  const std::regex room(R"re(^<span data-bytes="[0-9]+">[0-9.]+ [KMGTPE]?i?B free</span>
<span class="warning-text" data-short hidden>less than the folders to back up</span>$)re");
  // A new path, a local: prefix, a quoted path and a path under ~ are all expected to report free
  // space.
  for (const std::string& destination :
       {(root / "new/backup").string(), "local:" + (root / "repo").string(), "\"" + (root / "new").string() + "\"",
        std::string("~/backup")}) {
    SCOPED_TRACE(destination);
    EXPECT_TRUE(std::regex_match(free_span(destination), room)) << free_span(destination);
  }
  EXPECT_TRUE(has(free_span((root / "new").string(), "it"), " liberi</span>"));
  // Destinations under roots that do not exist are reported as not found.
  EXPECT_EQ(free_span("/media/nobody-quarrytide/usb/backup"), missing);
  EXPECT_EQ(free_span("/quarrytide-absent/backup"), missing);
  // A destination inside the source and one above it are both refused.
  EXPECT_EQ(free_span((root / "src/inner").string()),
            "<span class=\"warning-text\">the repository must be in a folder separate from the source</span>\n");
  EXPECT_EQ(free_span(root.string()),
            "<span class=\"warning-text\">the repository must be in a folder separate from the source</span>\n");
  // A folder holding other files is flagged, while root/repo, which holds a config file, passed
  // the room check above.
  EXPECT_TRUE(has(free_span((root / "full").string()),
                  "<span class=\"warning-text\">" + (root / "full").string() + " holds other files"));
  // Without a destination the answer is an empty span.
  EXPECT_EQ(ask(RouteKind::SetupFree, source.substr(1)).body, "<span></span>\n");  // no destination
}

}  // namespace
}  // namespace quarrytide
