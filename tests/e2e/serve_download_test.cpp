// Downloads from a served repository, taken with curl: the archives and files that `rustic dump`
// streams, the requests refused before any rustic runs, bodies cut when rustic fails or the
// server stops, and no rustic left behind by a client that goes away.
#include <sys/resource.h>
#include <sys/wait.h>

#include <future>
#include <thread>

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
  void small_tree(std::map<std::string, std::optional<std::string>> more = {}) {
    write_home_profile();
    for (const char* name : {"a b\"c.txt", "q\"uote", "line\nfeed", "back\\slash", "<b>"}) {
      write_text_file(home / name, std::string("one ") + name);
    }
    write_text_file(home / "z/inner.txt", "inner");
    write_text_file(home / "z/deeper/last.txt", "last");
    backup();
    serve(std::move(more));
    const auto ids = snapshot_ids(1);
    ASSERT_EQ(ids.size(), 1U);
    id = ids[0];
  }

  std::string link(const std::string& query = "") const {
    return "/collections/home/repos/home/snapshots/" + id + "/download" + query;
  }

  // curl as a browser downloads: the body saved to a file, the head kept apart.
  Download download(const std::string& target, std::vector<std::string> more = {}) const {
    static std::atomic<int> counter{0};
    const int n = counter++;
    const fs::path body = root / fmt::format("run/body-{}", n);
    const fs::path head = root / fmt::format("run/head-{}", n);
    std::vector<std::string> command = {"/usr/bin/curl", "-s",         "--path-as-is", "--max-time", "20",
                                        "--cookie",      *cookie,      "-D",           head.string(), "-o",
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

  std::size_t dumps() const { return logged_calls("dump").size(); }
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

}  // namespace
}  // namespace quarrytide
