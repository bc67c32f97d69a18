/*
 * Tests the JSON run document. write_run_document turns a RunRecord and its Request into text with
 * keys in byte order, parse_run_record reads the record back, and read_queued_request also reads
 * the stored request, upgrading older layouts by their version member. queued_backup and
 * queued_backup_text are one record and its exact text. with_member edits that text one member at
 * a time, so each case changes one field and checks whether the document still reads. Round trips
 * require that writing a parsed record gives back the same bytes.
 */
#include "state/run_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarrytide {
namespace {

// Whole seconds with zero nanoseconds, which the document writes without a fraction ("…53Z").
constexpr Timestamp at_09_26_53{1741944413, 0};

RunRecord queued_backup() {
  RunRecord record;
  // This is at_09_26_53's seconds times 1000, the started time in milliseconds.
  record.id = 1741944413000;
  record.collection = "main";
  record.label = "backup collection";
  record.kind = RunKind::Backup;
  record.trigger = Trigger::Web;
  record.pid = 1234;
  record.started = at_09_26_53;
  record.status = RunStatus::Queued;
  return record;
}

// Keys are in byte order, absent optionals are written as null and empty lists as [], and the
// writer stamps version 2.
const std::string queued_backup_text =
    R"({"calls":[],"collection":"main","finished":null,"id":1741944413000,"kind":"backup","label":"backup collection",)"
    R"("pid":1234,"request":"backup","results":[],"scope":null,"started":"2025-03-14T09:26:53Z","status":"queued",)"
    R"("steps":[],"trigger":"web","version":2})";

// A document of `queued_backup` with `member` replaced (or added) by the raw JSON `value`, or
// left out when `value` is empty.
std::string with_member(const std::string& member, const std::string& value, std::string text = queued_backup_text) {
  // The key includes its quotes and colon, and only its first occurrence is found, so a key given
  // twice is edited where it first appears.
  const std::string key = "\"" + member + "\":";
  auto at = text.find(key);
  if (at == std::string::npos) {
    // Removing a member that is not there leaves the text unchanged.
    if (value.empty()) return text;
    // An absent member is added right after the opening brace with a trailing comma, which relies
    // on the object already having a member after it.
    return text.insert(1, key + value + ",");
  }
  // Scans from just past the colon to the comma or closing bracket that ends the value. It tracks
  // nesting depth and skips string contents, so commas inside strings, arrays or objects do not
  // end it.
  auto end = at + key.size();
  int depth = 0;
  bool in_string = false;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (in_string) {
      // Skips the escaped character so that \" does not close the string.
      if (c == '\\') ++end;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') ++depth;
    else if ((c == ']' || c == '}') && depth-- == 0) break;
    else if (c == ',' && depth == 0) break;
  }
  if (!value.empty()) return text.replace(at, end - at, key + value);
  // On removal the following comma goes too, or for the last member the preceding one, so the
  // object stays well formed.
  if (text[end] == ',') ++end;
  else if (text[at - 1] == ',') --at;
  return text.erase(at, end - at);
}

// Fills every optional and nested part so that the writer and reader each meet a result, a call,
// and a step with needs, holds and waited time.
RunRecord full_record() {
  RunRecord record = queued_backup();
  record.status = RunStatus::SucceededWithWarnings;
  record.scope = "nas";
  // 123'456'700 nanoseconds is written with seven fraction digits, ".1234567".
  record.finished = Timestamp{1741944500, 123'456'700};
  record.results.push_back(to_result_record(run_result::Error{"disk full"}, "error: disk full"));
  record.calls.push_back(Call{.step = 0,
                              .args = "backup --json '/home/a b'",
                              .bin = "/usr/bin/rustic",
                              .dir = std::nullopt,
                              .started = at_09_26_53,
                              .secs = 3,
                              .exit = "0"});
  StepRecord step;
  step.label = "snapshot to main";
  step.repo = "main";
  step.needs = {0, 2};
  step.status = RunStatus::Running;
  step.started = at_09_26_53;
  step.results.push_back(to_result_record(run_result::Copied{"nas", 2}, "copied 2 snapshots"));
  step.holds = Holds{{"repo:abc", "upload"}, std::nullopt};
  step.waited = 90;
  record.steps.push_back(step);
  return record;
}

TEST(RunDocument, WritesTheQueuedBackupExactly) {
  auto text = write_run_document(queued_backup(), request::Backup{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, queued_backup_text);
}

TEST(RunDocument, NestedRecordsKeepByteOrderAndRoundTrip) {
  // A check of repository "nas" reading subset 3 of 10.
  Request request = request::Check{{{"nas", CheckReading{CheckReading::Subset{3, 10}}}}};
  auto text = write_run_document(full_record(), request);
  ASSERT_TRUE(text);
  // secs 3 is written as 3.0, and the absent dir as null.
  EXPECT_NE(text->find(R"({"args":"backup --json '/home/a b'","bin":"/usr/bin/rustic","dir":null,"exit":"0","secs":3.0,"started":"2025-03-14T09:26:53Z","step":0})"),
            std::string::npos)
      << *text;
  // to_result_record gives a Copied result level success and writes "nas" as both subject and
  // target.
  EXPECT_NE(text->find(R"({"finished":null,"holds":{"using":["repo:abc","upload"],"waiting_for":null},"label":"snapshot to main","needs":[0,2],"repo":"main","results":[{"kind":"copied","level":"success","snapshots":2,"subject":"nas","target":"nas","text":"copied 2 snapshots"}],"started":"2025-03-14T09:26:53Z","status":"running","waited":90})"),
            std::string::npos)
      << *text;
  // The result's own field is "error", so it never meets the record's "text".
  EXPECT_NE(text->find(R"({"error":"disk full","kind":"error","level":"failure","text":"error: disk full"})"), std::string::npos)
      << *text;
  EXPECT_NE(text->find(R"("finished":"2025-03-14T09:28:20.1234567Z")"), std::string::npos) << *text;

  // Both readers must give back full_record, and the queued view the same request. Writing the
  // parsed record must reproduce the bytes.
  EXPECT_EQ(parse_run_record(*text), full_record());
  auto queued = read_queued_request(*text);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->record, full_record());
  EXPECT_EQ(queued->request, request);
  EXPECT_EQ(write_run_document(*parse_run_record(*text), request).value(), *text);
}

// The label's words go with the record and its steps; words that do not read leave the record
// readable, with its stored label alone.
TEST(RunDocument, KeepsTheLabelsWords) {
  RunRecord record = full_record();
  record.words = {message_words("run-kind-label", {{"kind", plain_words("backup")}}),
                  message_words("request-scope-collection")};
  record.steps[0].words = {message_words(
      "step-check", {{"repo", plain_words("nas")},
                     {"reading", message_words("reading-what", {{"kind", plain_words("subset")},
                                                                {"reading", plain_words("3/10")}})}})};
  auto text = write_run_document(record, request::Backup{});
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("words":[{"args":{"kind":"backup"},"key":"run-kind-label"},{"key":"request-scope-collection"}])"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find(R"("words":[{"args":{"reading":{"args":{"kind":"subset","reading":"3/10"},"key":"reading-what"},"repo":"nas"},"key":"step-check"}])"),
            std::string::npos)
      << *text;
  EXPECT_EQ(parse_run_record(*text), record);
  EXPECT_EQ(write_run_document(*parse_run_record(*text), request::Backup{}).value(), *text);
  // Each odd words value is dropped whole: a bare string, an empty key, args given as an array, or
  // a number in the list. The record still reads, with empty words and its stored label.
  for (const char* odd : {R"("backup")", R"([{"key":""}])", R"([{"key":"a","args":["b"]}])", R"([3])"}) {
    const auto read = parse_run_record(with_member("words", odd));
    ASSERT_TRUE(read) << odd;
    EXPECT_TRUE(read->words.empty()) << odd;
    EXPECT_EQ(read->label, "backup collection") << odd;
  }
}

