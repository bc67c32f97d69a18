// The stand-in's repository: a backup read back through every way out, and the output shapes.
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "standin_fixture.hpp"
#include "support/archive_entries.hpp"

namespace standin_test {
namespace {

using Json = nlohmann::ordered_json;

// Adds a fixed source tree and a tar reader to StandinTest.
class RepositoryTest : public StandinTest {
 protected:
  // A small tree: a file, an empty file, a nested folder, a link and an awkward name.
  void make_tree() {
    write_text_file(src() / "a.txt", "alpha\n");
    write_text_file(src() / "empty", "");
    write_text_file(src() / "sub" / "deep" / "b.txt", "beta");
    // A relative link target, so the stored and restored link reads `a.txt`.
    fs::create_symlink("a.txt", src() / "link");
    // A name holding a double quote and a line feed, to check how each output escapes names.
    write_text_file(src() / "say \"hi\"\nthere", "quoted");
  }

  // Parses tar bytes into entry name and content, and expects the archive to end properly.
  std::map<std::string, std::string> tar_entries(const std::string& bytes) {
    bool complete = false;
    auto entries = quarrytide::archive_entries(bytes, &complete);
    EXPECT_TRUE(complete);
    return entries;
  }
};

// Init, a refused second init, a backup with progress, then each way of reading it back: listing,
// cat, ls, dump, restore, and a check that catches corrupted data.
TEST_F(RepositoryTest, BackupComesBackThroughEveryWayOut) {
  home_profile();
  make_tree();
  ok({"-P", "home", "init"});
  auto init_again = rustic({"-P", "home", "init"});
  EXPECT_EQ(init_again.exit_code, 1);
  EXPECT_EQ(lines_of(init_again.err).back(), "error: Config file already exists. Aborting.");

  // A repository that cannot be made is an error report, not a crash.
  write_text_file(root() / "a-file", "x");
  // The repository path lies below a regular file, so creating its folders fails and must end in
  // an error report with exit 1.
  profile("blocked", "[repository]\nrepository = \"" + (root() / "a-file" / "repo").string() + "\"\npassword = \"secret\"\n");
  auto blocked = rustic({"-P", "blocked", "init"});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_NE(blocked.err.find("\nerror: "), std::string::npos) << blocked.err;

  // The first progress line is a status before any bytes are done and the last is the summary; the
  // four new files are the regular files of make_tree, the link being counted apart.
  auto lines = lines_of(ok({"-P", "home", "--json-progress", "--progress-interval", "1s", "backup", "--json"}));
  ASSERT_GE(lines.size(), 3u);
  auto first = Json::parse(lines.front());
  EXPECT_EQ(first["message_type"], "status");
  EXPECT_EQ(first["bytes_done"], 0);
  auto summary = Json::parse(lines.back());
  EXPECT_EQ(summary["message_type"], "summary");
  EXPECT_EQ(summary["files_new"], 4);
  std::string id = summary["snapshot_id"];
  ASSERT_TRUE(fs::exists(repo() / "snapshots" / id));

  // Listings: pretty JSON without a final line feed; cat: the stored file, compact, plus a line feed.
  std::string listing = ok({"-P", "home", "snapshots", "--json"});
  auto groups = Json::parse(listing);
  // The listing must equal the parsed value dumped again with a two-space indent, which fixes both
  // its layout and the lack of a final line feed.
  EXPECT_EQ(listing, groups.dump(2));
  ASSERT_EQ(groups.size(), 1u);
  // One group, keyed by host, empty label and the single source path.
  EXPECT_EQ(groups[0]["group_key"], Json::parse(R"({"hostname":"testhost","label":"","paths":[")" + src().string() + "\"]}"));
  auto record = groups[0]["snapshots"][0];
  EXPECT_EQ(record["id"], id);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  // Field order matters: the record's stored order with `id` appended last.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "program_version", "tree", "paths", "hostname", "username", "uid",
                                            "gid", "tags", "summary", "id"}));
  // A six-character prefix is enough to name the snapshot.
  std::string cat = ok({"-P", "home", "cat", "snapshot", id.substr(0, 6)});
  EXPECT_EQ(cat, read_text_file(repo() / "snapshots" / id) + "\n");
  EXPECT_EQ(ok({"-P", "home", "cat", "config"}), read_text_file(repo() / "config") + "\n");

  // The source path without its leading `/`, as listings show it.
  std::string inside = src().relative_path().string();
  // `--json` gives the paths alone; type, size and time come from the long lines.
  auto paths = Json::parse(ok({"-P", "home", "ls", "--json", "--recursive", id}));
  EXPECT_NE(std::ranges::find(paths, Json(inside + "/say \"hi\"\nthere")), paths.end());
  std::map<std::string, std::string> by_path;
  for (const auto& line : lines_of(ok({"-P", "home", "ls", "--long", "--recursive", id}))) {
    const auto quote = line.find('"');
    ASSERT_NE(quote, std::string::npos) << line;
    // Keys each long line by its text from the first quote on, the quoted path and, for links, the
    // target.
    by_path[line.substr(quote)] = line;
  }
  EXPECT_TRUE(by_path["\"" + inside + "/a.txt\" "].starts_with("-rw")) << by_path["\"" + inside + "/a.txt\" "];
  // 6 is the byte size of `alpha` plus its line feed.
  EXPECT_NE(by_path["\"" + inside + "/a.txt\" "].find(" 6 "), std::string::npos);
  EXPECT_TRUE(by_path["\"" + inside + "/link\" -> a.txt"].starts_with("l")) << by_path.size();
  EXPECT_TRUE(by_path["\"" + inside + "/sub/deep\" "].starts_with("d"));
  // In long lines the quote and the line feed in the name are escaped, while the JSON list above
  // holds the raw name.
  EXPECT_TRUE(by_path.contains("\"" + inside + "/say \\\"hi\\\"\\nthere\" "));

  // `--` keeps the `id:path` argument from being read as an option; the archive reader gives a
  // link the content `-> target`.
  auto archive = tar_entries(ok({"-P", "home", "dump", "--archive", "tar", "--", id + ":" + src().string()}));
  EXPECT_EQ(archive["a.txt"], "alpha\n");
  EXPECT_EQ(archive["sub/deep/b.txt"], "beta");
  EXPECT_EQ(archive["link"], "-> a.txt");
  EXPECT_EQ(archive["say \"hi\"\nthere"], "quoted");
  EXPECT_EQ(ok({"-P", "home", "dump", "--archive", "content", id + ":" + inside + "/sub/deep/b.txt"}), "beta");

  fs::path out = root() / "restored";
  // The five files are `a.txt`, `empty`, `link`, `b.txt` and the quoted name; the three folders
  // are the destination, `sub` and `sub/deep`.
  EXPECT_EQ(ok({"-P", "home", "restore", "--verify-existing", id + ":" + src().string(), out.string()}),
            "Files:  5 to restore, 0 unchanged, 0 verified, 0 to modify, 0 additional\n"
            "Dirs:   3 to restore, 0 to modify, 0 additional\nrestore done.\n");
  EXPECT_EQ(read_text_file(out / "say \"hi\"\nthere"), "quoted");
  EXPECT_EQ(read_text_file(out / "sub" / "deep" / "b.txt"), "beta");
  EXPECT_EQ(fs::read_symlink(out / "link"), "a.txt");
  EXPECT_TRUE(fs::is_regular_file(out / "empty"));
  // Against the fresh restore every file verifies and every folder counts as one to modify, and
  // the dry run prints no `restore done.` line.
  EXPECT_EQ(ok({"-P", "home", "restore", "--dry-run", "--verify-existing", id + ":" + src().string(), out.string()}),
            "Files:  0 to restore, 0 unchanged, 5 verified, 0 to modify, 0 additional\n"
            "Dirs:   0 to restore, 3 to modify, 0 additional\n");

  ok({"-P", "home", "check", "--read-data"});
  // Takes the first data file found and overwrites it, so a read of all data names that id as not
  // matching.
  std::string data_id = fs::directory_iterator(repo() / "data")->path().filename().string();
  write_text_file(repo() / "data" / data_id, "rotten");
  auto check = rustic({"-P", "home", "check", "--read-data", "--read-data-subset", "all"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.err.find("[ERROR] data file " + data_id + " does not match its id\n"), std::string::npos);
  EXPECT_NE(check.err.find("related to `the repository`.\n\nMessage:\ncheck found errors!\n"), std::string::npos);
}

