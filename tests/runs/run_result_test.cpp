/*
 * Checks the stored form of run results: every alternative of the RunResult variant is serialised
 * to JSON, parsed back, and asked for its kind name, subject and level. The samples table holds
 * one value per alternative in index order, so adding an alternative without a sample fails the
 * size check first. Further tests pin exact JSON shapes, the reading of older records, the refusal
 * of malformed input, the result record that pairs a form with level, subject and text, and how
 * run outcomes are emitted as text or JSON lines.
 */
#include "runs/run_result.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/style.hpp"
#include "support/captured_streams.hpp"

namespace quarrytide {
namespace {

using namespace run_result;
using nlohmann::json;

// Wraps a size alternative (Percent, Bytes or All) into a sampled check reading for the tables
// below.
CheckReading sample(auto size) { return CheckReading{CheckReading::Sample{SampleSize{size}}}; }

// Expected subject and level for one result; a nullopt subject means the kind names none.
struct Sample {
  RunResult result;
  std::optional<std::string> subject;
  ResultLevel level;
};

// One result of every kind, in the kinds' order.
std::vector<Sample> samples() {
  // Seconds and nanoseconds; the 250'000'000 ns exercise a fractional second.
  const Timestamp at{1'772'357'405, 250'000'000};
  const auto S = ResultLevel::Success;
  const auto W = ResultLevel::Warning;
  const auto F = ResultLevel::Failure;
  // Subjects are not always the first field: TestRestored names none although it has a repository,
  // Restored and WouldRestore use the path, Unmet uses its step. KeepsEverything is a success
  // among the warnings, and Joined takes the level it carries.
  return {
      {BackedUp{"docs", {"1a2b", "3c4d"}, true}, "docs", S},
      {Copied{"nas", 2}, "nas", S},
      {InSync{"nas"}, "nas", S},
      {Forgot{"docs", 0, 2, 1}, "docs", S},
      {Pruned{"docs", Freed{"1.0 GiB", "3.0 GiB", "12 MiB"}}, "docs", S},
      {Verified{"docs", CheckReading{CheckReading::Subset{3, 10}}}, "docs", S},
      {WouldBackUp{"docs", 12, 4096}, "docs", S},
      {WouldCopy{"nas", 3, true}, "nas", S},
      {WouldForget{"docs", 4}, "docs", S},
      {WouldPrune{"docs", std::nullopt}, "docs", S},
      {WouldCheck{"docs", sample(SampleSize::Percent{550})}, "docs", S},
      {WouldRecreate{"nas"}, "nas", S},
      {WouldCreatePrimary{"docs"}, "docs", S},
      {WouldRun{"test restore of home"}, std::nullopt, S},
      {NothingDue{NextRun{"backup", at}}, std::nullopt, S},
      {PrimaryCreated{"docs", "nas"}, "docs", S},
      {Recreated{"nas", "docs", 7}, "nas", S},
      {TargetRecreated{"nas"}, "nas", S},
      {PrimaryRecreatedEmpty{"docs"}, "docs", S},
      {Listable{"nas"}, "nas", S},
      {TestRestored{"docs", "1a2b", 1024, {{"/home", RestoreCounts{1, 2, 3, 4}}, {"/etc", std::nullopt}}},
       std::nullopt, S},
      {Restored{"/home", "docs", "1a2b", at, std::nullopt}, "/home", S},
      {WouldRestore{"/home", "docs", "1a2b", 3, 2048, "/tmp/out"}, "/home", S},
      {BackupRestored{"nas"}, std::nullopt, S},
      {LeftAsItIs{"/srv"}, "/srv", S},
      {RunningAlready{}, std::nullopt, S},
      {Joined{"backup", Trigger::Schedule, 4242, W}, std::nullopt, W},
      {HeldBack{"docs", {"/home", "/etc"}}, "docs", W},
      {Skipped{{{"/a", "denied"}}, 12}, std::nullopt, W},
      {ParentUnreadable{"docs", "/home", "missing blob"}, "docs", W},
      {Shrunk{{"/home"}, 10, std::nullopt}, std::nullopt, W},
      {PrunePostponed{"nas"}, "nas", W},
      {KeepsEverything{"nas"}, "nas", S},
      {Unavailable{"nas", "offline"}, "nas", W},
      {FallingBack{"docs", "nas", "corrupt"}, "docs", W},
      {SomeSources{1, 3}, std::nullopt, W},
      {Unmounted{"/mnt/usb"}, "/mnt/usb", W},
      {NoPlace{"/home"}, "/home", W},
      {Hooked{"/home"}, "/home", W},
      {NotRecreated{"nas", "docs", "locked"}, "nas", W},
      {Unmet{"copy to nas", {"snapshot to docs"}}, "copy to nas", W},
      {Dequeued{"too old"}, std::nullopt, W},
      {Failed{"prune docs", "exit 1", false}, "prune docs", F},
      {PrimaryUnavailable{"docs", "gone", true}, "docs", W},
      {CopyTargetUnusable{"nas", true}, std::nullopt, F},
      {NoTargetListed{}, std::nullopt, F},
      {MissingSkipped{RunKind::Recreate, "nas"}, std::nullopt, F},
      {Error{"boom"}, std::nullopt, F},
  };
}

TEST(RunResultForm, EveryKindRoundTripsWithItsSubjectAndLevel) {
  auto all = samples();
  // One sample per variant alternative; a new result kind without a sample fails here.
  ASSERT_EQ(all.size(), std::variant_size_v<RunResult>);
  std::set<std::string_view> kinds;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& sample = all[i];
    // Checking the index also proves no alternative is sampled twice.
    ASSERT_EQ(sample.result.index(), i) << "samples are in the kinds' order";
    auto text = serialize_run_result(sample.result);
    auto form = json::parse(text);
    EXPECT_EQ(form["kind"], run_result_kind(sample.result)) << text;
    // Round trip: the parsed value must equal the original, field for field.
    EXPECT_EQ(parse_run_result(text), sample.result) << text;
    EXPECT_EQ(run_result_subject(sample.result), sample.subject) << text;
    EXPECT_EQ(step_result_level(sample.result), sample.level) << text;
    kinds.insert(run_result_kind(sample.result));
  }
  // Distinct alternatives need distinct kind names, or parsing could not tell them apart.
  EXPECT_EQ(kinds.size(), all.size()) << "kind names are unique";
}

TEST(RunResultForm, WritesTheStoredShapes) {
  struct Case { RunResult result; const char* json; };
  // Keys are written alphabetically and the empty optionals in these shapes appear as null. Times
  // print whole seconds with a Z suffix and add a fraction only for non-zero nanoseconds:
  // 500'000'000 ns becomes ".5". A reading without parameters is a bare string, one with a value
  // an object. RestoreCounts fields map as create, replace, keep, additional, as {1, 2, 3, 4}
  // shows. A plan without counts is written as its path and null only. RunKind::Recreate writes as
  // "re-create".
  const Case cases[] = {
      {BackedUp{"docs", {}, false}, R"({"kind":"backed-up","new_repository":false,"repo":"docs","snapshots":[]})"},
      {NothingDue{}, R"({"kind":"nothing-due","next":null})"},
      {NothingDue{NextRun{"backup", {1'772'357'405, 0}}},
       R"({"kind":"nothing-due","next":["backup","2026-03-01T09:30:05Z"]})"},
      {Restored{"/h", "docs", "1a", {1'772'357'405, 500'000'000}, std::nullopt},
       R"({"kind":"restored","path":"/h","replace":null,"replaced":[],"repo":"docs","snapshot":"1a",)"
       R"("time":"2026-03-01T09:30:05.5Z","to":null})"},
      {Restored{"/h", "docs", "1a", {1'772'357'405, 0}, "/to", 2, {"/to/h/a"}},
       R"({"kind":"restored","path":"/h","replace":2,"replaced":["/to/h/a"],"repo":"docs","snapshot":"1a",)"
       R"("time":"2026-03-01T09:30:05Z","to":"/to"})"},
      {Verified{"d", CheckReading{CheckReading::Structure{}}}, R"({"kind":"verified","reading":"structure","repo":"d"})"},
      {Verified{"d", sample(SampleSize::Bytes{5})}, R"({"kind":"verified","reading":{"sample":{"bytes":5}},"repo":"d"})"},
      {Verified{"d", sample(SampleSize::All{})}, R"({"kind":"verified","reading":{"sample":"all"},"repo":"d"})"},
      {TestRestored{"d", "1a", 9, {{"/e", std::nullopt, {}}, {"/h", RestoreCounts{1, 2, 3, 4}, {"/h/x"}}}},
       R"({"bytes":9,"kind":"test-restored","plans":[["/e",null],["/h",{"additional":4,"create":1,"keep":3,"replace":2},)"
       R"(["/h/x"]]],"repo":"d","snapshot":"1a"})"},
      {Shrunk{{"/h"}, 10, std::nullopt}, R"({"held":null,"holds":10,"kind":"shrunk","paths":["/h"]})"},
      {Joined{"backup", Trigger::Web, 7, ResultLevel::Failure},
       R"({"kind":"joined","label":"backup","level":"failure","pid":7,"trigger":"web"})"},
      {MissingSkipped{RunKind::Recreate, "nas"}, R"({"kind":"missing-skipped","repo":"nas","run":"re-create"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_run_result(c.result), c.json);
}

TEST(RunResultForm, ReadsADryRunRestoreWithAndWithoutItsComparison) {
  // The last three fields are the comparison: counts, replaced names and the time.
  const WouldRestore compared{"/h", "d", "1a", 3, 9, std::nullopt, RestoreCounts{1, 1, 1, 0}, {"/h/a"},
                              Timestamp{1'772'357'405, 0}};
  const std::string text = serialize_run_result(compared);
  EXPECT_EQ(text, R"({"bytes":9,"counts":{"additional":0,"create":1,"keep":1,"replace":1},"files":3,)"
                  R"("kind":"would-restore","path":"/h","replaced":["/h/a"],"repo":"d","snapshot":"1a",)"
                  R"("time":"2026-03-01T09:30:05Z","to":null})");
  EXPECT_EQ(parse_run_result(text), RunResult{compared});
  // A record written before the comparison reads with none.
  EXPECT_EQ(parse_run_result(R"({"bytes":9,"files":3,"kind":"would-restore","path":"/h","repo":"d","snapshot":"1a","to":null})"),
            RunResult{(WouldRestore{"/h", "d", "1a", 3, 9, std::nullopt})});
  // replaced_files adds the replace counts and ignores kinds without them: each compared value has
  // replace 1, so two of them give 2 and the Copied adds nothing.
  EXPECT_EQ(replaced_files({compared, compared, Copied{"nas", 1}}).count, 2u);
  // Names are concatenated in order, with duplicates kept.
  EXPECT_EQ(replaced_files({compared, compared}).names, (std::vector<std::string>{"/h/a", "/h/a"}));
  // A test restore's plans and a restore that ran name what they replace too.
  const RunResult tested = TestRestored{"d", "1a", 9, {{"/h", RestoreCounts{0, 3, 0, 0}, {"/h/a", "/h/b"}}}};
  const RunResult restored = Restored{"/h", "d", "1a", {}, std::nullopt, 1, {"/h/c"}};
  const Replacements both = replaced_files({tested, restored});
  // The test restore's plan replaces 3 and the restore replaced 1: 3 + 1 = 4.
  EXPECT_EQ(both.count, 4u);
  EXPECT_EQ(both.names, (std::vector<std::string>{"/h/a", "/h/b", "/h/c"}));
}

TEST(RunResultForm, RefusesWhatItDidNotWrite) {
  // Each text is malformed in one way: not JSON, not an object, an unknown kind, no kind, a
  // missing field, a string or negative number where a count is expected, an unknown level, a pid
  // of 2^32 that does not fit in 32 unsigned bits, and a time that is no timestamp.
  for (const char* text : {
           "not json", "[]", R"({"kind":"teleported"})", R"({"repo":"docs"})",
           R"({"kind":"copied","target":"nas"})",                      // a field missing
           R"({"kind":"copied","target":"nas","snapshots":"2"})",      // a number as text
           R"({"kind":"copied","target":"nas","snapshots":-2})",       // signed
           R"({"kind":"joined","label":"b","level":"bad","pid":1,"trigger":"web"})",
           R"({"kind":"joined","label":"b","level":"failure","pid":4294967296,"trigger":"web"})",
           R"({"kind":"restored","path":"/","repo":"d","snapshot":"1","time":"yesterday","to":null})",
       }) {
    EXPECT_FALSE(parse_run_result(text).has_value()) << text;
  }
}

TEST(RunResultLevel, StoppedFailuresAreWarnings) {
  // With its last flag set, Failed drops to a warning; PrimaryUnavailable is a failure only when
  // that flag is false, and Joined reports the level it carries.
  EXPECT_EQ(step_result_level(Failed{"s", "e", true}), ResultLevel::Warning);
  EXPECT_EQ(step_result_level(PrimaryUnavailable{"r", "e", false}), ResultLevel::Failure);
  EXPECT_EQ(step_result_level(Joined{"b", Trigger::Cli, 1, ResultLevel::Success}), ResultLevel::Success);
}

TEST(ResultRecordForm, KeepsTheFormBesideLevelSubjectAndText) {
  auto record = to_result_record(Copied{"nas", 2}, "copied 2 snapshots");
  EXPECT_EQ(record.level, ResultLevel::Success);
  EXPECT_EQ(record.subject, "nas");
  // details keeps the form's three fields as strings, so the count is stored as "2", yet
  // write_result_record puts it back as a JSON number.
  EXPECT_EQ(record.details.size(), 3u);
  EXPECT_EQ(record.details.at("snapshots"), "2");
  EXPECT_EQ(write_result_record(record),
            R"({"kind":"copied","level":"success","snapshots":2,"subject":"nas","target":"nas","text":"copied 2 snapshots"})");
  // A kind without a subject writes no "subject" key.
  EXPECT_EQ(write_result_record(to_result_record(RunningAlready{}, "t")),
            R"({"kind":"running-already","level":"success","text":"t"})");
}

class RunOutcomeTest : public ::testing::Test {
 protected:
  void TearDown() override { replace_style_flags_for_test({}); }
  CapturedStreams streams;
  // Replaces the catalogue texts with "text of <kind>", so the outputs below depend only on
  // prefixing and level.
  DescribeRunResult describe = [](const RunResult& result) {
    return std::string("text of ") + std::string(run_result_kind(result));
  };
};

TEST_F(RunOutcomeTest, PrefixesOnlySubjectsOtherThanTheCollection) {
  replace_style_flags_for_test({.hide_rustic_log = true});
  // BackedUp's subject is the collection itself and Error has none, so only Copied gets "nas: "
  // after "docs: ".
  emit_run_outcome_event("docs",
                         {BackedUp{"docs", {"1a"}, false}, Copied{"nas", 1}, Error{"boom"}}, describe);
  EXPECT_EQ(streams.take_out(), "docs: text of backed-up\ndocs: nas: text of copied\ndocs: text of error\n");
  // An empty list writes nothing.
  emit_run_outcome_event("docs", {}, describe);
  EXPECT_EQ(streams.take_out(), "");
}

TEST_F(RunOutcomeTest, JsonLinesCarryTheFormAndTheLevel) {
  replace_style_flags_for_test({.json_lines = true});
  emit_run_outcome_event("docs", {Failed{"prune docs", "exit 1", true}, Failed{"prune docs", "exit 1", false}},
                         describe);
  auto out = streams.take_out();
  auto first = json::parse(out.substr(0, out.find('\n')));
  auto second = json::parse(out.substr(out.find('\n') + 1));
  // The first Failed has its flag set, so it is WARN; the second is ERROR.
  EXPECT_EQ(first["level"], "WARN");
  EXPECT_EQ(second["level"], "ERROR");
  EXPECT_EQ(first["collection"], "docs");
  EXPECT_EQ(first["message"], "prune docs: text of failed");
  // The event is exactly the serialised result, not the result record.
  EXPECT_EQ(first["event"], json::parse(serialize_run_result(Failed{"prune docs", "exit 1", true})));
}

}  // namespace
}  // namespace quarrytide
