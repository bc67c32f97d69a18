// /metrics of the real server as a monitoring system reads it: curl with the metrics token as a
// bearer token, and the text handed to Prometheus's own checker (`promtool check metrics`, from
// Debian's prometheus package); before any collection, after stand-in runs, and in Italian.
#include <signal.h>

#include <algorithm>

#include "e2e/serve_fixture.hpp"
#include "sys/child_process.hpp"

namespace quarrytide {
namespace {

struct ServeMetricsTest : ServeTest {
  // What promtool says about the text; empty when it accepts it.
  static std::string promtool_complaint(const std::string& text) {
    const auto promtool = sys::find_on_path("promtool");
    if (!promtool) return "promtool is not installed: run scripts/setup";
    const auto checked = run_program({promtool->string(), "check", "metrics"}, {.input = text});
    return checked.exit_code == 0 ? std::string() : checked.out + checked.err;
  }

  const std::string metrics_token = "the-metrics-token-of-the-scrape";

  WireAnswer metrics(std::vector<std::string> more = {}) const {
    more.insert(more.begin(), {"-H", "Authorization: Bearer " + metrics_token});
    return curl("/metrics", std::move(more));
  }

  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  std::unique_ptr<RunningProgram> start_with_metrics_token() const {
    return start({"serve"}, {{"QUARRYTIDE_METRICS_TOKEN", metrics_token}});
  }
};

TEST_F(ServeMetricsTest, TheMetricsTokenReadsSixCheckedLinesBeforeAnyCollection) {
  auto server = start_with_metrics_token();
  ASSERT_TRUE(printed(*server, serving_line())) << server->out() << server->err();

  const auto answer = metrics();
  ASSERT_EQ(answer.status, 200u) << answer.head << answer.body;
  EXPECT_EQ(answer.header("Content-Type"), "text/plain; version=0.0.4");
  EXPECT_EQ(answer.header("Cache-Control"), "no-store");
  for (const auto& [name, value] : security_headers) EXPECT_EQ(answer.header(name), value) << name;
  EXPECT_EQ(promtool_complaint(answer.body), "") << answer.body;
  const auto lines = lines_of(answer.body);
  ASSERT_EQ(lines.size(), 6u) << answer.body;
  EXPECT_TRUE(answer.body.ends_with('\n'));
  EXPECT_EQ(lines[1], "# TYPE process_start_time_seconds gauge");
  EXPECT_TRUE(lines[5].starts_with("quarrytide_build_info{version=\"")) << lines[5];

  // The same token reads the status, and nothing of the admin's pages; no token, no metrics.
  EXPECT_EQ(curl("/status", {"-H", "Authorization: Bearer " + metrics_token}).status, 200u);
  const auto overview = curl("/", {"-H", "Authorization: Bearer " + metrics_token});
  EXPECT_EQ(overview.status, 403u) << overview.body;
  const auto login = curl("/login", {"-H", "Authorization: Bearer " + metrics_token});
  EXPECT_EQ(login.status, 200u) << "the login form, where the admin logs in";
  EXPECT_NE(login.body.find("name=\"token\""), std::string::npos) << login.body;
  const auto anonymous = curl("/metrics");
  EXPECT_EQ(anonymous.status, 401u);
  EXPECT_EQ(anonymous.body, "log in first\n");
  for (const auto& [name, value] : security_headers) EXPECT_EQ(anonymous.header(name), value) << name;
  EXPECT_EQ(curl("/metrics", {"-H", "Authorization: Bearer N"}).status, 401u);

  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

// A collection whose name holds a double quote and a backslash, backed up with a copy to its
// target and then checked with a failure, as the command line leaves them in the state folder.
TEST_F(ServeMetricsTest, StandInRunsOfAnOddlyNamedCollectionAreCheckedInEnglishAndItalian) {
  const std::string name = "a\"b\\c";
  write_text_file(root / "src/home/file.txt", "some data");
  write_text_file(root / "config/rustic" / (name + ".toml"),
                  "[repository]\nrepository = \"" + (root / "repos/abc").string() + "\"\npassword = \"secret\"\n\n"
                  "[copy]\ntargets = [\"offsite\"]\n\n[[backup.snapshots]]\nsources = [\"" +
                      (root / "src/home").string() + "\"]\n");
  write_text_file(root / "config/rustic/offsite.toml",
                  "[repository]\nrepository = \"" + (root / "repos/offsite").string() + "\"\npassword = \"secret\"\n");
  hand_over();
  const auto backup = run({"backup", "-c", name});
  ASSERT_EQ(backup.exit_code, 0) << backup.out << backup.err;
  const auto check = run({"check", "-c", name}, {{"RUSTIC_STANDIN_FAIL_CHECK", "1"}});
  ASSERT_NE(check.exit_code, 0) << check.out << check.err;

  auto server = start_with_metrics_token();
  ASSERT_TRUE(printed(*server, serving_line())) << server->out() << server->err();

  const std::string labels = R"(collection="a\"b\\c",repository=)";
  const auto english = metrics();
  ASSERT_EQ(english.status, 200u) << english.head << english.body;
  EXPECT_EQ(promtool_complaint(english.body), "") << english.body;
  for (const std::string& sample : std::vector<std::string>{
           R"(quarrytide_collection_status{collection="a\"b\\c"} )",
           "quarrytide_newest_snapshot_timestamp_seconds{" + labels + R"("a\"b\\c"} )",
           "quarrytide_last_success_timestamp_seconds{" + labels + R"("offsite",step="copy"} )",
           "quarrytide_consecutive_failures{" + labels + R"("a\"b\\c",step="snapshot"} 0)",
           "quarrytide_consecutive_failures{" + labels + R"("offsite",step="copy"} 0)",
           "quarrytide_consecutive_failures{" + labels + R"("a\"b\\c",step="check"} 1)",
           "quarrytide_repository_status{" + labels + R"("offsite"} )",
           "quarrytide_snapshots{" + labels + R"("a\"b\\c"} 1)",
           "quarrytide_snapshots{" + labels + R"("offsite"} 1)",
       }) {
    EXPECT_NE(english.body.find("\n" + sample), std::string::npos) << sample << "\n" << english.body;
  }
  EXPECT_NE(english.body.find("# HELP quarrytide_collection_status 0 healthy, 1 degraded, 2 failing\n"),
            std::string::npos);

  const auto italian = metrics({"-H", "Accept-Language: it"});
  ASSERT_EQ(italian.status, 200u);
  EXPECT_EQ(promtool_complaint(italian.body), "") << italian.body;
  EXPECT_TRUE(italian.body.starts_with("# HELP process_start_time_seconds quando è partito il server\n")) << italian.body;
  // The same samples, only the help lines in the other language.
  const auto samples = [](const std::string& text) {
    auto lines = lines_of(text);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("# HELP "); });
    return lines;
  };
  EXPECT_EQ(samples(italian.body), samples(english.body));
  EXPECT_NE(italian.body, english.body);

  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

}  // namespace
}  // namespace quarrytide