TEST_F(RepositoryTest, SecondBackupHasAParentAndDiffShowsTheChange) {
  home_profile();
  make_tree();
  std::string first = init_and_backup();
  write_text_file(src() / "a.txt", "changed\n");
  write_text_file(src() / "new.txt", "n");
  auto lines = lines_of(ok({"-P", "home", "--json-progress", "backup", "--json"}));
  // The link is not counted among files, so changing `a.txt` and adding `new.txt` leaves `empty`,
  // `b.txt` and the quoted name unmodified.
  auto summary = Json::parse(lines.back());
  EXPECT_EQ(summary["files_changed"], 1);
  EXPECT_EQ(summary["files_new"], 1);
  EXPECT_EQ(summary["files_unmodified"], 3);
  std::string second = summary["snapshot_id"];
  auto record = Json::parse(ok({"-P", "home", "cat", "snapshot", second}));
  // The second backup of the same source records the first as its parent.
  EXPECT_EQ(record["parent"], first);

  std::string inside = src().relative_path().string();
  // Both sides name the source folder, so the changed paths print relative to it.
  std::string diff = ok({"-P", "home", "diff", first + ":" + src().string(), second + ":" + src().string()});
  EXPECT_EQ(diff,
            "M    \"a.txt\"\n+    \"new.txt\"\n"
            "Files   : 3 =, 1 +, 0 -, 1 M, 0 U\nDirs    : 2 =, 0 +, 0 -, 0 M, 0 U\n"
            "Symlinks: 1 =, 0 +, 0 -, 0 M, 0 U\n\n");
  // Unchanged sources with skip-if-unchanged save no snapshot (a relative source keeps the busy
  // temporary folders out of the tree).
  write_text_file(root() / "work" / "docs" / "d", "d");
  // Backs up `docs` relative to the working folder and returns the last progress line.
  auto skip = [&] {
    return Json::parse(lines_of(ok({"-P", "home", "--json-progress", "backup", "--skip-if-unchanged", "docs"})).back());
  };
  // The first run is new and saves a snapshot; the second sees no change and saves none, leaving
  // three snapshot files in all.
  EXPECT_TRUE(skip().contains("snapshot_id"));
  EXPECT_FALSE(skip().contains("snapshot_id"));
  EXPECT_EQ(std::distance(fs::directory_iterator(repo() / "snapshots"), fs::directory_iterator()), 3);
}

