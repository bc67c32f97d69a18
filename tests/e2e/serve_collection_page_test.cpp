// The collection page of a served collection after command-line runs: a backup whose rustic wrote
// markup on its standard error, and a check that failed.
#include <regex>

#include <gtest/gtest.h>

#include "e2e/serve_fixture.hpp"
#include "support/web_login.hpp"
#include "ui/page_checks.hpp"

namespace quarrytide {
namespace {

// Records two runs from the command line before serving (a backup whose rustic stderr holds
// markup, then a failed check), then checks that the page shows the check as current and escapes
// the markup.
TEST_F(ServeTest, ALoggedInBrowserGetsACollectionPageWithItsRunsIssueAndLog) {
  write_text_file(root / "src/home/file.txt", "some data");
  const auto repo = [&](const char* name) { return (root / "repos" / name).string(); };
  // The forget and copy sections and the second offsite profile give the page a copy target, which
  // is why it offers a run on repos/offsite.
  write_text_file(root / "config/rustic/home.toml",
                  "[repository]\nrepository = \"" + repo("home") + "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n"
                  "[copy]\ntargets = [\"offsite\"]\n\n[[backup.snapshots]]\nsources = [\"" + (root / "src/home").string() + "\"]\n");
  write_text_file(root / "config/rustic/offsite.toml",
                  "[repository]\nrepository = \"" + repo("offsite") + "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n");
  hand_over();
  const ProgramResult backup = run({"backup", "-c", "home"}, {{"RUSTIC_STANDIN_STDERR_BACKUP", "<img src=x onerror=alert(1)>\n"}});
  ASSERT_EQ(backup.exit_code, 0) << backup.out << backup.err;
  const ProgramResult check = run({"check", "-c", "home"}, {{"RUSTIC_STANDIN_FAIL_CHECK", "1"}});
  ASSERT_NE(check.exit_code, 0) << check.out << check.err;
  const auto runs = stored_runs(root / "state", "home");
  ASSERT_EQ(runs.size(), 2u);
  // The indexing takes the newer run, the check, at index 0.
  const std::int64_t backup_id = runs[1].id;
  const std::int64_t check_id = runs[0].id;

  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  session = log_in();
  ASSERT_TRUE(session);

  // The collection's page selects the newest run, the failed check.
  const auto page = get("/collections/home");
  ASSERT_EQ(page.status, 200u) << page.head << page.body;
  // Each part is looked for anywhere in the body, not in order.
  for (const std::string& part :
       {std::string("<nav class=\"crumbs\"><a href=\"/\">Collections</a>"), std::string("<span class=\"dot failure\""),
        std::string("hx-delete=\"/collections/home/failures/check%3Ahome\""),
        std::string("?kind=restore&amp;source=0\""), std::string("hx-post=\"/collections/home/repos/offsite/runs\""),
        "<pre class=\"log\" tabindex=\"0\" id=\"log-" + std::to_string(check_id) + "\">",
        std::string("<tr aria-current=\"true\">")}) {
    EXPECT_NE(page.body.find(part), std::string::npos) << part << "\n" << page.body;
  }
  EXPECT_EQ(html5_parse_error(page.body), "");
  EXPECT_EQ(inline_code_in(page.body), "");

  // The backup's own page: its commands, and its log with rustic's markup escaped.
  const auto backup_page = get("/collections/home/runs/" + std::to_string(backup_id));
  ASSERT_EQ(backup_page.status, 200u) << backup_page.body;
  EXPECT_NE(backup_page.body.find("Copy commands"), std::string::npos);
  EXPECT_NE(backup_page.body.find(" backup "), std::string::npos);
  // The log line must carry a time, the collection prefix and the tag with its angle brackets as
  // numeric entities.
  EXPECT_TRUE(std::regex_search(backup_page.body, std::regex(R"(<span[^>]*>\d\d:\d\d:\d\d \[home\] &#60;img src=x onerror=alert\(1\)&#62;)")))
      << backup_page.body;
  EXPECT_EQ(backup_page.body.find("<img src=x"), std::string::npos);
  EXPECT_EQ(html5_parse_error(backup_page.body), "");

  // The not-found text follows Accept-Language; "%2e%2e" decodes to ".." and is not found, while a
  // non-numeric run id is a bad request.
  EXPECT_EQ(get("/collections/nope").body, "collection not found\n");
  EXPECT_EQ(get("/collections/nope", {"-H", "Accept-Language: it"}).body, "collezione non trovata\n");
  EXPECT_EQ(get("/collections/%2e%2e").status, 404u);
  EXPECT_EQ(get("/collections/home/runs/abc").status, 400u);
  const auto italian = get("/collections/home/runs/" + std::to_string(backup_id), {"-H", "Accept-Language: it"});
  EXPECT_NE(italian.body.find("<html lang=\"it\""), std::string::npos);

  // A SIGTERM must end the server with exit code 0 within 20 seconds.
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

}  // namespace
}  // namespace quarrytide
