// Browsing a served repository: a snapshot's folders, a find over its snapshots and the changes
// between two snapshots, with the stand-in's call log showing what rustic was asked.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/serve_browse_fixture.hpp"
#include "ui/page_checks.hpp"

namespace quarrytide {
namespace {

TEST_F(ServeBrowseTest, SnapshotsFindAndChangesOfASmallTree) {
  write_home_profile();
  const fs::path home = root / "src/home";
  for (const char* name : {"B", "a", "changed.txt", "removed.txt", "turned", "q\"uote", "line\nfeed", "back\\slash", "<b>"}) {
    write_text_file(home / name, std::string("one ") + name);
  }
  write_text_file(home / "z/inner.txt", "inner");
  backup();
  write_text_file(home / "changed.txt", "two, longer");
  fs::remove(home / "removed.txt");
  write_text_file(home / "added.txt", "new");
  fs::remove(home / "turned");
  write_text_file(home / "turned/x.txt", "x");
  backup();
  backup();  // nothing changed: the finds of all three snapshots agree on "<b>"
  serve({{"RUSTIC_STANDIN_DELAY_LS", "1s"}});
  const auto ids = snapshot_ids(3);
  ASSERT_EQ(ids.size(), 3U);
  const std::string& second = ids[1];
  const std::string page_of_second = "/collections/home/repos/home/snapshots/" + second;

  // Two first requests at once list the snapshot once.
  auto first_page = std::async(std::launch::async, [&] { return get(page_of_second); });
  auto other_page = std::async(std::launch::async, [&] { return get(page_of_second); });
  const WireAnswer page = first_page.get();
  ASSERT_EQ(other_page.get().status, 200U);
  ASSERT_EQ(page.status, 200U) << page.body;
  EXPECT_EQ(logged_calls("ls").size(), 1U);
  EXPECT_EQ(html5_parse_error(page.body), "");

  // It opens at the one source path: folders first, then names in byte order, escaped and encoded.
  const std::string folder = home.string();
  expect_in_order(page.body, {"<span class=\"path\"><a href=\"?path=\">/</a><a href=\"?path=/tmp\">tmp</a>",
                              "<a class=\"entry\" href=\"?path=" + folder + "/turned\">",
                              "<a class=\"entry\" href=\"?path=" + folder + "/z\">",
                              "&#60;b&#62;</span>", ">B</span>", ">a</span>", ">added.txt</span>",
                              ">back\\slash</span>", ">changed.txt</span>", ">line\nfeed</span>",
                              ">q&#34;uote</span>"});
  for (const std::string& link : {"?path=" + folder + "/z&amp;dir=true\"", "?path=" + folder + "/%3Cb%3E\"",
                                  "?path=" + folder + "/back%5Cslash\"", "?path=" + folder + "/line%0Afeed\"",
                                  "?path=" + folder + "/q%22uote\""}) {
    EXPECT_NE(page.body.find("/snapshots/" + second + "/download" + link), std::string::npos) << link;
  }
  EXPECT_EQ(page.body.find("<b>"), std::string::npos);

  // Folders the snapshot lacks: the page with the notice, nothing listed again.
  for (const std::string path : {"/nope", "/../../etc"}) {
    const WireAnswer missing = get(page_of_second + "?path=" + path);
    EXPECT_EQ(missing.status, 200U);
    EXPECT_NE(missing.body.find("no folder " + path + " in the snapshot"), std::string::npos) << missing.body;
  }
  EXPECT_EQ(get(page_of_second + "?path=a&path=b").status, 400U);
  EXPECT_EQ(get(page_of_second + "?dir=yes").status, 400U);
  EXPECT_EQ(logged_calls("ls").size(), 1U);

  // Ids that are not ids reach no lookup and no rustic; a prefix is looked up with rustic.
  const std::size_t calls_before = logged_calls("cat").size() + logged_calls("ls").size() + logged_calls("diff").size();
  for (const std::string& id : {std::string("-Pother"), std::string("abc"), std::string("%2e%2e"), std::string(65, 'a')}) {
    for (const std::string suffix : {"", "/diff"}) {
      const WireAnswer refused = get("/collections/home/repos/home/snapshots/" + id + suffix);
      EXPECT_EQ(refused.status, 404U) << id << suffix;
      EXPECT_EQ(refused.body, "snapshot not found\n") << id << suffix;
    }
  }
  EXPECT_EQ(logged_calls("cat").size() + logged_calls("ls").size() + logged_calls("diff").size(), calls_before);
  const WireAnswer by_prefix = get("/collections/home/repos/home/snapshots/" + second.substr(0, 8));
  EXPECT_EQ(by_prefix.status, 200U);
  EXPECT_NE(by_prefix.body.find(">changed.txt</span>"), std::string::npos);
  // Its Changes link names the whole id, the one the Changes page answers to.
  EXPECT_NE(by_prefix.body.find("href=\"/collections/home/repos/home/snapshots/" + second + "/diff\""), std::string::npos)
      << by_prefix.body;

  // The changes since the first snapshot, with their dots and downloads.
  const WireAnswer changes = get(page_of_second + "/diff");
  ASSERT_EQ(changes.status, 200U) << changes.body;
  EXPECT_EQ(html5_parse_error(changes.body), "");
  const std::string first_download = "/collections/home/repos/home/snapshots/" + ids[2] + "/download?path=" + folder;
  const std::string second_download = "/collections/home/repos/home/snapshots/" + second + "/download?path=" + folder;
  for (const std::string& part :
       {"<span class=\"dot success\"></span></td><td class=\"nowrap\">added</td><td><code>" + folder + "/added.txt</code>",
        "<span class=\"dot failure\"></span></td><td class=\"nowrap\">removed</td><td><code>" + folder + "/removed.txt</code>",
        "<span class=\"dot warning\"></span></td><td class=\"nowrap\">changed</td><td><code>" + folder + "/changed.txt</code>",
        "<span class=\"dot warning\"></span></td><td class=\"nowrap\">type changed</td><td><code>" + folder + "/turned</code>",
        first_download + "/turned\"", second_download + "/turned&amp;dir=true\"", first_download + "/removed.txt\"",
        second_download + "/added.txt\"", std::string("<span>1 type changed</span>")}) {
    EXPECT_NE(changes.body.find(part), std::string::npos) << part << "\n" << changes.body;
  }
  EXPECT_EQ(changes.body.find(first_download + "/added.txt\""), std::string::npos);
  EXPECT_EQ(changes.body.find(second_download + "/removed.txt\""), std::string::npos);
  const auto diffs = logged_calls("diff");
  ASSERT_EQ(diffs.size(), 1U);
  EXPECT_NE(diffs[0].find("\"diff\",\"--\",\"" + ids[2] + "\",\"" + second + "\""), std::string::npos) << diffs[0];
  const WireAnswer italian = get(page_of_second + "/diff", {"-H", "Accept-Language: it"});
  EXPECT_NE(italian.body.find("<span>1 tipo cambiato</span>"), std::string::npos) << italian.body;
  EXPECT_EQ(html5_parse_error(italian.body), "");

  // The oldest snapshot has nothing to compare with.
  const std::size_t compared = logged_calls("diff").size();
  const WireAnswer oldest = get("/collections/home/repos/home/snapshots/" + ids[2] + "/diff");
  EXPECT_EQ(oldest.status, 200U);
  EXPECT_NE(oldest.body.find("The first snapshot of its sources in this repository"), std::string::npos);
  EXPECT_EQ(logged_calls("diff").size(), compared);

  // The argument lists hold "--" before the ids.
  const auto lists = logged_calls("ls");
  ASSERT_FALSE(lists.empty());
  EXPECT_NE(lists[0].find("\"ls\",\"--long\",\"--recursive\",\"--\",\"" + second + "\""), std::string::npos);
  const auto cats = logged_calls("cat");
  ASSERT_FALSE(cats.empty());
  EXPECT_NE(cats.back().find("\"cat\",\"snapshot\",\"--\",\"" + second.substr(0, 8) + "\""), std::string::npos);

  // Find: a run of three snapshots with the same hits, in either language.
  const WireAnswer found = get("/collections/home/repos/home/find?name=%3Cb");
  ASSERT_EQ(found.status, 200U) << found.body;
  EXPECT_EQ(html5_parse_error(found.body), "");
  EXPECT_NE(found.body.find("and 2 more snapshots with the same files"), std::string::npos) << found.body;
  EXPECT_NE(found.body.find("<code>" + folder + "/&#60;b&#62;</code>"), std::string::npos);
  EXPECT_NE(get("/collections/home/repos/home/find?name=%3Cb", {"-H", "Accept-Language: it"})
                .body.find("e altri 2 snapshot con gli stessi file"),
            std::string::npos);
  const std::size_t finds = logged_calls("find").size();
  const WireAnswer blank = get("/collections/home/repos/home/find?name=%20%20");
  EXPECT_EQ(blank.status, 200U);
  EXPECT_EQ(html5_parse_error(blank.body), "");
  EXPECT_EQ(logged_calls("find").size(), finds);
  EXPECT_EQ(get("/collections/home/repos/home/find?name=a&name=b").status, 400U);
  get("/collections/home/repos/home/find?name=-x");
  const auto find_calls = logged_calls("find");
  ASSERT_EQ(find_calls.size(), finds + 1);
  EXPECT_NE(find_calls.back().find("\"find\",\"--iglob=*-x*\",\"--filter-paths-exact=" + folder + "\""),
            std::string::npos)
      << find_calls.back();

  // The text is matched as it stands: glob characters mean themselves; a NUL or a line break,
  // which would cut rustic's argument or its output, is refused.
  const WireAnswer slashed = get("/collections/home/repos/home/find?name=k%5Cs");
  EXPECT_EQ(slashed.status, 200U);
  EXPECT_NE(slashed.body.find("/back\\slash"), std::string::npos) << slashed.body;
  for (const char* name : {"%5B", "%2A", "q%22u"}) {
    const WireAnswer odd = get(std::string("/collections/home/repos/home/find?name=") + name);
    EXPECT_EQ(odd.status, 200U) << name;
    EXPECT_EQ(odd.body.find("error parsing glob"), std::string::npos) << name << odd.body;
    EXPECT_EQ(odd.body.find("/changed.txt"), std::string::npos) << name << odd.body;
  }
  const std::size_t asked = logged_calls("find").size();
  for (const char* name : {"a%00b", "a%0Ab", "a%0D"}) {
    EXPECT_EQ(get(std::string("/collections/home/repos/home/find?name=") + name).status, 400U) << name;
  }
  EXPECT_EQ(logged_calls("find").size(), asked);
  stop();
}

// The query of a page's link to its next rows ("?…&from=N", as the page writes it unescaped), or
// empty when the page has none.
std::string next_rows_query(const std::string& body) {
  const auto link = body.find("\">Show the next rows</a>");
  if (link == std::string::npos) return {};
  const auto start = body.rfind("href=\"?", link);
  if (start == std::string::npos) return {};
  std::string query = body.substr(start + 6, link - start - 6);
  for (const std::string_view escaped : {"&amp;", "&#38;"}) {
    for (auto at = query.find(escaped); at != std::string::npos; at = query.find(escaped, at + 1)) {
      query.erase(at + 1, escaped.size() - 1);
    }
  }
  return query;
}

// rustic writes a file's time in UTC whatever the zone: the pages show it in the server's zone.
TEST_F(ServeBrowseTest, FileTimesAreReadAsUtcAndShownInTheLocalZone) {
  write_home_profile();
  const fs::path file = root / "src/home/stamped.txt";
  write_text_file(file, "x");
  // 2026-01-15 12:34:56 UTC, 13:34 in Berlin.
  const timespec times[2] = {{1768480496, 0}, {1768480496, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  backup();
  serve({{"TZ", "Europe/Berlin"}});
  const auto ids = snapshot_ids(1);
  ASSERT_EQ(ids.size(), 1U);
  const WireAnswer page = get("/collections/home/repos/home/snapshots/" + ids[0]);
  ASSERT_EQ(page.status, 200U);
  EXPECT_NE(page.body.find("2026-01-15 13:34"), std::string::npos) << page.body;
  const WireAnswer found = get("/collections/home/repos/home/find?name=stamped");
  ASSERT_EQ(found.status, 200U);
  EXPECT_NE(found.body.find("2026-01-15 13:34"), std::string::npos) << found.body;
  stop();
}

TEST_F(ServeBrowseTest, AFolderAndAFindShowAThousandRowsAPage) {
  write_home_profile();
  // The files' names hold a character that the test's random folder names never do, so that
  // the find matches the files only.
  for (int i = 0; i < 1099; ++i) write_text_file(root / "src/home" / fmt::format("f_{:04}", i), "x");
  backup();
  serve();
  const auto ids = snapshot_ids(1);
  ASSERT_EQ(ids.size(), 1U);
  const WireAnswer page = get("/collections/home/repos/home/snapshots/" + ids[0]);
  ASSERT_EQ(page.status, 200U);
  EXPECT_NE(page.body.find(">f_0999</span>"), std::string::npos);
  EXPECT_EQ(page.body.find(">f_1000</span>"), std::string::npos);
  EXPECT_NE(page.body.find("99 more rows not shown"), std::string::npos);
  // The link to the next rows: the rest of the folder, and no further link.
  const std::string query = next_rows_query(page.body);
  ASSERT_TRUE(query.ends_with("&from=1000")) << query;
  const WireAnswer rest = get("/collections/home/repos/home/snapshots/" + ids[0] + query);
  ASSERT_EQ(rest.status, 200U);
  EXPECT_EQ(rest.body.find(">f_0999</span>"), std::string::npos);
  EXPECT_NE(rest.body.find(">f_1000</span>"), std::string::npos);
  EXPECT_NE(rest.body.find(">f_1098</span>"), std::string::npos);
  EXPECT_EQ(rest.body.find("Show the next rows"), std::string::npos);
  EXPECT_EQ(html5_parse_error(rest.body), "");
  const WireAnswer found = get("/collections/home/repos/home/find?name=f_");
  ASSERT_EQ(found.status, 200U);
  std::size_t rows = 0;
  for (auto at = found.body.find("<tr><td><code>"); at != std::string::npos; at = found.body.find("<tr><td><code>", at + 1)) ++rows;
  EXPECT_EQ(rows, 1000U);
  EXPECT_NE(found.body.find("more rows not shown"), std::string::npos);
  EXPECT_EQ(html5_parse_error(found.body), "");
  // The find's next rows: the rest of its hits, with their sizes in units, and no further link.
  const std::string found_query = next_rows_query(found.body);
  EXPECT_EQ(found_query, "?name=f_&from=1000");
  const WireAnswer found_rest = get("/collections/home/repos/home/find" + found_query);
  ASSERT_EQ(found_rest.status, 200U);
  EXPECT_EQ(found_rest.body.find("/f_0999</code>"), std::string::npos);
  EXPECT_NE(found_rest.body.find("/f_1098</code>"), std::string::npos);
  EXPECT_NE(found_rest.body.find(" 1 B "), std::string::npos);
  EXPECT_EQ(next_rows_query(found_rest.body), "");
  EXPECT_EQ(html5_parse_error(found_rest.body), "");
  stop();
}

}  // namespace
}  // namespace quarrytide
