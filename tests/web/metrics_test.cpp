// The metrics exposition's text, from health records and stored inventories the test builds.
#include "web/metrics.hpp"

#include <map>

#include <gtest/gtest.h>

#include "base/i18n.hpp"
#include "support/catalog_language.hpp"
#include "support/process.hpp"
#include "sys/child_process.hpp"

namespace quarrytide {
namespace {

// The id and hostname are fixed, the time has whole seconds only, and the summary may be missing,
// as in a listing without stored statistics.
Snapshot snapshot(std::int64_t at, std::vector<std::string> paths, std::optional<Summary> summary) {
  return Snapshot{.id = {"abcd"}, .time = {at, 0}, .paths = std::move(paths), .hostname = "h", .summary = summary};
}

// The inventories map uses std::less<>, allowing keys to be compared without first building the
// full key type.
struct Fixture {
  std::vector<CollectionHealth> report;
  std::map<std::pair<std::string, std::string>, SharedInventory, std::less<>> inventories;

  MetricsSource source() const {
    // 1'700'000'000 s plus 250'000'000 ns is the 1700000000.25 printed in server_lines.
    return {.started_at = {1'700'000'000, 250'000'000},
            .version = "2.1.0",
            .report = report,
            .inventory = [this](std::string_view collection, std::string_view repository) -> SharedInventory {
              // A collection and repository pair with no stored inventory gives nullptr, so no
              // snapshot or size rows are written for it.
              const auto found = inventories.find(std::pair{std::string(collection), std::string(repository)});
              return found == inventories.end() ? nullptr : found->second;
            }};
  }
};

// The server's two families, which every text starts with.
const std::string server_lines =
    "# HELP process_start_time_seconds when the server started\n"
    "# TYPE process_start_time_seconds gauge\n"
    "process_start_time_seconds 1700000000.25\n"
    "# HELP quarrytide_build_info always 1, with the version as a label\n"
    "# TYPE quarrytide_build_info gauge\n"
    "quarrytide_build_info{version=\"2.1.0\"} 1\n";

// With an empty report only the two server families remain: a HELP, a TYPE and a sample line each.
TEST(Metrics, NoCollectionsGiveSixLines) {
  InLanguage english("en");
  const Fixture fixture;
  EXPECT_EQ(metrics_text(fixture.source()), server_lines);
}

// A collection with a quote, a backslash and a line feed in its name, issues of two kinds, a
// primary with a listing and a copy target whose listing has no stored size; an unreadable
// profile's record whose listing failed.
Fixture sample_collections() {
  Fixture fixture;
  // The name holds a quote, a backslash and a line feed, which the expected text shows escaped
  // inside the label value.
  CollectionHealth& health = fixture.report.emplace_back();
  health.title = "a\"b\\c\nd";
  health.level = HealthLevel::Failure;
  // Issues are counted by kind, here failed 1 and missing 3, one row per kind, with failed written
  // before missing.
  health.issues = {{issue::Missing{}}, {issue::Failed{}}, {issue::Missing{}}, {issue::Missing{}}};
  // The two failures become the snapshot step's consecutive_failures of 2 on repository home; its
  // last_ok shows no last_success row.
  health.backup_step = LastStep{.last_ok = Timestamp{100, 0}, .failures = 2};
  health.primary.name = "home";
  // 200 s plus 500'000'000 ns is printed as 200.5.
  health.primary.latest_snapshot = Timestamp{200, 500'000'000};
  // The prune step has a success and its failures default to 0, so it gets both a last_success row
  // of 150 and a consecutive_failures row of 0.
  health.primary.prune = LastStep{.last_ok = Timestamp{150, 0}};
  // The missing primary gives repository_status 2 and the stale target below gives 1.
  health.primary.status = {repo_status::Missing{.primary = true}};
  // One entry in running is enough for collection_running to be 1.
  health.running.emplace_back();
  RepoSummary& target = health.targets.emplace_back();
  target.name = "offsite";
  target.copy = LastStep{.failures = 1};
  target.lag = Lag{.behind_since = Timestamp{120, 0}};
  target.status = {repo_status::Stale{}};
  // The second collection is only titled and named; its status rows read 0, and its failed listing
  // adds no snapshot rows.
  fixture.report.emplace_back().title = "broken";
  fixture.report.back().primary.name = "broken";

  // The newest snapshot of each source sums into the snapshot rows. /a is newest at time 10
  // (first) and /b at time 20 (second), giving files 3+4=7, bytes 1000+24=1024, added 10+0=10 and
  // duration 1.5+0.25=1.75; the older /a at time 5 is left out.
  const Summary first{.total_files_processed = 3, .total_bytes_processed = 1000, .data_added_packed = 10, .backup_duration = 1.5};
  const Summary second{.total_files_processed = 4, .total_bytes_processed = 24, .data_added_packed = 0, .backup_duration = 0.25};
  fixture.inventories[{"home", "home"}] = std::make_shared<const Inventory>(Inventory{
      .result = RepoInfo{.snapshots = {snapshot(10, {"/a"}, first), snapshot(20, {"/b"}, second), snapshot(5, {"/a"}, second)},
                         .stored = 123456789012}});
  // The target's only snapshot has no summary and its listing has no stored size, so offsite gets
  // a snapshot count of 1 but no size or per-snapshot rows.
  fixture.inventories[{"home", "offsite"}] =
      std::make_shared<const Inventory>(Inventory{.result = RepoInfo{.snapshots = {snapshot(10, {"/a"}, std::nullopt)}}});
  fixture.inventories[{"broken", "broken"}] =
      std::make_shared<const Inventory>(Inventory{.result = std::unexpected(std::string("no repository"))});
  return fixture;
}

TEST(Metrics, CollectionsRepositoriesAndSteps) {
  InLanguage english("en");
  const Fixture fixture = sample_collections();
  const std::string c = R"(collection="a\"b\\c\nd")";
  EXPECT_EQ(metrics_text(fixture.source()),
            server_lines +
            "# HELP quarrytide_collection_status 0 healthy, 1 degraded, 2 failing\n"
            "# TYPE quarrytide_collection_status gauge\n"
            "quarrytide_collection_status{" + c + "} 2\n"
            "quarrytide_collection_status{collection=\"broken\"} 0\n"
            "# HELP quarrytide_collection_running 1 while the collection has a run in progress\n"
            "# TYPE quarrytide_collection_running gauge\n"
            "quarrytide_collection_running{" + c + "} 1\n"
            "quarrytide_collection_running{collection=\"broken\"} 0\n"
            "# HELP quarrytide_issues the collection's issues of this kind\n"
            "# TYPE quarrytide_issues gauge\n"
            "quarrytide_issues{" + c + ",kind=\"failed\"} 1\n"
            "quarrytide_issues{" + c + ",kind=\"missing\"} 3\n"
            "# HELP quarrytide_newest_snapshot_timestamp_seconds the newest snapshot in the repository\n"
            "# TYPE quarrytide_newest_snapshot_timestamp_seconds gauge\n"
            "quarrytide_newest_snapshot_timestamp_seconds{" + c + ",repository=\"home\"} 200.5\n"
            "# HELP quarrytide_behind_since_timestamp_seconds the oldest snapshot that a copy target does not have\n"
            "# TYPE quarrytide_behind_since_timestamp_seconds gauge\n"
            "quarrytide_behind_since_timestamp_seconds{" + c + ",repository=\"offsite\"} 120\n"
            "# HELP quarrytide_repository_status 0 healthy, 1 degraded, 2 failing\n"
            "# TYPE quarrytide_repository_status gauge\n"
            "quarrytide_repository_status{" + c + ",repository=\"home\"} 2\n"
            "quarrytide_repository_status{" + c + ",repository=\"offsite\"} 1\n"
            "quarrytide_repository_status{collection=\"broken\",repository=\"broken\"} 0\n"
            "# HELP quarrytide_snapshots the collection's snapshots in the repository\n"
            "# TYPE quarrytide_snapshots gauge\n"
            "quarrytide_snapshots{" + c + ",repository=\"home\"} 3\n"
            "quarrytide_snapshots{" + c + ",repository=\"offsite\"} 1\n"
            "# HELP quarrytide_stored_bytes the repository's packed data\n"
            "# TYPE quarrytide_stored_bytes gauge\n"
            "quarrytide_stored_bytes{" + c + ",repository=\"home\"} 123456789012\n"
            "# HELP quarrytide_snapshot_files the files in the newest snapshot of each source\n"
            "# TYPE quarrytide_snapshot_files gauge\n"
            "quarrytide_snapshot_files{" + c + ",repository=\"home\"} 7\n"
            "# HELP quarrytide_snapshot_processed_bytes the bytes the newest snapshot of each source read\n"
            "# TYPE quarrytide_snapshot_processed_bytes gauge\n"
            "quarrytide_snapshot_processed_bytes{" + c + ",repository=\"home\"} 1024\n"
            "# HELP quarrytide_snapshot_added_bytes the packed data that the newest snapshot of each source added\n"
            "# TYPE quarrytide_snapshot_added_bytes gauge\n"
            "quarrytide_snapshot_added_bytes{" + c + ",repository=\"home\"} 10\n"
            "# HELP quarrytide_snapshot_duration_seconds the time the newest snapshot of each source took\n"
            "# TYPE quarrytide_snapshot_duration_seconds gauge\n"
            "quarrytide_snapshot_duration_seconds{" + c + ",repository=\"home\"} 1.75\n"
            "# HELP quarrytide_last_success_timestamp_seconds the step's last success\n"
            "# TYPE quarrytide_last_success_timestamp_seconds gauge\n"
            "quarrytide_last_success_timestamp_seconds{" + c + ",repository=\"home\",step=\"prune\"} 150\n"
            "# HELP quarrytide_consecutive_failures the step's failures since its last success\n"
            "# TYPE quarrytide_consecutive_failures gauge\n"
            "quarrytide_consecutive_failures{" + c + ",repository=\"home\",step=\"snapshot\"} 2\n"
            "quarrytide_consecutive_failures{" + c + ",repository=\"home\",step=\"prune\"} 0\n"
            "quarrytide_consecutive_failures{" + c + ",repository=\"offsite\",step=\"copy\"} 1\n");
}

// The collection's own snapshot step belongs to the primary's profile: a copy target under the
// same profile name gets it too, another target never.
TEST(Metrics, TheSnapshotStepGoesToTheRepositoriesOfThePrimarysProfile) {
  InLanguage english("en");
  Fixture fixture;
  CollectionHealth& health = fixture.report.emplace_back();
  health.title = "c";
  health.backup_step = LastStep{.last_ok = Timestamp{100, 0}, .failures = 4};
  health.primary.name = "home";
  // The first target shares the primary's name "home", so the snapshot step's row appears twice;
  // the "offsite" target gets no step row at all.
  health.targets.emplace_back().name = "home";
  health.targets.emplace_back().name = "offsite";
  const auto text = metrics_text(fixture.source());
  const std::string snapshot_step = "quarrytide_consecutive_failures{collection=\"c\",repository=\"home\",step=\"snapshot\"} 4\n";
  // The second search starts one past the first match, so it can only find a separate second row.
  const auto first = text.find(snapshot_step);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(snapshot_step, first + 1), std::string::npos) << text;
  EXPECT_EQ(text.find("repository=\"offsite\",step="), std::string::npos) << text;
  // The backup step has a last_ok, yet no last_success row is written for it.
  EXPECT_EQ(text.find("last_success"), std::string::npos) << "the snapshot step has no last-success sample";
}

TEST(Metrics, ValuesInPlainDecimal) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0, "0"}, {1, "1"}, {1.5, "1.5"}, {1e21, "1000000000000000000000"}, {0.1, "0.1"}, {1e-7, "0.0000001"}};
  for (const auto& [value, text] : cases) {
    MetricSamples samples;
    // With no labels the sample has no braces; samples are kept per family and read back by the
    // family's enum value.
    write_metric_samples(samples, MetricFamily::Snapshots, {}, value);
    EXPECT_EQ(samples[static_cast<std::size_t>(MetricFamily::Snapshots)], std::string("quarrytide_snapshots ") + text + "\n");
  }
}