// Each case sets one member of queued_backup_text, or leaves it out when the value is empty. scope
// and finished may be absent and unknown members are ignored, but steps, results and calls must be
// lists. id must be a plain integer within signed 64 bits, and pid a non-negative integer that
// fits 32 bits. kind and status also read as a one-key object with a null value. Names are lower
// case. started needs an offset, while finished accepts a numeric one.
TEST(RunDocument, MemberRules) {
  struct Case {
    std::string member;
    std::string value;  // empty: left out
    bool reads;
  } cases[] = {
      {"scope", "", true},
      {"finished", "", true},
      {"note", R"("anything")", true},
      {"steps", "", false},
      {"results", "", false},
      {"calls", R"({})", false},
      {"id", "-5", true},
      {"id", "9223372036854775807", true},
      {"id", "1.5", false},
      {"id", "1e3", false},
      {"id", "9223372036854775808", false},
      {"pid", "-1", false},
      {"pid", "4294967295", true},
      {"pid", "4294967296", false},
      {"kind", R"({"backup":null})", true},
      {"kind", R"({"backup":1})", false},
      {"kind", R"({"backup":null,"copy":null})", false},
      {"kind", R"("Backup")", false},
      {"status", R"({"failed":null})", true},
      {"status", R"("Failed")", false},
      {"trigger", "1", false},
      {"label", "null", false},
      {"scope", "3", false},
      {"started", R"("2025-03-14T09:26:53")", false},
      {"finished", R"("2025-03-14T09:26:53+01:00")", true},
  };
  // The request stays "backup", so both readers must agree on every case.
  for (const auto& c : cases) {
    auto text = with_member(c.member, c.value);
    EXPECT_EQ(parse_run_record(text).has_value(), c.reads) << text;
    EXPECT_EQ(read_queued_request(text).has_value(), c.reads) << text;
  }
}

