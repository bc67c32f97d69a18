// The repository page of a copy target after two command-line backups, each copied to it: its
// snapshots newest first with their links, the restore dialog of one of them with the snapshot's
// folder, the page in Italian, and not found for a repository of another collection.
#include <regex>

#include <gtest/gtest.h>

#include "e2e/serve_fixture.hpp"
#include "support/web_login.hpp"
#include "ui/page_checks.hpp"

namespace quarrytide {
namespace {

// Three profiles are written: home copies to offsite, and photos stands alone. Home is then backed
// up twice from the command line, with RUSTIC_STANDIN_NOW set later on the second run. After
// logging in, the test reads the offsite page under home. One regex takes each snapshot row's id
// and shown time, and the order of the times alone proves newest first. The ids it collects then
// drive the restore and download link checks and the dialog request.
TEST_F(ServeTest, ARepositoryPageListsTheCopiedSnapshotsNewestFirst) {
  const std::string sources = (root / "src/home").string();
  // Every profile gets the same repository table with the same password; only the folder under
  // root/repos differs.
  const auto repository = [&](const char* name) {
    return "[repository]\nrepository = \"" + (root / "repos" / name).string() + "\"\npassword = \"secret\"\n";
  };
  write_text_file(root / "src/home/file.txt", "some data");
  write_text_file(root / "config/rustic/home.toml", repository("home") + "\n[copy]\ntargets = [\"offsite\"]\n\n"
                                                        "[[backup.snapshots]]\nsources = [\"" + sources + "\"]\n");
  write_text_file(root / "config/rustic/offsite.toml", repository("offsite"));
  write_text_file(root / "config/rustic/photos.toml",
                  repository("photos") + "\n[[backup.snapshots]]\nsources = [\"" + sources + "\"]\n");
  hand_over();
  for (const char* now : {"2026-03-01T10:00:00Z", "2026-03-02T11:30:00Z"}) {
    const ProgramResult backup = run({"backup", "-c", "home"}, {{"RUSTIC_STANDIN_NOW", now}});
    ASSERT_EQ(backup.exit_code, 0) << backup.out << backup.err;
  }

  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  session = log_in();
  ASSERT_TRUE(session);

  const auto page = get("/collections/home/repos/offsite");
  ASSERT_EQ(page.status, 200u) << page.body;
  // Group 1 is the id from the snapshot link's target and group 2 is the time cell's text. A row
  // whose markup differs in any attribute or class is not matched, so it drops out of both lists
  // and the order check fails.
  const std::regex row(R"re(<tr><td class="nowrap"><a class="strong" href="/collections/home/repos/offsite/snapshots/(\w+)"><code>\w+</code></a></td><td class="nowrap">([^<]+)</td>)re");
  std::vector<std::string> ids;
  std::vector<std::string> times;
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), row), end; it != end; ++it) {
    ids.push_back((*it)[1]);
    times.push_back((*it)[2]);
  }
  // The later backup comes first, and times are shown to the minute, without seconds or zone, so
  // 11:30:00Z is shown as 11:30.
  ASSERT_EQ(times, (std::vector<std::string>{"2026-03-02 11:30", "2026-03-01 10:00"})) << page.body;
  for (const std::string& id : ids) {
    // The first & of the query is written as &amp; and the second as &#38;. Both are HTML escapes
    // of the same character, so the check pins the exact markup the page renders.
    EXPECT_TRUE(has(page.body, "hx-get=\"/collections/home/runs/new?kind=restore&amp;repo=offsite&#38;snapshot=" + id + "\""));
    EXPECT_TRUE(has(page.body, "href=\"/collections/home/repos/offsite/snapshots/" + id + "/download\""));
  }
  EXPECT_FALSE(has(page.body, "spinner"));
  EXPECT_EQ(html5_parse_error(page.body), "");
  EXPECT_EQ(inline_code_in(page.body), "");

  // The restore button's dialog: the snapshot's folder from the stored listing.
  const auto dialog =
      get("/collections/home/runs/new?kind=restore&repo=offsite&snapshot=" + ids.front(), {"-H", "hx-request: true"});
  ASSERT_EQ(dialog.status, 200u) << dialog.body;
  EXPECT_TRUE(has(dialog.body, "<div><code>" + sources + "</code></div>")) << dialog.body;
  EXPECT_TRUE(dialog.body.starts_with("<form ")) << dialog.body;

  // The same page, asked for in Italian, changes the html lang attribute and the breadcrumb label.
  const auto italian = get("/collections/home/repos/offsite", {"-H", "Accept-Language: it"});
  EXPECT_TRUE(has(italian.body, "<html lang=\"it\"")) << italian.body;
  EXPECT_TRUE(has(italian.body, "<a href=\"/\">Collezioni</a>")) << italian.body;

  // Photos is a collection of its own, not a copy target of home, so under home it is not found,
  // with a plain text body.
  const auto other = get("/collections/home/repos/photos");
  EXPECT_EQ(other.status, 404u);
  EXPECT_EQ(other.body, "repository not found\n");
  // SIGTERM must end the server with exit code 0 within 20 seconds.
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

}  // namespace
}  // namespace quarrytide
