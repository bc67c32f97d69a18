// Downloads from a served repository, taken with curl: the archives and files that `rustic dump`
// streams, the requests refused before any rustic runs, bodies cut when rustic fails or the
// server stops, and no rustic left behind by a client that goes away.
#include <sys/resource.h>
#include <sys/wait.h>

#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/serve_browse_fixture.hpp"
#include "support/archive_entries.hpp"

namespace quarrytide {
namespace {

using Entries = std::map<std::string, std::string>;

// What curl got for one download: its exit code, the answer's head and the body as saved.
struct Download {
  int exit_code = -1;
  WireAnswer head;
  std::string body;
};

struct ServeDownloadTest : ServeBrowseTest {
  const fs::path home = root / "src/home";
  std::string folder = home.string();
  std::string id;

  // The small tree with the awkward names, backed up once, and the server with its snapshot.
  void small_tree(std::map<std::string, std::optional<std::string>> more = {},
                  std::vector<std::string> arguments = {"serve"}) {
    write_home_profile();
    for (const char* name : {"a b\"c.txt", "q\"uote", "line\nfeed", "back\\slash", "<b>"}) {
      write_text_file(home / name, std::string("one ") + name);
    }
    write_text_file(home / "z/inner.txt", "inner");
    write_text_file(home / "z/deeper/last.txt", "last");
    backup();
    serve(std::move(more), std::move(arguments));
    const auto ids = snapshot_ids(1);
    ASSERT_EQ(ids.size(), 1U);
    id = ids[0];
  }

  std::string link(const std::string& query = "") const {
    return "/collections/home/repos/home/snapshots/" + id + "/download" + query;
  }

  // curl as a browser downloads: the body saved to a file, the head kept apart.
  Download download(const std::string& target, std::vector<std::string> more = {}) const {
    const int n = downloads++;
    const fs::path body = body_file(n);
    const fs::path head = root / fmt::format("run/head-{}", n);
    std::vector<std::string> command = {"/usr/bin/curl", "-s",         "--path-as-is", "--max-time", "20",
                                        "--cookie",      *session,      "-D",           head.string(), "-o",
                                        body.string()};
    command.insert(command.end(), more.begin(), more.end());
    command.push_back("http://" + listen + target);
    Download got;
    got.exit_code = run_program(command).exit_code;
    std::string said = read_text_file(head);
    got.head = take_answer(said, true).value_or(WireAnswer{});
    got.body = read_text_file(body);
    return got;
  }

  // The tree below the source folder as the zip of the whole snapshot names it: the snapshot's
  // path without its leading "/", each folder as "<name>/" with no content.
  Entries tree_entries(const fs::path& top, const std::string& prefix) const {
    Entries entries;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      const std::string name = prefix + fs::relative(entry.path(), top).string();
      entries[entry.is_directory() ? name + "/" : name] = entry.is_directory() ? "" : read_text_file(entry.path());
    }
    return entries;
  }

  // Where the body of this test's download number `n` (from 0) is saved, as it arrives.
  fs::path body_file(int n) const { return root / fmt::format("run/body-{}", n); }
  mutable std::atomic<int> downloads{0};

  std::size_t dumps() const { return logged_calls("dump").size(); }

  // Whether the dump of a call log line has left no process behind: its own and its group's.
  static bool gone(const std::string& line) {
    static const std::regex numbers(R"re("pid":(\d+),"ppid":\d+,"pgid":(\d+))re");
    std::smatch match;
    if (!std::regex_search(line, match, numbers)) return false;
    const int pid = std::stoi(match[1].str());
    const std::string stat = read_text_file(fs::path("/proc") / std::to_string(pid) / "stat");
    const bool running = !stat.empty() && stat.find(") Z ") == std::string::npos;
    return !running && processes_in_group(std::stoi(match[2].str())).empty();
  }

  std::size_t open_descriptors() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(server->pid()) / "fd")) {
      ++count;
    }
    return count;
  }
};

// The call log's argv of a line, from "dump" on.
std::string dump_tail(const std::string& line) {
  const auto at = line.find("\"dump\"");
  const auto end = line.find(']', at);
  return at == std::string::npos ? "" : line.substr(at, end - at);
}

