/*
 * Checks the JSON text form of a ledger. The writer must give compact text with members in byte
 * order, and the reader must give back an equal ledger. A table of hand-edited documents pins down
 * what the reader accepts and what it refuses. Further tests cover repeated members, times
 * normalised to UTC, the step-key text form, and the cached-text shortcut. The helpers edit the
 * fixed empty document as text, so each case differs from a readable ledger in exactly one member.
 */
#include "state/ledger_document.hpp"

#include <gtest/gtest.h>

#include "base/timestamp_text.hpp"

namespace quarrytide {
namespace {

// The exact text written for a default ledger. Members are in byte order and there is no white
// space. Every value here is a number or an empty container, which lets the helpers below find a
// value's end by counting brackets alone.
constexpr const char* empty_document =
    R"({"checks":{},"dropped":[],"lag":[],"last_steps":{},"latest":{},"pending":[],"scheduled":{},"version":0})";

// A parse failure is reported as a test failure showing the text. An empty ledger is then returned
// so the calling test can go on and report its own checks.
Ledger parsed(const std::string& text) {
  // Passing no cached text forces a real parse. The ledger is the second member of a successful
  // result.
  auto result = parse_ledger(std::nullopt, text);
  EXPECT_TRUE(result) << text;
  return result ? result->second : Ledger{};
}

// The empty document with one member replaced (or added).
std::string with_member(const std::string& name, const std::string& value) {
  std::string text = empty_document;
  // The member is found by its quoted name followed by a colon, so a name that only occurs inside
  // another value cannot match.
  auto at = text.find("\"" + name + "\":");
  // An absent name is appended before the final brace. For example, with_member("extra", "[1]")
  // ends in ..."version":0,"extra":[1]}.
  if (at == std::string::npos) return text.substr(0, text.size() - 1) + ",\"" + name + "\":" + value + "}";
  // This skips the opening quote, the name, the closing quote and the colon. For "version", start
  // is at+10, the first character of the value.
  auto start = at + name.size() + 3;
  auto end = start;
  int depth = 0;
  for (; end < text.size(); ++end) {
    char c = text[end];
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    // A comma at depth 0 ends a scalar or an empty container that is followed by another member. A
    // closer that takes the depth below zero is the document's own final brace, so the last
    // member's value ends there.
    if (depth < 0 || (depth == 0 && c == ',')) break;
    // A container that closes back to depth 0 is the whole value, so end moves past its closer.
    // For "checks":{}, end stops just after the }.
    if (depth == 0 && (c == '}' || c == ']')) {
      ++end;
      break;
    }
  }
  return text.substr(0, start) + value + text.substr(end);
}

std::string without_member(const std::string& name) {
  // The member is first set to 0, so the text to cut is always "name":0. Its length is the name
  // plus four characters: two quotes, the colon and the digit.
  std::string text = with_member(name, "0");
  auto at = text.find("\"" + name + "\":0");
  auto length = name.size() + 4;
  // The comma after the member goes with it. For the last member, which has no following comma,
  // the comma before it is taken instead. For example, without_member("version") cuts 12
  // characters: ,"version":0.
  if (text[at + length] == ',') {
    ++length;
  } else if (text[at - 1] == ',') {
    --at;
    ++length;
  }
  return text.erase(at, length);
}

TEST(LedgerDocument, EmptyLedgerIsWrittenCompactAndReadsBack) {
  // An empty missing set is not written at all, since the empty document has no "missing" member.
  EXPECT_EQ(write_ledger_document(Ledger{}), empty_document);
  EXPECT_EQ(parsed(empty_document), Ledger{});
}

// Members of a last step are written in byte order, and so are the members of the nested run step
// under "by". Unset optional values are written as null and an empty warning list as [].
TEST(LedgerDocument, LastStepIsWrittenWithItsMembersInByteOrder) {
  Ledger ledger;
  LastStep entry;
  // Seven fraction digits are kept exactly as written.
  entry.last_attempt = parse_rfc3339("2026-03-01T02:00:13.5326751Z");
  entry.by = RunStep{"home", 1'772'330'400'000, 0, true};
  ledger.last_steps[SnapshotStep{"home"}] = entry;
  const std::string text = write_ledger_document(ledger);
  EXPECT_NE(text.find(R"("last_steps":{"snapshot:home":{"by":{"collection":"home","run":1772330400000,)"
                      R"("scheduled":true,"step":0},"cancelled":false,"failures":0,)"
                      R"("last_attempt":"2026-03-01T02:00:13.5326751Z","last_error":null,"last_ok":null,)"
                      R"("note":null,"ok_started":null,"warnings":[]}})"),
            std::string::npos)
      << text;
  EXPECT_EQ(parsed(text), ledger);
}

TEST(LedgerDocument, FullLedgerRoundTrips) {
  const Timestamp t{1'772'330'413, 500'000'000};
  Ledger ledger;
  ResultRecord result{ResultLevel::Warning, "nas", "slow", {{"kind", R"("copied")"}, {"snapshots", "3"}}};
  ledger.last_steps[CopyStep{"home", "usb/disk"}] = LastStep{t, t, 2, result, std::nullopt, true, t, {result}, {}};
  ledger.checks["nas"] = Checks{2, 1, {3, 5}, {5}};
  ledger.lag[{"home", "usb"}] = Lag{std::nullopt, t, true};
  ledger.pending.insert({"home", "usb"});
  ledger.latest["nas"] = t;
  ledger.scheduled[CheckStep{"nas"}] = t;
  // A repeated dropped entry is kept as given, and the round trip must preserve both copies.
  ledger.dropped[{"home", "usb"}] = {{"3f2a9c1b", t}, {"3f2a9c1b", t}};
  // missing is a set, so it is written sorted as ["a","b"] regardless of insertion order.
  ledger.missing = {"b", "a"};
  const std::string text = write_ledger_document(ledger);
  EXPECT_NE(text.find(R"("missing":["a","b"],"pending")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"failed":[5],"next":2,"owed":[3,5],"taken":1})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"kind":"copied","level":"warning","snapshots":3,"subject":"nas","text":"slow"})"),
            std::string::npos)
      << text;
  EXPECT_EQ(parsed(text), ledger);
}

TEST(LedgerDocument, ReaderAcceptsAndRefusesAsTheFormSays) {
  const std::string step = R"("snapshot:home")";
  // A last step with only failures, cancelled and warnings is enough; every other member may be
  // left out.
  const std::string full_step =
      R"({"failures":0,"cancelled":false,"warnings":[]})";
  struct Case {
    const char* label;
    std::string text;
    bool readable;
  };
  // Beyond the object form, a whole ledger may be an array of seven or eight elements but not six
  // or nine. Counts such as failures must be whole numbers from 0 to 2^32-1, and times must carry
  // an offset. A step key needs a known lower-case kind. A copy key needs a slash, while other
  // kinds refuse one. A last step may be an array of eight, with an optional ninth run step given
  // as an object or as a three-element array.
  const Case cases[] = {
      {"version 7", with_member("version", "7"), true},
      {"no version", without_member("version"), true},
      {"unknown member", with_member("extra", "[1]"), true},
      {"missing of two", with_member("missing", R"(["b","a"])"), true},
      {"missing null", with_member("missing", "null"), false},
      {"no pending", without_member("pending"), false},
      {"array of seven", R"([{},{},[],[],{},{},[]])", true},
      {"array of eight", R"([{},{},[],[],{},{},[],["x"]])", true},
      {"array of six", R"([{},{},[],[],{},{}])", false},
      {"array of nine", R"([{},{},[],[],{},{},[],[],0])", false},
      {"a string", R"("ledger")", false},
      {"trailing white space", std::string(empty_document) + " \t\r\n", true},
      {"trailing text", std::string(empty_document) + "x", false},
      {"not json", "{", false},
      {"minimal last step", with_member("last_steps", "{" + step + ":" + full_step + "}"), true},
      {"last step without failures", with_member("last_steps", "{" + step + R"(:{"cancelled":false,"warnings":[]}})"),
       false},
      {"failures 1.0", with_member("last_steps", "{" + step + R"(:{"failures":1.0,"cancelled":false,"warnings":[]}})"),
       false},
      {"failures -1", with_member("last_steps", "{" + step + R"(:{"failures":-1,"cancelled":false,"warnings":[]}})"),
       false},
      {"failures 2^32", with_member("last_steps",
                                    "{" + step + R"(:{"failures":4294967296,"cancelled":false,"warnings":[]}})"),
       false},
      {"cancelled null", with_member("last_steps", "{" + step + R"(:{"failures":0,"cancelled":null,"warnings":[]}})"),
       false},
      {"last step of eight", with_member("last_steps", "{" + step + R"(:[null,null,0,null,null,false,null,[]]})"), true},
      {"last step of seven", with_member("last_steps", "{" + step + R"(:[null,null,0,null,null,false,null]})"), false},
      {"run -5", with_member("last_steps", "{" + step + R"(:[null,null,0,null,null,false,null,[],{"collection":"h","run":-5}]})"), true},
      {"step -1", with_member("last_steps", "{" + step + R"(:[null,null,0,null,null,false,null,[],["h",1,-1]]})"), false},
      {"run step of three", with_member("last_steps", "{" + step + R"(:[null,null,0,null,null,false,null,[],["h",1,2]]})"), true},
      {"run step string", with_member("last_steps", "{" + step + R"(:[null,null,0,null,null,false,null,[],"h"]})"), false},
      {"result as a string", with_member("last_steps", "{" + step + R"(:[null,null,0,"x",null,false,null,[]]})"), false},
      {"copy key with two slashes", with_member("last_steps", R"({"copy:home/nas/2":)" + full_step + "}"), true},
      {"one-text key with a slash", with_member("last_steps", R"({"snapshot:home/x":)" + full_step + "}"), false},
      {"key in capitals", with_member("last_steps", R"({"Snapshot:home":)" + full_step + "}"), false},
      {"unknown kind", with_member("last_steps", R"({"backup:home":)" + full_step + "}"), false},
      {"key without a colon", with_member("last_steps", R"({"home":)" + full_step + "}"), false},
      {"copy key without a slash", with_member("last_steps", R"({"copy:home":)" + full_step + "}"), false},
      {"time with an offset", with_member("latest", R"({"nas":"2026-03-01T03:00:13+01:00"})"), true},
      {"time without an offset", with_member("latest", R"({"nas":"2026-03-01T02:00:13"})"), false},
      {"time as a number", with_member("latest", R"({"nas":0})"), false},
      {"checks of three", with_member("checks", R"({"nas":[1,1,[]]})"), false},
      {"checks without failed", with_member("checks", R"({"nas":{"next":1,"taken":1,"owed":[]}})"), false},
      {"lag of two", with_member("lag", R"([[["h","u"],["2026-03-01T02:00:13Z",null]]])"), false},
      {"pair of three", with_member("pending", R"([["h","u","x"]])"), false},
      {"snapshot id 3f2", with_member("dropped", R"([[["h","u"],[["3f2","2026-03-01T02:00:13Z"]]]])"), false},
      {"snapshot id xyz", with_member("dropped", R"([[["h","u"],[["xyzw","2026-03-01T02:00:13Z"]]]])"), false},
  };
  for (const auto& c : cases) {
    // Only acceptance is compared here; what a readable case parses to is not checked.
    EXPECT_EQ(parse_ledger(std::nullopt, c.text).has_value(), c.readable) << c.label << ": " << c.text;
  }
}

// When an object member is repeated, the later one wins, so the first empty "checks" is replaced.
// Repeated lag pairs keep the later entry. Repeated pending pairs and owed numbers collapse into
// sets. Dropped lists keep every entry, duplicates included.
TEST(LedgerDocument, RepeatsKeepTheLastOrCountOnce) {
  Ledger ledger = parsed(R"({"checks":{},"checks":{"nas":{"next":1,"taken":0,"owed":[3,1,3],"failed":[]}},)"
                         R"("lag":[[["home","usb-disk"],{"checked_at":"2026-03-01T02:00:13Z","listed":true}],)"
                         R"([["home","usb-disk"],{"checked_at":"2026-03-01T02:00:14Z","listed":false}]],)"
                         R"("pending":[["home","usb-disk"],["home","usb-disk"]],"last_steps":{},"latest":{},)"
                         R"("scheduled":{},"dropped":[[["h","u"],[["3f2a9c1b","2026-03-01T02:00:13Z"],)"
                         R"(["3f2a9c1b","2026-03-01T02:00:13Z"]]]]})");
  ASSERT_TRUE(ledger.checks.contains("nas"));
  EXPECT_EQ(ledger.checks["nas"].owed, (std::set<std::uint32_t>{1, 3}));
  EXPECT_EQ(ledger.lag.at({"home", "usb-disk"}).listed, false);
  EXPECT_EQ(ledger.pending.size(), 1u);
  EXPECT_EQ(ledger.dropped.at({"h", "u"}).size(), 2u);
  // Owed subsets read as 3,1,3 are written back once each and ascending.
  EXPECT_NE(write_ledger_document(ledger).find(R"("owed":[1,3])"), std::string::npos);
}

TEST(LedgerDocument, TimesAreWrittenBackInUtcWithTheFractionTheyNeed) {
  // The +01:00 offset is read as the instant 02:00:13 UTC.
  Ledger ledger = parsed(with_member("latest", R"({"nas":"2026-03-01T03:00:13+01:00"})"));
  ledger.latest["usb"] = Timestamp{1'772'330'413, 500'000'000};
  const std::string text = write_ledger_document(ledger);
  // Whole seconds are written with no fraction. Half a second is written as .5, not as nine
  // digits.
  EXPECT_NE(text.find(R"("latest":{"nas":"2026-03-01T02:00:13Z","usb":"2026-03-01T02:00:13.5Z"})"),
            std::string::npos)
      << text;
}

TEST(LedgerDocument, StepKeysReadBackOrRefuse) {
  // The kind ends at the first colon and a copy's two names split at the first slash. This is why
  // a source containing a slash cannot be stored, while a destination containing one can. Empty
  // names are allowed.
  EXPECT_EQ(parse_step_key("copy:home/nas/2"), StepKey(CopyStep{"home", "nas/2"}));
  EXPECT_EQ(parse_step_key("prune:"), StepKey(PruneStep{""}));
  EXPECT_EQ(parse_step_key("copy:/"), StepKey(CopyStep{"", ""}));
  EXPECT_EQ(parse_step_key("check:a:b"), StepKey(CheckStep{"a:b"}));
  // The refusal carries the whole key text.
  EXPECT_EQ(parse_step_key("forget:home").error().step, "forget:home");
  EXPECT_TRUE(is_storable_step_key(CopyStep{"home", "usb/disk"}));
  EXPECT_FALSE(is_storable_step_key(CopyStep{"ho/me", "usb"}));
  EXPECT_FALSE(is_storable_step_key(SnapshotStep{"a/b"}));
  // Repaired on writing, two such names would share one key.
  EXPECT_FALSE(is_storable_step_key(SnapshotStep{"a\xff"}));
  // A byte that is not valid UTF-8 makes a key unstorable wherever it appears.
  EXPECT_FALSE(is_storable_step_key(CheckStep{"\xfe"}));
}

TEST(LedgerDocument, EqualTextGivesTheCachedLedgerWithoutParsing) {
  Ledger cached_ledger;
  cached_ledger.missing.insert("only in the cache");
  const LedgerText cached{empty_document, cached_ledger};
  // Text equal to the cached text returns the cached ledger as it is, even though parsing that
  // text would give a different ledger. Any difference, even one trailing space, forces a real
  // parse.
  EXPECT_EQ(parse_ledger(cached, empty_document)->second, cached_ledger);
  EXPECT_EQ(parse_ledger(cached, std::string(empty_document) + " ")->second, Ledger{});
}

}  // namespace
}  // namespace quarrytide