TEST(RunDocument, ReadsOffsetsDuplicatesAndTheArrayForm) {
  // The +01:00 offset is taken off, so this reads as at_09_26_53.
  auto record = parse_run_record(with_member("started", R"("2025-03-14T10:26:53+01:00")"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->started, at_09_26_53);

  // A key given twice counts with its later value.
  auto twice = queued_backup_text;
  // Inserting before the final brace appends a second "pid" member after the first.
  twice.insert(twice.size() - 1, R"(,"pid":77)");
  ASSERT_TRUE(parse_run_record(twice));
  EXPECT_EQ(parse_run_record(twice)->pid, 77u);

  // The array form lists the members by position without keys: id, collection, label, kind, scope,
  // trigger, pid, started, finished, status, then three lists.
  const std::string members =
      R"(1741944413000,"main","backup collection","backup",null,"web",1234,"2025-03-14T09:26:53Z",null,"queued",[],[],[])";
  EXPECT_EQ(parse_run_record("[" + members + "]"), queued_backup());
  // The array form carries no request, so the queued view refuses it.
  EXPECT_FALSE(read_queued_request("[" + members + "]"));
  // One member too many fails, and so does one list too few on the next line.
  EXPECT_FALSE(parse_run_record("[" + members + ",1]"));
  EXPECT_FALSE(parse_run_record(R"([1741944413000,"main","backup collection","backup",null,"web",1234,"2025-03-14T09:26:53Z",null,"queued",[],[]])"));

  // Empty text, truncated text, non-JSON, and top levels that are neither object nor array all
  // fail both readers.
  for (const char* text : {"", "{", "not json", "42", "null"}) {
    EXPECT_FALSE(parse_run_record(text)) << text;
    EXPECT_FALSE(read_queued_request(text)) << text;
  }
}

TEST(RunDocument, QueuedViewNeedsAReadableRequestWhenThereIsOne) {
  // Without a request member the queued view still reads, with an empty request. A null or unknown
  // request makes it fail.
  auto without = read_queued_request(with_member("request", ""));
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->request);
  EXPECT_EQ(without->record, queued_backup());
  EXPECT_FALSE(read_queued_request(with_member("request", "null")));
  EXPECT_FALSE(read_queued_request(with_member("request", R"("sleep")")));
  // The record alone does not look at the request.
  EXPECT_TRUE(parse_run_record(with_member("request", R"("sleep")")));
}