TEST_F(RepositoryTest, DryRunRecordsFollowEachOther) {
  write_text_file(src() / "x" / "f", "f");
  write_text_file(src() / "y" / "g", "g");
  // Two backup entries in one profile; only the second has a label.
  profile("two", "[repository]\nrepository = \"" + repo().string() + "\"\npassword = \"pw\"\n[[backup.snapshots]]\n"
                 "sources = [\"" + (src() / "x").string() + "\"]\n[[backup.snapshots]]\nsources = [\"" +
                 (src() / "y").string() + "\"]\nlabel = \"why\"\n");
  ok({"-P", "two", "init"});
  std::string out = ok({"-P", "two", "backup", "--dry-run", "--json"});
  // The dry run prints the two records back to back with no separator, so they are split at `}{`.
  auto split = out.find("}{");
  ASSERT_NE(split, std::string::npos);
  auto first = Json::parse(out.substr(0, split + 1));
  auto second = Json::parse(out.substr(split + 1));
  EXPECT_EQ(first["paths"][0], (src() / "x").string());
  EXPECT_EQ(second["label"], "why");
  EXPECT_EQ(second["summary"]["files_new"], 1);
  // A dry run writes no snapshot file.
  EXPECT_TRUE(fs::is_empty(repo() / "snapshots"));
}

TEST_F(RepositoryTest, RecordedPathsAreCanonicalSortedAndFlat) {
  write_text_file(src() / "real" / "inner" / "f", "f");
  fs::create_symlink(src() / "real", src() / "alias");
  home_profile();
  ok({"-P", "home", "init"});
  // A symlinked alias with a trailing slash, a folder inside the source and a relative path to the
  // source all resolve to one canonical folder and fold into a single path.
  auto record = json({"-P", "home", "backup", "--dry-run", "--json", (src() / "alias").string() + "/",
                      (src() / "real" / "inner").string(), "../src"});
  EXPECT_EQ(record["paths"], Json::array({src().string()})) << "nested and canonical sources fold into one";
  write_text_file(root() / "work" / "docs" / "d", "d");
  // A relative source is recorded relative, without `./` or the trailing slash.
  auto relative = json({"-P", "home", "backup", "--dry-run", "--json", "./docs/"});
  EXPECT_EQ(relative["paths"], Json::array({"docs"}));
}

TEST_F(RepositoryTest, StandardInputAndAsPathRecordTheirOwnPaths) {
  home_profile();
  ok({"-P", "home", "init"});
  // `-` reads the source from standard input, here `rows` and a line feed, and records it under
  // the `--stdin-filename` name.
  auto from_stdin = rustic({"-P", "home", "backup", "--json", "--stdin-filename", "dump.sql", "-"}, {}, "rows\n");
  ASSERT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
  std::string id = Json::parse(from_stdin.out)["id"];
  EXPECT_EQ(Json::parse(from_stdin.out)["paths"], Json::array({"dump.sql"}));
  EXPECT_EQ(ok({"-P", "home", "dump", id + ":dump.sql"}), "rows\n");

  write_text_file(src() / "f", "f");
  // `--as-path` replaces the recorded path, and the snapshot's contents are listed under it.
  auto moved = json({"-P", "home", "backup", "--json", "--as-path", "/data/here", src().string()});
  EXPECT_EQ(moved["paths"], Json::array({"/data/here"}));
  EXPECT_EQ(ok({"-P", "home", "ls", std::string(moved["id"]) + ":/data/here"}), "f\n");
}

TEST_F(RepositoryTest, UnreadableItemsAndFailingEntries) {
  home_profile();
  make_tree();
  ok({"-P", "home", "init"});
  std::string unread = (src() / "sub").string() + ":" + (src() / "a.txt").string();
  // As rustic does: two warning lines per file, and the backup ends as a success.
  auto result = rustic({"-P", "home", "--json-progress", "backup", "--json"}, {{"RUSTIC_STANDIN_UNREAD", unread}});
  EXPECT_EQ(result.exit_code, 0);
  // The warnings are plain text: no JSON record appears on standard error.
  EXPECT_EQ(result.err.find("{"), std::string::npos) << result.err;
  for (const auto& item : {src() / "a.txt", src() / "sub" / "deep" / "b.txt"}) {
    const std::string path = item.string();
    EXPECT_NE(result.err.find("[WARN] ignoring error: Error: Failed to open ReadSourceOpen at `" + path +
                              "`\nFailed to open file at `" + path +
                              "`. Please make sure the file exists and is accessible. (kind: related to input/output "
                              "operations): caused by: Permission denied (os error 13)\n"),
              std::string::npos)
        << result.err;
  }
  std::string id = Json::parse(lines_of(result.out).back())["snapshot_id"];
  auto listing = ok({"-P", "home", "ls", id});
  EXPECT_NE(listing.find("/sub/deep\n"), std::string::npos) << "folders stay";
  EXPECT_EQ(listing.find("b.txt"), std::string::npos);
  EXPECT_EQ(listing.find("a.txt"), std::string::npos);

  // The records style: one JSON record per item, and exit 3.
  auto records = rustic({"-P", "home", "--json-progress", "backup", "--json"},
                        {{"RUSTIC_STANDIN_UNREAD", unread}, {"RUSTIC_STANDIN_UNREAD_STYLE", "records"}});
  EXPECT_EQ(records.exit_code, 3);
  for (const auto& item : {src() / "a.txt", src() / "sub" / "deep" / "b.txt"}) {
    EXPECT_NE(records.err.find(R"x({"message_type":"error","error":{"message":"Permission denied (os error 13)"},)x"
                               R"("during":"archival","item":")" + item.string() + "\"}\n"),
              std::string::npos)
        << records.err;
  }
  EXPECT_TRUE(Json::parse(lines_of(records.out).back()).contains("snapshot_id"));
  // An unknown style value exits with 125.
  EXPECT_EQ(rustic({"-P", "home", "backup"}, {{"RUSTIC_STANDIN_UNREAD_STYLE", "loud"}}).exit_code, 125);

  // A source that fails as a whole is reported per source, and the run ends with the line that not
  // all snapshots were made.
  auto failing = rustic({"-P", "home", "backup"}, {{"RUSTIC_STANDIN_SOURCE_FAIL", src().string()}});
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_NE(failing.err.find("[ERROR] error backing up " + src().string() +
                             ": `rustic_core` experienced an error related to `input/output operations`.\n\nMessage:\n"
                             "Failed to read directory `" + src().string() + "`.\n"),
            std::string::npos);
  EXPECT_EQ(lines_of(failing.err).back(), "error: Not all snapshots were generated successfully!");

  // A source path that does not exist fails while the source list is sanitized.
  auto missing = rustic({"-P", "home", "backup", "/does/not/exist"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find(R"x([ERROR] error backing up /does/not/exist: error sanitizing source=s"PathList(["/does/not/exist"])")x"),
            std::string::npos);
}

