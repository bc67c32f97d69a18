/*
 * Checks how rustic's JSON output is read into records: snapshot groups, forget decisions,
 * repository stats, dry-run plans and backup summaries, plus the rule for snapshot ids. Each
 * reader takes a RusticOutput built by output_of, or plain text, together with the fixed version,
 * and returns the records or an error. Finding the JSON record inside text that carries notes
 * around it is tested on its own. read_snapshots_output goes through a ScriptedRunner, so the test
 * sees the arguments that were run and the kind of error each failure gives.
 */
#include <gtest/gtest.h>

#include "rustic/snapshot.hpp"
#include "rustic/stats.hpp"
#include "support/fake_runners.hpp"
#include "support/recording_sink.hpp"

namespace quarrytide {
namespace {

// Handed to every reader; only its major, minor and patch parts are set.
const SemanticVersion version{0, 12, 0, {}, {}};

RusticOutput output_of(std::string command, std::string stdout_text) {
  RusticOutput output;
  output.command = std::move(command);
  output.stdout_text = std::move(stdout_text);
  output.exit_code = 0;
  output.success = true;
  return output;
}

// extra is inserted before the closing brace, so it must start with a comma.
std::string snapshot_json(std::string_view extra = "") {
  return std::string(R"({"id":"0a1b2c3d","time":"2026-03-01T08:15:30.25+01:00","paths":["/data"])") +
         std::string(extra) + "}";
}

std::expected<Snapshot, std::string> snapshot_from(std::string_view groups_json) {
  auto groups = read_snapshot_groups(output_of("snapshots", std::string(groups_json)), version);
  if (!groups) return std::unexpected(to_long_text(groups.error()));
  // Any shape other than one group holding one snapshot is reported as the text shape; reading
  // errors come back as their long text.
  if (groups->size() != 1 || (*groups)[0].snapshots.size() != 1) return std::unexpected(std::string("shape"));
  return (*groups)[0].snapshots[0];
}

std::string in_group(std::string_view snapshot) {
  return std::string(R"([{"group_key":{"hostname":"h"},"snapshots":[)") + std::string(snapshot) + "]}]";
}

TEST(SnapshotId, FollowsTheRuleOnTheWholeText) {
  // Hex digits in either case, from 4 up to 64 of them, are accepted and kept as written.
  for (std::string_view good : {"0a1b", "DEADBEEF", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}) {
    auto id = check_snapshot_id(good);
    ASSERT_TRUE(id) << good;
    EXPECT_EQ(id->text, good);
  }
  // Three or sixty-five digits, a non-hex letter, a leading space and the empty text are refused,
  // and the error carries the text unchanged.
  for (std::string_view bad : {"0a1", "12g4", " 1234", "",
                               "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"}) {
    auto id = check_snapshot_id(bad);
    ASSERT_FALSE(id) << bad;
    EXPECT_EQ(id.error().id, bad);
  }
}

TEST(SnapshotRecords, ReadFieldsAndDefaults) {
  auto snapshot = snapshot_from(in_group(snapshot_json(R"(,"summary":{"total_files_processed":3,"backup_duration":2},"x":[1,{}])")));
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->id.text, "0a1b2c3d");
  // The +01:00 offset is taken off, so the seconds count the hour before the written one in UTC,
  // and the fraction .25 becomes 250'000'000 nanoseconds.
  EXPECT_EQ(snapshot->time, (Timestamp{1772349330, 250'000'000}));
  EXPECT_EQ(snapshot->paths, (std::vector<std::string>{"/data"}));
  // A missing hostname reads as empty text, while a missing original stays empty and missing
  // summary counters read as 0.
  EXPECT_EQ(snapshot->hostname, "");
  EXPECT_EQ(snapshot->original, std::nullopt);
  // backup_duration 2 becomes 2.0, and the unknown x field is skipped.
  EXPECT_EQ(snapshot->summary, (Summary{3, 0, 0, 2.0}));