TEST_F(ServeDownloadTest, ASnapshotAFolderAndAFileComeAsTheirArchivesAndBytes) {
  small_tree();

  // The whole snapshot, as the repository page links it.
  const Download whole = download(link());
  ASSERT_EQ(whole.exit_code, 0);
  EXPECT_EQ(whole.head.status, 200U);
  EXPECT_EQ(whole.head.header("content-type"), "application/zip");
  EXPECT_EQ(whole.head.header("content-disposition"), "attachment; filename=\"home-" + id.substr(0, 8) + ".zip\"");
  bool complete = false;
  Entries read = archive_entries(whole.body, &complete);
  EXPECT_TRUE(complete);
  // The zip holds the folders above the source too; below it, exactly the tree.
  Entries below;
  const std::string top = folder.substr(1) + "/";
  for (const auto& [name, content] : read) {
    if (name.starts_with(top) && name != top) below[name] = content;
  }
  EXPECT_EQ(below, tree_entries(home, top));
  ASSERT_EQ(dumps(), 1U);
  EXPECT_EQ(dump_tail(logged_calls("dump")[0]), "\"dump\",\"--archive\",\"zip\",\"--\",\"" + id + "\"");

  // A file under its own name, its characters that cannot stand in the header replaced.
  const Download file = download(link("?path=" + folder + "/a%20b%22c.txt"));
  ASSERT_EQ(file.exit_code, 0);
  EXPECT_EQ(file.head.header("content-type"), "application/octet-stream");
  EXPECT_EQ(file.head.header("content-disposition"), "attachment; filename=\"a_b_c.txt\"");
  EXPECT_EQ(file.body, "one a b\"c.txt");
  EXPECT_EQ(dump_tail(logged_calls("dump").back()),
            "\"dump\",\"--archive\",\"content\",\"--\",\"" + id + ":" + folder + "/a b\\\"c.txt\"");

  // A folder as a zip of its own entries.
  const Download inner = download(link("?path=" + folder + "/z&dir=true"));
  ASSERT_EQ(inner.exit_code, 0);
  EXPECT_EQ(inner.head.header("content-disposition"), "attachment; filename=\"z.zip\"");
  EXPECT_EQ(archive_entries(inner.body), (Entries{{"deeper/", ""}, {"deeper/last.txt", "last"}, {"inner.txt", "inner"}}));

  // A name with a line feed comes whole; its header holds "_" for it.
  const Download fed = download(link("?path=" + folder + "/line%0Afeed"));
  ASSERT_EQ(fed.exit_code, 0);
  EXPECT_EQ(fed.head.header("content-disposition"), "attachment; filename=\"line_feed\"");
  EXPECT_EQ(fed.body, "one line\nfeed");
  stop();
}

TEST_F(ServeDownloadTest, RequestsThatCanNameNothingAreRefusedBeforeRusticRuns) {
  write_text_file(root / "src/work/w.txt", "w");
  write_text_file(root / "config/rustic/work.toml", "[repository]\nrepository = \"" + (root / "repos/work").string() +
                                                        "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                                                        (root / "src/work").string() + "\"]\n");
  small_tree();
  const std::size_t before = dumps();
  const struct {
    std::string target;
    unsigned status;
  } cases[] = {
      {"/collections/home/repos/home/snapshots/-Pother/download", 404},
      {"/collections/home/repos/home/snapshots/abc/download", 404},
      {link("?path=../x"), 400},
      {link("?path=a/./b"), 400},
      {link("?path=%00"), 400},
      {link("?path=/a/.."), 400},
      {"/collections/home/repos/work/snapshots/" + id + "/download", 404},
      {"/collections/nope/repos/home/snapshots/" + id + "/download", 404},
      {link("?dir=yes"), 400},
      {link("?path=a&path=b"), 400},
  };
  for (const auto& c : cases) {
    const WireAnswer answer = get(c.target);
    EXPECT_EQ(answer.status, c.status) << c.target << "\n" << answer.body;
  }
  EXPECT_EQ(get(cases[0].target).body, "snapshot not found\n");
  EXPECT_EQ(get(cases[6].target).body, "repository not found\n");
  const WireAnswer anonymous = curl(link());
  EXPECT_NE(anonymous.status, 200U);
  EXPECT_EQ(anonymous.header("content-disposition"), std::nullopt);
  EXPECT_EQ(dumps(), before);
  stop();
}