// Two snapshots with the labels empty and `other` exercise label filters, empty grouping, exact
// paths and id listings; a third backup then tests late listings, hidden ids and `--filter-last`.
TEST_F(RepositoryTest, ListingsHonourFiltersGroupsAndLateness) {
  write_text_file(src() / "f", "f");
  home_profile();
  init_and_backup();
  ok({"-P", "home", "backup", "--label", "other"});
  EXPECT_EQ(json({"-P", "home", "snapshots", "--json"}).size(), 2u) << "two labels, two groups";
  EXPECT_EQ(json({"-P", "home", "snapshots", "--json", "--filter-label", "other"}).size(), 1u);
  auto plain = json({"-P", "home", "snapshots", "--json", "--group-by", ""});
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_TRUE(plain[0].contains("id")) << "an empty criterion lists plain records";
  // No snapshot has exactly that path set, so the output is an empty array, not an empty group.
  EXPECT_EQ(json({"-P", "home", "snapshots", "--json", "--filter-paths-exact", "/elsewhere"}), Json::array());
  home_profile("[snapshot-filter]\nfilter-labels = [\"other\"]\n");
  auto filtered = json({"-P", "home", "snapshots", "--json", "--filter-paths-exact", src().string()});
  ASSERT_EQ(filtered.size(), 1u) << "the profile's label filter still applies";
  EXPECT_EQ(filtered[0]["snapshots"][0]["label"], "other");
  // Named snapshots come as one group with an empty key.
  std::string named = filtered[0]["snapshots"][0]["id"];
  auto by_id = json({"-P", "home", "snapshots", "--json", named.substr(0, 8)});
  ASSERT_EQ(by_id.size(), 1u);
  EXPECT_EQ(by_id[0]["group_key"], Json::object());
  EXPECT_EQ(by_id[0]["snapshots"][0]["id"], named);


  home_profile();
  // RUSTIC_STANDIN_LATE_LISTINGS 2 keeps the new snapshot out of the next two listings and the
  // third shows it, hence the counts 2, 2 and 3.
  std::string late = init_and_backup({{"RUSTIC_STANDIN_LATE_LISTINGS", "2"}});
  auto count = [&] {
    size_t total = 0;
    for (const auto& group : json({"-P", "home", "snapshots", "--json"})) total += group["snapshots"].size();
    return total;
  };
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(count(), 3u);
  size_t shown = 0;
  // Hiding the late snapshot by its prefix brings the count back to 2.
  for (const auto& group : json({"-P", "home", "snapshots", "--json"}, {{"RUSTIC_STANDIN_HIDE_IDS", late.substr(0, 8)}})) {
    shown += group["snapshots"].size();
  }
  EXPECT_EQ(shown, 2u) << "hidden ids leave the listing";

  // --filter-last keeps the newest of each group.
  auto newest = json({"-P", "home", "snapshots", "--json", "--filter-last", "1"});
  // Two groups, one per label, each cut to its newest snapshot.
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0]["snapshots"].size(), 1u);
  EXPECT_EQ(newest[1]["snapshots"].size(), 1u);
}