  struct Case { const char* label; std::string json; bool reads; };
  // Null is allowed for original and summary but not for hostname; a repeated key, an original
  // that is not an id, a missing time and a negative counter are each refused, while the array
  // form is read by position.
  const Case cases[] = {
      {"null original and summary", snapshot_json(R"(,"original":null,"summary":null)"), true},
      {"null hostname", snapshot_json(R"(,"hostname":null)"), false},
      {"repeated key", snapshot_json(R"(,"paths":[])"), false},
      {"bad original", snapshot_json(R"(,"original":"xyz!")"), false},
      {"missing time", R"({"id":"abcd","paths":[]})", false},
      {"array form", R"(["abcd","2026-01-01T00:00:00Z",["/a"],"host"])", true},
      {"negative counter", snapshot_json(R"(,"summary":{"data_added_packed":-1})"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot_from(in_group(c.json)).has_value(), c.reads) << c.label;
}

TEST(SnapshotRecords, GroupKeysAndForgetDecisions) {
  auto groups = read_snapshot_groups(
      output_of("snapshots", R"([{"group_key":{"hostname":"h","label":"l","paths":["/p"]},"snapshots":[]},)"
                             R"({"group_key":{},"snapshots":[]}])"),
      version);
  ASSERT_TRUE(groups);
  EXPECT_EQ((*groups)[0].group_key.hostname, "h");
  // A group key's hostname is optional and stays empty when absent, unlike a snapshot's hostname.
  EXPECT_EQ((*groups)[1].group_key.hostname, std::nullopt);

  auto forget = read_forget_groups(
      output_of("forget", "[{\"items\":[{\"snapshot\":" + snapshot_json() + ",\"keep\":true,\"reasons\":[\"last\"]},"
                          "{\"snapshot\":" + snapshot_json() + ",\"keep\":false}]}]"),
      version);
  ASSERT_TRUE(forget) << to_long_text(forget.error());
  // Reasons may be left out and then read as empty, but an item without keep is refused.
  EXPECT_EQ((*forget)[0].items[0].reasons, (std::vector<std::string>{"last"}));
  EXPECT_TRUE((*forget)[0].items[1].reasons.empty());
  EXPECT_FALSE(read_forget_groups(output_of("forget", "[{\"items\":[{\"snapshot\":" + snapshot_json() + "}]}]"), version));
}

TEST(FindJsonRecord, LooksAtLineStartsThenTheWholeText) {
  struct Case { const char* label; std::string stdout_text; bool found; };
  const std::string groups = R"([{"group_key":{},"snapshots":[]}])";
  // A record is looked for where a line starts, and text after it is ignored; leading spaces are
  // allowed only when the whole text is the record, and a value of the wrong kind at one line
  // start lets the search go on to the next.
  const Case cases[] = {
      {"after a note", "using config\n" + groups + "\n", true},
      {"text after it", groups + " trailing words\nmore", true},
      {"spread over lines", "[\n {\"group_key\":{},\n  \"snapshots\":[]}\n]\n", true},
      {"indented alone", "  " + groups + "\n", true},
      {"indented after a note", "note\n  " + groups, false},
      {"no JSON", "nothing here\n", false},
      {"wrong kind first", "[1,2]\n" + groups, true},
  };
  for (const auto& c : cases) {
    auto result = read_snapshot_groups(output_of("snapshots", c.stdout_text), version);
    EXPECT_EQ(result.has_value(), c.found) << c.label;
    if (!result) {
      // A miss is Unreadable and names the command whose output it was.
      EXPECT_TRUE(result.error().is<RusticError::Unreadable>()) << c.label;
      EXPECT_EQ(result.error().get<RusticError::Unreadable>()->command, "snapshots");
    }
  }
}

TEST(FindJsonRecord, ManyUnclosedLinesBeforeTheRecord) {
  // Each line opens a value that never closes: reading from every line start to the end took
  // minutes at this size.
  std::string text;
  // Each line opens an array that never closes, so every line start before the record fails to
  // read.
  for (int i = 0; i < 32'000; ++i) text += "[1,\n";
  text += R"([{"group_key":{},"snapshots":[]}])";
  auto result = read_snapshot_groups(output_of("snapshots", text), version);
  ASSERT_TRUE(result) << to_long_text(result.error());
  EXPECT_EQ(result->size(), 1u);
  // Values nested over lines are taken whole or from an inner line start alike.
  auto nested = read_snapshot_groups(output_of("snapshots", "[\n" + std::string(R"([{"group_key":{},"snapshots":[]}])") + "\n"), version);
  ASSERT_TRUE(nested) << to_long_text(nested.error());
}

TEST(SnapshotRecords, ARepeatedKeyIsRefusedOnlyWhereItIsRead) {
  // Repeated keys inside a field the reader skips are let through.
  auto skipped = snapshot_from(in_group(snapshot_json(R"(,"unknown":{"a":1,"a":[{"b":1,"b":2}]})")));
  EXPECT_TRUE(skipped) << skipped.error();
  auto read = snapshot_from(in_group(snapshot_json(R"(,"hostname":"a","hostname":"b")")));
  ASSERT_FALSE(read);
  // The error text names the repeated field.
  EXPECT_NE(read.error().find("duplicate field `hostname`"), std::string::npos) << read.error();
}

TEST(ReadSnapshotsOutput, TakesTheAskedIdAndReportsEachFailure) {
  RecordingSink sink;
  // The note line before the object is skipped.
  ScriptedRunner runner(output_of("cat", "note\n{\"id\":\"ffff\",\"time\":\"2026-01-01T00:00:00Z\",\"paths\":[]}"));
  auto snapshot = read_snapshots_output({&runner, version}, sink, "p", "/", "ABCD");
  ASSERT_TRUE(snapshot) << to_long_text(snapshot.error());
  // The result carries the asked id as written, not the id in rustic's output.
  EXPECT_EQ(snapshot->id.text, "ABCD");
  // The id comes after --, which ends option parsing, so it cannot be taken for an option.
  EXPECT_EQ(runner.invocations, (std::vector<std::vector<std::string>>{{"cat", "snapshot", "--", "ABCD"}}));

  ScriptedRunner no_time(output_of("cat", R"({"paths":[]})"));
  auto missing = read_snapshots_output({&no_time, version}, sink, "p", "/", "abcd");
  ASSERT_FALSE(missing);
  // Output that is found but lacks time gives a reading error text.
  EXPECT_TRUE(std::holds_alternative<std::string>(missing.error().reason)) << "a reading error, not Unreadable";

  ScriptedRunner empty(output_of("cat", "no json"));
  auto unreadable = read_snapshots_output({&empty, version}, sink, "p", "/", "abcd");
  ASSERT_FALSE(unreadable);
  auto* error = std::get_if<RusticError>(&unreadable.error().reason);
  ASSERT_TRUE(error && error->is<RusticError::Unreadable>());
  EXPECT_EQ(error->get<RusticError::Unreadable>()->command, "cat");

  // Deep nesting is unreadable, never a crash.
  ScriptedRunner deep(output_of("cat", std::string(1'000'000, '[') + std::string(1'000'000, ']')));
  auto too_deep = read_snapshots_output({&deep, version}, sink, "p", "/", "abcd");
  ASSERT_FALSE(too_deep);
  error = std::get_if<RusticError>(&too_deep.error().reason);
  ASSERT_TRUE(error && error->is<RusticError::Unreadable>());

  RusticOutput failed = output_of("cat", "");
  failed.success = false;
  failed.exit_code = 1;
  ScriptedRunner failing(failed);
  auto absent = read_snapshots_output({&failing, version}, sink, "p", "/", "abcd");
  ASSERT_FALSE(absent);
  error = std::get_if<RusticError>(&absent.error().reason);
  // A failed run, here with empty output, is reported as NoSnapshot.
  ASSERT_TRUE(error && error->is<RusticError::NoSnapshot>());
}

TEST(StatsRecords, RepoStatsPlansListingsAndBackupIds) {
  auto stats = read_repo_stats(output_of("repoinfo", R"({"index":{"blobs":[{"size":10,"data_size":7,"n":1},{"size":5}]}})"),
                               version);
  ASSERT_TRUE(stats);
  ASSERT_TRUE(stats->index);
  // data_size defaults to 0 and the extra n is ignored, but size is required.
  EXPECT_EQ(stats->index->blobs, (std::vector<Sized>{{10, 7}, {5, 0}}));
  // A null or absent index reads as no index, not as a failure.
  EXPECT_FALSE(read_repo_stats(output_of("repoinfo", R"({"index":null})"), version)->index);
  EXPECT_FALSE(read_repo_stats(output_of("repoinfo", "{}"), version)->index);
  EXPECT_FALSE(read_repo_stats(output_of("repoinfo", R"({"index":{"blobs":[{"data_size":1}]}})"), version));

  // Plans may follow one another directly or across newlines; a plan without summary has none, and
  // an empty summary object reads as the default Summary.
  auto plans = read_dry_run_plan("{\"paths\":[\"/a\"]}\n{\"paths\":[\"/b\"],\"summary\":{}}{\"paths\":[]}");
  ASSERT_TRUE(plans) << plans.error();
  ASSERT_EQ(plans->size(), 3u);
  EXPECT_FALSE((*plans)[0].summary);
  EXPECT_EQ((*plans)[1].summary, Summary{});
  // A non-JSON line between plans refuses the whole text, and so does an object with no paths and
  // a null summary.
  EXPECT_FALSE(read_dry_run_plan("{\"paths\":[\"/a\"]}\nnote\n{\"paths\":[\"/b\"]}"));
  EXPECT_FALSE(read_dry_run_plan("{\"summary\":null}"));

}

TEST(RecordsTest, BackupSummariesSayWhatWasSavedOrFailToRead) {
  auto ids = read_backup_summaries(
      "{\"message_type\":\"status\",\"snapshot_id\":\"abcdabcd\"}\n"
      "not json\n"
      "  {\"message_type\":\"summary\",\"snapshot_id\":\"0123abcd\"}  \r\n"
      "{\"message_type\":\"summary\",\"files_new\":0}\n"
      "{\"message_type\":\"summary\",\"snapshot_id\":\"ffffffff\"}");
  // Status lines and lines that are not JSON are skipped, spaces and a carriage return around a
  // summary are allowed, and a summary without snapshot_id adds no id.
  ASSERT_TRUE(ids) << ids.error();
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ((*ids)[0].text, "0123abcd");
  EXPECT_EQ((*ids)[1].text, "ffffffff");

  auto unchanged = read_backup_summaries("{\"message_type\":\"summary\",\"files_new\":0}\n");
  // A lone summary without an id succeeds with no ids.
  ASSERT_TRUE(unchanged) << "nothing changed: a summary without an id";
  EXPECT_TRUE(unchanged->empty());

  // No summary, or one naming no snapshot: the output does not say what was saved.
  for (const char* text : {"", "garbage\n", "{\"message_type\":\"status\"}\n",
                           "{\"message_type\":\"summary\",\"snapshot_id\":\"zz\"}\n",
                           "{\"message_type\":\"summary\",\"snapshot_id\":7}\n"}) {
    // Without any summary line the text is refused, and so is a summary whose snapshot_id is not a
    // valid id or not a string.
    EXPECT_FALSE(read_backup_summaries(text)) << text;
  }
}

}  // namespace
}  // namespace quarrytide