TEST_F(ServeDownloadTest, AFailingDumpCutsTheBodyAndARusticThatCannotStartIsA500) {
  // A copy of rustic that the test can take away once the server has found it.
  const fs::path copy = root / "bin/rustic";
  fs::copy_file(RUSTIC_STANDIN_EXE, copy);
  hand_over();
  small_tree({{"QUARRYTIDE_RUSTIC_BIN", copy.string()}, {"RUSTIC_STANDIN_EXIT_DUMP", "1"}});
  const Download cut = download(link());
  EXPECT_EQ(cut.exit_code, 18) << "curl must see the body end before its end";
  EXPECT_EQ(cut.head.status, 200U);

  fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const WireAnswer refused = get(link());
  EXPECT_EQ(refused.status, 500U);
  EXPECT_EQ(refused.body, "cannot run rustic: Permission denied\n");
  stop();
}

TEST_F(ServeDownloadTest, AClientThatLeavesOrAStoppingServerLeavesNoRusticBehind) {
  // Bytes that no zip makes smaller: the slowed dump of the snapshot takes half a minute.
  std::string noise(1024 * 1024, '\0');
  std::uint64_t state = 88172645463325252ULL;
  for (char& byte : noise) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state);
  }
  write_text_file(home / "noise.bin", noise);
  small_tree({{"RUSTIC_STANDIN_SLOW_DUMP", "4096/100ms"}});

  // The client gives up after five seconds, long after its rustic started even on a busy machine
  // and long before the slowed dump ends: its rustic goes with it.
  const Download left = download(link(), {"--max-time", "5"});
  EXPECT_EQ(left.exit_code, 28);
  ASSERT_EQ(dumps(), 1U);
  EXPECT_TRUE(eventually([&] { return gone(logged_calls("dump")[0]); }, seconds(5)));

  // The server stops in the middle of a download: at once, cutting the body.
  const fs::path arriving = body_file(downloads);
  auto during = std::async(std::launch::async, [&] { return download(link()); });
  // Stopped once the body has begun to arrive.
  ASSERT_TRUE(eventually([&] {
    std::error_code no_file;
    return fs::file_size(arriving, no_file) > 0 && !no_file;
  }, seconds(20)));
  const auto asked = std::chrono::steady_clock::now();
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, seconds(5)) << "the stop waited for the download";
  const Download stopped = during.get();
  EXPECT_EQ(stopped.exit_code, 18);
  EXPECT_FALSE(stopped.body.empty());
  EXPECT_TRUE(eventually([&] { return gone(logged_calls("dump")[1]); }, seconds(5)));
}

TEST_F(ServeDownloadTest, EveryErrorLineReachesTheLogAndNoLineStopsTheDownload) {
  std::string errors = "before \xff\xfe bytes\n";
  for (int i = 0; i < 16 * 1024; ++i) errors += fmt::format("noise line {:05} {}\n", i, std::string(45, '.'));
  write_text_file(root / "run/errors.txt", errors);
  hand_over();
  small_tree({{"RUSTIC_STANDIN_STDERR_DUMP", "@" + (root / "run/errors.txt").string()}}, {"serve", "--verbose"});
  const Download whole = download(link());
  ASSERT_EQ(whole.exit_code, 0);
  bool complete = false;
  archive_entries(whole.body, &complete);
  EXPECT_TRUE(complete);
  ASSERT_TRUE(eventually([&] { return server->err().find("[home] noise line 16383") != std::string::npos; }, seconds(10)));
  const std::string logged = server->err();
  EXPECT_NE(logged.find("[home] before \uFFFD\uFFFD bytes\n"), std::string::npos);
  std::size_t lines = 0;
  for (auto at = logged.find("[home] noise line "); at != std::string::npos; at = logged.find("[home] noise line ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 16U * 1024);
  stop();
}

TEST_F(ServeDownloadTest, FiftyDownloadsAtOnceAllCompleteAndGiveBackTheirDescriptors) {
  small_tree();
  const std::size_t open_before = open_descriptors();
  const Download first = download(link());
  ASSERT_EQ(first.exit_code, 0);
  ASSERT_TRUE(eventually([&] { return open_descriptors() == open_before; }, seconds(10)))
      << "one download kept " << open_descriptors() - open_before << " descriptors";
  std::vector<std::future<Download>> all;
  for (int i = 0; i < 50; ++i) all.push_back(std::async(std::launch::async, [&] { return download(link()); }));
  for (auto& one : all) {
    const Download got = one.get();
    EXPECT_EQ(got.exit_code, 0);
    EXPECT_EQ(got.body, first.body);
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors() == open_before; }, seconds(10)))
      << open_descriptors() << " open, " << open_before << " before";
  stop();
}

}  // namespace
}  // namespace quarrytide