TEST_F(RepositoryTest, MissingTreeFiles) {
  home_profile();
  write_text_file(src() / "f", "f");
  std::string id = init_and_backup();
  std::string tree = Json::parse(read_text_file(repo() / "snapshots" / id))["tree"];
  // Deletes only the snapshot's tree file; the snapshot file stays.
  fs::remove(repo() / "trees" / tree);

  EXPECT_EQ(json({"-P", "home", "snapshots", "--json"})[0]["snapshots"].size(), 1u) << "listings still show it";
  // Each command that needs the tree fails with the unreadable-file report and writes nothing to
  // standard output.
  for (const auto& args : std::vector<std::vector<std::string>>{{"ls", id}, {"dump", id}, {"restore", id, "out"}}) {
    std::vector<std::string> full = {"-P", "home"};
    full.insert(full.end(), args.begin(), args.end());
    auto result = rustic(full);
    EXPECT_EQ(result.exit_code, 1) << args[0];
    EXPECT_NE(result.err.find("Failed to read repository file `" + (repo() / "trees" / tree).string() + "`."),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
  }
  auto check = rustic({"-P", "home", "check"});
  EXPECT_EQ(check.exit_code, 1);
  // check names the missing tree.
  EXPECT_NE(check.err.find("[ERROR] tree " + tree + " is missing\n"), std::string::npos);

  // A new backup warns that the parent tree cannot be loaded, succeeds, and records no parent.
  auto next = rustic({"-P", "home", "--json-progress", "backup", "--json"});
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_NE(next.err.find("[WARN] ignoring error when loading parent tree TreeId(" + tree +
                          "): Error: Failed to read the contents of the file. Please check the file and try again. "
                          "(kind: related to the backend): caused by: No such file or directory (os error 2)\n"),
            std::string::npos)
      << next.err;
  const std::string next_id = Json::parse(lines_of(next.out).back())["snapshot_id"];
  EXPECT_FALSE(Json::parse(read_text_file(repo() / "snapshots" / next_id)).contains("parent"));
}

TEST_F(RepositoryTest, RestoreOverAnExistingFolder) {
  home_profile();
  write_text_file(src() / "keep", "same");
  write_text_file(src() / "change", "new");
  std::string id = init_and_backup();
  fs::path out = root() / "out";
  write_text_file(out / "keep", "same");
  write_text_file(out / "change", "old");
  write_text_file(out / "extra" / "x", "x");
  std::string node = id + ":" + src().string();
  // `keep` verifies, `change` differs and `extra/x` is additional; the folder to modify is the
  // destination and the additional one is `extra`.
  EXPECT_EQ(ok({"-P", "home", "restore", "--dry-run", "--verify-existing", node, out.string()}),
            "Files:  0 to restore, 0 unchanged, 1 verified, 1 to modify, 1 additional\n"
            "Dirs:   0 to restore, 1 to modify, 1 additional\n");
  // `--delete` removes what the snapshot lacks, here `extra`.
  ok({"-P", "home", "restore", "--delete", node, out.string()});
  EXPECT_EQ(read_text_file(out / "change"), "new");
  EXPECT_FALSE(fs::exists(out / "extra"));
  // A dry run creates the destination and its parents, empty, and counts them as folders to modify.
  fs::path fresh = root() / "fresh" / "deeper";
  EXPECT_EQ(ok({"-P", "home", "restore", "--dry-run", node, fresh.string()}),
            "Files:  2 to restore, 0 unchanged, 0 verified, 0 to modify, 0 additional\n"
            "Dirs:   0 to restore, 1 to modify, 0 additional\n");
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_TRUE(fs::is_empty(fresh));
  // A file node is restored as the destination itself; its dry run creates only the folders.
  fs::path single = root() / "single" / "copy.txt";
  EXPECT_EQ(ok({"-P", "home", "restore", "--dry-run", node + "/keep", single.string()}),
            "Files:  1 to restore, 0 unchanged, 0 verified, 0 to modify, 0 additional\n"
            "Dirs:   0 to restore, 0 to modify, 0 additional\n");
  EXPECT_TRUE(fs::is_directory(single.parent_path()));
  EXPECT_FALSE(fs::exists(single));
  ok({"-P", "home", "restore", node + "/keep", single.string()});
  EXPECT_EQ(read_text_file(single), "same");
}

// What rustic 0.11.4 prints of nodes: times in UTC whatever the zone, names in Rust's debug form
// (combining marks and bytes that are not UTF-8 escaped), fifos with their own letter, and at
// debug level each file a restore would write over bare, as a path displays.
TEST_F(RepositoryTest, NodesPrintAsRusticPrintsThem) {
  home_profile();
  const fs::path stamped = src() / "stamped";
  write_text_file(stamped, "x");
  const timespec times[2] = {{1768480496, 0}, {1768480496, 0}};  // 2026-01-15 12:34:56 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, stamped.c_str(), times, 0), 0);
  // One name with a combining mark, and another below with a byte that is not valid UTF-8.
  write_text_file(src() / "e\xCC\x81t\xC3\xA9", "accent");
  write_text_file(src() / "not\xFFutf8", "bytes");
  ASSERT_EQ(mkfifo((src() / "pipe").c_str(), 0644), 0);
  const std::string id = init_and_backup();
  // TZ names a zone away from UTC, yet the time below still prints in UTC.
  const std::string listing = ok({"-P", "home", "ls", "--long", id}, {{"TZ", "Europe/Berlin"}});
  const std::string folder = src().relative_path().string();
  EXPECT_NE(listing.find("15 Jan 2026 12:34 \"" + folder + "/stamped\""), std::string::npos) << listing;
  // Only the combining mark is escaped; the precomposed letter stays as written.
  EXPECT_NE(listing.find("\"" + folder + "/e\\u{301}t\xC3\xA9\""), std::string::npos) << listing;
  // The invalid byte is escaped in hex.
  EXPECT_NE(listing.find("\"" + folder + "/not\\xFFutf8\""), std::string::npos) << listing;
  // The fifo's mode string starts with `p` at the start of its line.
  EXPECT_NE(listing.find("\nprw-r--r-- "), std::string::npos) << listing;
  EXPECT_NE(ok({"-P", "home", "find", "--glob=*stamped"}, {{"TZ", "Europe/Berlin"}}).find("15 Jan 2026 12:34"),
            std::string::npos);

  fs::path out = root() / "out dir";
  ok({"-P", "home", "restore", id + ":" + src().string(), out.string()});
  // Both restored files are rewritten, so the dry run below finds them to modify.
  write_text_file(out / "e\xCC\x81t\xC3\xA9", "changed");
  EXPECT_EQ(read_text_file(out / "not\xFFutf8"), "bytes");
  write_text_file(out / "not\xFFutf8", "changed");
  const auto compared = rustic({"-P", "home", "restore", "--dry-run", "--verify-existing", "--log-level-dryrun", "debug",
                                id + ":" + src().string(), out.string()});
  EXPECT_EQ(compared.exit_code, 0) << compared.err;
  EXPECT_NE(compared.err.find("[DEBUG] to modify: e\xCC\x81t\xC3\xA9\n"), std::string::npos) << compared.err;
  // The debug line shows the invalid byte as the replacement character, as a lossy path display
  // does.
  EXPECT_NE(compared.err.find("[DEBUG] to modify: not\xEF\xBF\xBDutf8\n"), std::string::npos) << compared.err;
}

// Zero-padded 64-digit lowercase hex: 3 gives 63 zeros and `3`, 101 ends in `65`.
std::string fixture_id(int number) { return fmt::format("{:064x}", number); }

// Each policy runs on freshly written fixtures and is judged by the ids kept with their reasons
// and by the files left.
TEST_F(RepositoryTest, ForgetKeepsWhatThePolicySays) {
  home_profile();
  ok({"-P", "home", "init"});
  // Snapshot 1 is the oldest; 5 and 6 share a tree and a day.
  const std::vector<std::pair<const char*, const char*>> snapshots = {
      {"2024-01-01T10:00:00Z", "t1"}, {"2024-01-02T10:00:00Z", "t2"}, {"2024-01-03T10:00:00Z", "t3"},
      {"2024-01-04T10:00:00Z", "t4"}, {"2024-01-05T09:00:00Z", "t5"}, {"2024-01-05T10:00:00Z", "t5"},
  };
  // Writes six records with ids 1 to 6, host `h` and path `/p`; the second carries the tag `keep`,
  // and each tree comes from the digit in the second field, so the fifth and sixth share tree 105.
  auto write_fixtures = [&] {
    for (size_t i = 0; i < snapshots.size(); ++i) {
      Json record = {{"time", snapshots[i].first}, {"tree", std::string(64, 'e')}, {"paths", {"/p"}},
                     {"hostname", "h"}, {"tags", i == 1 ? Json::array({"keep"}) : Json::array()}};
      // Overrides the placeholder tree set just above.
      record["tree"] = fixture_id(100 + (snapshots[i].second[1] - '0'));
      write_text_file(repo() / "snapshots" / fixture_id(static_cast<int>(i + 1)), record.dump());
    }
  };
  struct Case {
    std::vector<std::string> policy;
    std::vector<std::pair<int, std::vector<std::string>>> kept;  // newest first
  };
  // Worked outcomes: `--keep-daily 2` keeps 6 and 4, since 5 falls on 6's day; unlimited days plus
  // `--keep-last 1` keeps one per day and gives 6 both reasons; `1d 1h` back from 6 reaches 5 and
  // 4 but not 3, and the tag keeps 2; `--delete-unchanged` drops 6, which repeats the tree of 5.
  const Case cases[] = {
      {{"--keep-last", "2"}, {{6, {"last"}}, {5, {"last"}}}},
      {{"--keep-daily", "2"}, {{6, {"daily"}}, {4, {"daily"}}}},
      {{"--keep-daily", "-1", "--keep-last", "1"}, {{6, {"last", "daily"}}, {4, {"daily"}}, {3, {"daily"}}, {2, {"daily"}}, {1, {"daily"}}}},
      {{"--keep-id", fixture_id(3)}, {{3, {"id"}}}},
      {{"--keep-tags", "keep", "--keep-within", "1d 1h"}, {{6, {"within"}}, {5, {"within"}}, {4, {"within"}}, {2, {"tags"}}}},
      {{"--keep-last", "10", "--delete-unchanged"}, {{5, {"last"}}, {4, {"last"}}, {3, {"last"}}, {2, {"last"}}, {1, {"last"}}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(repo() / "snapshots");
    write_fixtures();
    std::vector<std::string> args = {"-P", "home", "forget", "--json"};
    args.insert(args.end(), c.policy.begin(), c.policy.end());
    auto groups = json(args);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["group_key"], Json::parse(R"({"hostname":"h","label":"","paths":["/p"]})"));
    std::vector<std::pair<int, std::vector<std::string>>> kept;
    size_t position = 0;
    for (const auto& item : groups[0]["items"]) {
      std::string id = item["snapshot"]["id"];
      // Items come newest first, so position 0 is id 6.
      EXPECT_EQ(id, fixture_id(static_cast<int>(snapshots.size() - position++))) << "items are newest first";
      // The last eight hex digits turn the id back into its fixture number.
      if (item["keep"]) kept.emplace_back(std::stoi(id.substr(56), nullptr, 16), item["reasons"]);
    }
    EXPECT_EQ(kept, c.kept) << c.policy[0];
    size_t remaining = std::distance(fs::directory_iterator(repo() / "snapshots"), fs::directory_iterator());
    // forget without a dry run deletes every snapshot it does not keep.
    EXPECT_EQ(remaining, c.kept.size());
  }
  // The profile's keep-ids keep; forget's own filter keys select nothing.
  fs::remove_all(repo() / "snapshots");
  write_fixtures();
  // The profile's `keep-ids` keeps id 3, and `filter-hosts` under `[forget]` narrows nothing: all
  // six appear and five are deleted.
  home_profile("[forget]\nkeep-ids = [\"" + fixture_id(3) + "\"]\nfilter-hosts = [\"nobody\"]\n");
  auto by_profile = json({"-P", "home", "forget", "--json"});
  ASSERT_EQ(by_profile.size(), 1u);
  EXPECT_EQ(by_profile[0]["items"].size(), snapshots.size());
  EXPECT_EQ(std::distance(fs::directory_iterator(repo() / "snapshots"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(repo() / "snapshots" / fixture_id(3)));
  // Back to the default profile, with all six fixtures rewritten for the checks below.
  home_profile();
  write_fixtures();

  auto no_policy = rustic({"-P", "home", "forget"});
  EXPECT_EQ(no_policy.exit_code, 1);
  EXPECT_NE(no_policy.err.find("Invalid keep options: give at least one keep-* option."), std::string::npos);
  // An id argument selects that snapshot with the reason `id argument`, and the dry run leaves its
  // file in place.
  auto dry = json({"-P", "home", "--dry-run", "forget", "--json", fixture_id(1)});
  EXPECT_EQ(dry[0]["items"][0]["reasons"], Json::array({"id argument"}));
  EXPECT_TRUE(fs::exists(repo() / "snapshots" / fixture_id(1)));

  // Kept id prefixes are compared as written: case counts.
  fs::remove_all(repo() / "snapshots");
  write_text_file(repo() / "snapshots" / ("ab" + std::string(62, '0')),
                  Json{{"time", "2024-01-01T10:00:00Z"}, {"tree", fixture_id(101)}, {"paths", {"/p"}},
                       {"hostname", "h"}, {"tags", Json::array()}}.dump());
  // `--keep-id` matches the prefix case-sensitively, so `AB` does not keep the `ab` snapshot.
  for (const auto& [prefix, keep] : {std::pair("ab", true), std::pair("AB", false)}) {
    auto kept = json({"-P", "home", "--dry-run", "forget", "--json", "--keep-id", prefix});
    EXPECT_EQ(kept[0]["items"][0]["keep"], keep) << prefix;
  }
}

TEST_F(RepositoryTest, ForgetThenPruneRemovesUnreferencedData) {
  home_profile();
  write_text_file(src() / "f", "first");
  init_and_backup();
  write_text_file(src() / "f", "second");
  init_and_backup();
  // Two backups of different content give two data files; keeping the last and pruning leaves one,
  // and check then reads all data without error.
  auto result = rustic({"-P", "home", "forget", "--keep-last", "1", "--prune"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("[INFO] total prune:                 "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("[INFO] unused size after prune:        0 B (0.00% of remaining size)\n"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(repo() / "data"), fs::directory_iterator()), 1);
  ok({"-P", "home", "check", "--read-data"});
}

TEST_F(RepositoryTest, CopyMakesTargetsAndSkipsWhatIsThere) {
  home_profile();
  write_text_file(src() / "f", "one");
  std::string first = init_and_backup();
  write_text_file(src() / "f", "two");
  std::string second = init_and_backup();
  profile("usb", "[repository]\nrepository = \"rest:https://host/usb\"\npassword = \"other\"\n");
  // Remote locations map to folders under this root; without it they are unreachable, as the last
  // check shows.
  Environment remote = {{"RUSTIC_STANDIN_REMOTE_ROOT", (root() / "remote").string()}};

  // A dry run never creates a target (rustic would: the program never asks it to).
  auto dry_init = rustic({"-P", "home", "--dry-run", "copy", "--filter-last", "0", "--target", "usb", "--init"}, remote);
  // The error is only logged: the command exits 0 and nothing is created.
  EXPECT_EQ(dry_init.exit_code, 0);
  EXPECT_NE(dry_init.err.find("[ERROR] error copying to target: cannot initialize target rest:https://host/usb in "
                              "dry-run mode!\n"),
            std::string::npos)
      << dry_init.err;
  EXPECT_FALSE(fs::exists(root() / "remote"));

  // `--filter-last 0` selects no snapshots, so this run only creates the target.
  ok({"-P", "home", "copy", "--filter-last", "0", "--target", "usb", "--init"}, remote);
  // The folder name is the location with `:` and `/` turned into `_`.
  fs::path target = root() / "remote" / "rest_https___host_usb";
  auto source_config = Json::parse(read_text_file(repo() / "config"));
  auto target_config = Json::parse(read_text_file(target / "config"));
  // The target takes the source's chunker polynomial but gets its own id.
  EXPECT_EQ(target_config["chunker_polynomial"], source_config["chunker_polynomial"]);
  EXPECT_NE(target_config["id"], source_config["id"]);
  EXPECT_TRUE(fs::is_empty(target / "snapshots"));

  auto copied = rustic({"-P", "home", "copy", first, second, "--target", "usb"}, remote);
  EXPECT_EQ(copied.exit_code, 0) << copied.err;
  auto listed = json({"-P", "usb", "snapshots", "--json"}, remote);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(listed[0]["snapshots"].size(), 2u);
  // Copies keep their source id in `original`, oldest first, and the second copy records no
  // parent.
  EXPECT_EQ(listed[0]["snapshots"][0]["original"], first);
  EXPECT_EQ(listed[0]["snapshots"][1]["original"], second);
  EXPECT_FALSE(listed[0]["snapshots"][1].contains("parent"));
  // A second copy of all snapshots finds both already present and names them as existing on
  // standard output.
  auto again = rustic({"-P", "home", "copy", "--target", "usb"}, remote);
  EXPECT_NE(again.err.find("[INFO] nothing to copy.\n"), std::string::npos);
  EXPECT_NE(again.out.find("existing"), std::string::npos);
  fs::path restored = root() / "from-usb";
  ok({"-P", "usb", "restore", std::string(listed[0]["snapshots"][1]["id"]) + ":" + src().string(), restored.string()},
     remote);
  EXPECT_EQ(read_text_file(restored / "f"), "two");

  // A target made by its own init has another chunker: the target fails, the command does not.
  profile("separate", "[repository]\nrepository = \"" + (root() / "separate").string() + "\"\npassword = \"x\"\n");
  ok({"-P", "separate", "init"});
  // This polynomial was chosen by the repository's own init, unlike the copy target above, which
  // took the source's.
  auto refused = rustic({"-P", "home", "copy", "--target", "separate"});
  EXPECT_EQ(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("[ERROR] error copying to target: cannot copy to repository with different chunker "
                             "parameter (re-chunking not implemented)!\n"),
            std::string::npos);
  // Without RUSTIC_STANDIN_REMOTE_ROOT the remote location cannot be mapped, and the command
  // fails.
  auto unreachable = rustic({"-P", "usb", "snapshots"});
  EXPECT_EQ(unreachable.exit_code, 1);
  EXPECT_NE(unreachable.err.find("Backend `rest:https://host/usb` cannot be reached."), std::string::npos);
}

TEST_F(RepositoryTest, FindPrintsRunsOfMatches) {
  home_profile();
  write_text_file(src() / "Report.txt", "r");
  // Two snapshots of the same file taken at set moments; only their times differ.
  std::string first = init_and_backup({{"RUSTIC_STANDIN_NOW", "2024-05-01T10:00:00+02:00"}});
  std::string second = init_and_backup({{"RUSTIC_STANDIN_NOW", "2024-05-02T10:00:00+02:00"}});
  // `--iglob` ignores case, so `*report*` matches `Report.txt`.
  std::string out = ok({"-P", "home", "find", "--iglob=*report*"});
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "searching in snapshots group (host [testhost], label [], paths [" + src().string() + "])...");
  // Only the first snapshot's short id is shown, and 10:00 at +02:00 prints as 08:00 UTC.
  EXPECT_EQ(lines[2], "found in " + first.substr(0, 8) + " from 2024-05-01 08:00:00 (+1)");
  EXPECT_TRUE(lines[3].starts_with("-rw-")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with("\"" + src().relative_path().string() + "/Report.txt\" ")) << lines[3];
}

// rustic's own variables that change an outcome, and the progress lines that leave out an unknown total.
TEST_F(RepositoryTest, RusticsOwnVariablesAndProgressWithoutATotal) {
  home_profile();
  write_text_file(src() / "f", "content");
  ok({"-P", "home", "init"});
  auto backup = rustic({"-P", "home", "--json-progress", "backup", "--json"});
  ASSERT_EQ(backup.exit_code, 0) << backup.err;
  const auto lines = lines_of(backup.out);
  ASSERT_GE(lines.size(), 3u);
  // The first status comes before the scan ends and lacks a total; the one before the summary has
  // `total_bytes` 7, the length of `content`.
  const Json scanning = Json::parse(lines.front()), scanned = Json::parse(lines[lines.size() - 2]);
  EXPECT_EQ(scanning["message_type"], "status");
  EXPECT_FALSE(scanning.contains("total_bytes") || scanning.contains("percent_done")) << lines.front();
  EXPECT_EQ(scanned["total_bytes"], 7) << "known once the scan ended";
  const std::string id = Json::parse(lines.back())["snapshot_id"];

  profile("usb", "[repository]\nrepository = \"" + (root() / "usb").string() + "\"\npassword = \"other\"\n");
  // Copy progress never has a total: each status line carries only the bytes done.
  auto copy = rustic({"-P", "home", "--json-progress", "copy", id, "--target", "usb", "--init"});
  ASSERT_EQ(copy.exit_code, 0) << copy.err;
  int status_lines = 0;
  for (const auto& line : lines_of(copy.out)) {
    if (!line.starts_with("{")) continue;
    const Json status = Json::parse(line);
    ++status_lines;
    EXPECT_FALSE(status.contains("total_bytes") || status.contains("percent_done")) << line;
    EXPECT_TRUE(status.contains("bytes_done")) << line;
  }
  EXPECT_GE(status_lines, 2);

  // With RUSTIC_NO_PROGRESS set, an interval from the environment is a usage error of every call.
  auto interval = rustic({"-P", "home", "snapshots", "--json"},
                         {{"RUSTIC_NO_PROGRESS", "true"}, {"RUSTIC_PROGRESS_INTERVAL", "5s"}});
  EXPECT_EQ(interval.exit_code, 2) << interval.err;
  // A warm-up restores nothing and succeeds.
  const fs::path warmed = root() / "warmed";
  auto warmup = rustic({"-P", "home", "restore", id + ":" + src().string(), warmed.string()},
                       {{"RUSTIC_DRY_RUN_WARMUP", "true"}});
  EXPECT_EQ(warmup.exit_code, 0) << warmup.err;
  EXPECT_FALSE(fs::exists(warmed / "f"));
  // The prune figures are info lines: gone at the warn level, back with the option.
  const Environment quiet = {{"RUSTIC_LOG_LEVEL", "warn"}};
  // At the warn level the prune figures are gone; `--log-level info` on the command line beats the
  // variable.
  EXPECT_EQ(rustic({"-P", "home", "prune"}, quiet).err.find("total prune"), std::string::npos);
  EXPECT_NE(rustic({"-P", "home", "prune", "--log-level", "info"}, quiet).err.find("[INFO] total prune:"),
            std::string::npos);
}

}  // namespace
}  // namespace standin_test