// Each case sets or leaves out version and stores a request for read_queued_request. With no
// usable version, names are PascalCase and are turned kebab-case, and a single prune or check
// target is wrapped into a list. Version 1 already expects kebab names but still wraps. Version 2
// and later take only the current form. A version that is negative, fractional or quoted counts as
// no version.
TEST(RunDocument, UpgradesOlderLayouts) {
  struct Case {
    const char* version;  // empty: no member
    const char* stored;
    std::optional<std::string> reads_as;  // none: does not read
  } cases[] = {
      {"", R"("Backup")", R"("backup")"},
      {"0", R"("Backup")", R"("backup")"},
      {"", R"({"TestRestore":[null,{"Snapshot":"1a2b3c4d"}]})", R"({"test-restore":[null,{"snapshot":"1a2b3c4d"}]})"},
      {"", R"({"Recreate":{"repo":"main","from":null}})", R"({"re-create":{"from":null,"repo":"main"}})"},
      {"", R"("Recreate")", std::nullopt},  // a re-create needs its repository
      {"", R"({"Check":["main",{"Subset":{"n":1,"of":10}}]})", R"({"check":[["main",{"subset":{"n":1,"of":10}}]]})"},
      {"", R"({"Check":["main",{"Sample":{"Percent":250}}]})", R"({"check":[["main",{"sample":{"percent":250}}]]})"},
      {"", R"({"Prune":"main"})", R"({"prune":["main"]})"},
      {"1", R"({"prune":"main"})", R"({"prune":["main"]})"},
      {"1", R"({"check":["main",null]})", R"({"check":[["main",null]]})"},
      {"1", R"({"Copy":"nas"})", std::nullopt},
      {"2", R"({"prune":"main"})", std::nullopt},
      {"3", R"({"prune":"main"})", std::nullopt},
      {"3", R"({"prune":["main"]})", R"({"prune":["main"]})"},
      {R"("2")", R"({"Prune":"main"})", R"({"prune":["main"]})"},
      {"-1", R"("Backup")", R"("backup")"},
      {"2.0", R"("Backup")", R"("backup")"},
  };
  // The request is replaced first, then version is set or removed on that text.
  for (const auto& c : cases) {
    auto text = with_member("version", c.version, with_member("request", c.stored));
    auto queued = read_queued_request(text);
    ASSERT_EQ(queued.has_value(), c.reads_as.has_value()) << text;
    if (!queued) continue;
    ASSERT_TRUE(queued->request);
    // Writing the upgraded request back gives its current form.
    EXPECT_EQ(write_request(*queued->request).value(), *c.reads_as) << text;
  }
  EXPECT_EQ(kebab_case("TestRestore"), "test-restore");
  EXPECT_EQ(kebab_case("Snapshot"), "snapshot");
  // Each capital after the first letter is lowered with a hyphen before it, and an ASCII first
  // letter is lowered. The non-ASCII "É" passes through unchanged.
  EXPECT_EQ(kebab_case("ÉtatX"), "État-x");
}