TEST(Metrics, HelpTextsInTheRequestsLanguage) {
  InLanguage italian("it");
  EXPECT_EQ(metric_help_message(MetricFamily::ProcessStartTime), "quando è partito il server");
  // Only a "0 " is checked in the Italian status help, in which the codes stay digits.
  EXPECT_NE(metric_help_message(MetricFamily::CollectionStatus).find("0 "), std::string::npos);
}

// A help text with a backslash or a line break would otherwise end its line early or read as an
// escape.
TEST(Metrics, HelpLinesEscapeBackslashAndLineFeed) {
  // The second line is a continuation of the message, joined to the first with a line feed and
  // without its indentation.
  const CatalogFile catalog{"en/quarrytide.ftl",
                            "metric-process-start-time-seconds = back \\ slash \"quoted\"\n    second line\n"};
  // The override replaces the language catalog with a bundle built from this single file until the
  // end of the test.
  const CurrentLanguageOverride language(
      build_catalog_bundle(std::vector<LanguageIdentifier>{*LanguageIdentifier::parse("en")}, std::span(&catalog, 1)));
  const Fixture fixture;
  const auto text = metrics_text(fixture.source());
  // In the HELP line the backslash is doubled and the line feed becomes \n, while the quotes stay
  // as they are.
  EXPECT_TRUE(text.starts_with("# HELP process_start_time_seconds back \\\\ slash \"quoted\"\\nsecond line\n"))
      << text;
}

// Prometheus's own checker reads every text; it comes with Debian's prometheus package.
TEST(Metrics, PromtoolAcceptsTheText) {
  const auto promtool = sys::find_on_path("promtool");
  // The test is skipped, not failed, when promtool is not on PATH.
  if (!promtool) GTEST_SKIP() << "promtool is not installed";
  const Fixture empty;
  const Fixture collections = sample_collections();
  // Both languages with both fixtures give four texts, each checked on its own.
  for (const char* language : {"en", "it"}) {
    InLanguage chosen(language);
    for (const auto* fixture : {&empty, &collections}) {
      // "check metrics" reads the text from standard input; on rejection, its output is added to
      // the failure message.
      const auto checked = run_program({promtool->string(), "check", "metrics"}, {.input = metrics_text(fixture->source())});
      EXPECT_EQ(checked.exit_code, 0) << language << ": " << checked.out << checked.err;
    }
  }
}

}  // namespace
}  // namespace quarrytide