TEST(StepRecords, DefaultsAndRefusals) {
  // A step needs only label, status and results. The rest take defaults, and a default StepRecord
  // is already queued, which is why want sets only the label.
  const std::string minimal = R"([{"label":"prune nas","status":"queued","results":[]}])";
  auto record = parse_run_record(with_member("steps", minimal));
  ASSERT_TRUE(record);
  ASSERT_EQ(record->steps.size(), 1u);
  StepRecord want;
  want.label = "prune nas";
  EXPECT_EQ(record->steps[0], want);
  // Defaults are written out in full: null, empty lists and a waited time of 0.
  EXPECT_NE(write_run_document(*record, request::Backup{})
                ->find(R"("steps":[{"finished":null,"holds":{"using":[],"waiting_for":null},"label":"prune nas","needs":[],"repo":null,"results":[],"started":null,"status":"queued","waited":0}])"),
            std::string::npos);

  // The least a call needs: args, started and a numeric secs.
  const char* call = R"({"args":"forget","started":"2025-03-14T09:26:53Z","secs":3})";
  struct Case {
    std::string member;
    std::string value;
    bool reads;
  } cases[] = {
      {"steps", R"([{"label":"x","status":"queued"}])", false},
      {"steps", R"([{"label":"x","status":"queued","results":[],"holds":{"waiting_for":null}}])", false},
      {"steps", R"([{"label":"x","status":"queued","results":[],"holds":{"using":[]}}])", true},
      {"steps", R"([{"label":"x","status":"queued","results":[],"needs":[-1]}])", false},
      {"steps", R"([{"label":"x","status":"queued","results":[],"needs":[1.5]}])", false},
      {"steps", R"([{"label":"x","status":"queued","results":[],"waited":-3}])", false},
      {"steps", R"([{"label":"x","status":"Queued","results":[]}])", false},
      {"steps", R"([{"label":"x","status":"queued","results":["done"]}])", false},
      {"steps", R"([{"label":"x","status":"queued","results":[["success","done"]]}])", false},
      {"calls", std::string("[") + call + "]", true},
      {"calls", R"([{"args":"forget","secs":3}])", false},
      {"calls", R"([{"args":"forget","started":"2025-03-14T09:26:53Z","secs":3,"step":-1}])", false},
      {"calls", R"([{"args":"forget","started":"2025-03-14T09:26:53Z","secs":"3"}])", false},
      {"results", R"([{"level":"success","text":"t","subject":null}])", true},
      {"results", R"([{"level":"success"}])", false},
      {"results", R"([{"level":"fine","text":"t"}])", false},
  };
  // A step must have results, given as objects, and a lower-case status. holds may leave out
  // waiting_for but not using. needs must be non-negative integers and waited non-negative. A call
  // must have started, a non-negative step and a numeric secs. A result must have text and a known
  // level, while subject may be null.
  for (const auto& c : cases) {
    auto text = with_member(c.member, c.value);
    EXPECT_EQ(parse_run_record(text).has_value(), c.reads) << text;
  }

  auto calls = parse_run_record(with_member("calls", std::string("[") + call + "]"));
  ASSERT_TRUE(calls);
  // The integer 3 reads as 3.0 and is written back with a fraction, and an absent step reads as
  // empty.
  EXPECT_EQ(calls->calls[0].secs, 3.0);
  EXPECT_FALSE(calls->calls[0].step);
  EXPECT_NE(write_run_document(*calls, request::Backup{})->find(R"("secs":3.0)"), std::string::npos);
}

TEST(StepRecords, UnknownKeysAreDroppedFromStepsButKeptInResults) {
  // Unknown members are tested on both levels: "extra" inside a result and "extra" on the step
  // itself.
  auto text = with_member("steps", R"([{"label":"x","status":"queued","results":[{"level":"warning","text":"t","subject":null,"extra":{"b":1,"a":2}}],"extra":1}])");
  auto record = parse_run_record(text);
  ASSERT_TRUE(record);
  const auto& result = record->steps[0].results[0];
  EXPECT_FALSE(result.subject);
  EXPECT_EQ(result.level, ResultLevel::Warning);
  // A result's unknown member is kept in details as compact JSON with its keys re-sorted.
  EXPECT_EQ(result.details.at("extra"), R"({"a":2,"b":1})");
  auto written = *write_run_document(*record, request::Backup{});
  // The null subject is not written back, and extra takes its place in key order, while the step's
  // own extra is gone.
  EXPECT_NE(written.find(R"("results":[{"extra":{"a":2,"b":1},"level":"warning","text":"t"}])"), std::string::npos) << written;
  EXPECT_EQ(written.find(R"("extra":1)"), std::string::npos) << written;
}

}  // namespace
}  // namespace quarrytide
