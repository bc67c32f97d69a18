/*
 * Tests how run requests are written as JSON and read back, which other forms the reader accepts,
 * and which error each refused text produces. error_class reduces a RecordError to a short word
 * with its found and expected texts, so each refusal is checked by variant and message together.
 * The last tests cover path-aware equality of restore folders, the scope name and kind taken from
 * a request, and exact-case reading of run kinds and triggers.
 */
#include "state/request.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

using namespace request;

SnapshotId id(const char* text) { return SnapshotId{text}; }

// These helpers wrap the check-reading alternatives so the case tables stay short.
CheckReading subset(std::uint32_t n, std::uint32_t of) { return {CheckReading::Subset{n, of}}; }
CheckReading sample(SampleSize size) { return {CheckReading::Sample{size}}; }

// The variant of the error as a word, and the `expected` text where the variant has one.
std::string error_class(const RecordError& error) {
  using namespace record_error;
  // Each branch returns early; a variant that matches none of the checks falls through to "not
  // unicode".
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MissingField>) return "missing " + e.field;
        if constexpr (std::is_same_v<E, InvalidType>) return "type " + e.found + " / " + e.expected;
        if constexpr (std::is_same_v<E, InvalidValue>) return "value " + e.found + " / " + e.expected;
        if constexpr (std::is_same_v<E, InvalidLength>) return "length " + std::to_string(e.length) + " / " + e.expected;
        if constexpr (std::is_same_v<E, UnknownVariant>) return "unknown " + e.variant + " / " + e.expected;
        if constexpr (std::is_same_v<E, quarrytide::NotASnapshotId>) return "snapshot " + e.id;
        if constexpr (std::is_same_v<E, NotJson>) return "not json";
        return "not unicode";
      },
      error);
}

TEST(Request, EveryVariantRoundTripsAndWritesItsExactForm) {
  // Sets every restore option, so the full written form is checked.
  RestoreOptions full{.from = "nas",
                      .at = Timestamp{1741944413, 500'000'000},
                      .snapshot = id("1a2b3c4d"),
                      .path = "/home/a b",
                      .source = 2,
                      .to = std::filesystem::path("/tmp/out"),
                      .missing = true,
                      .dry_run = true};
  // Unit variants such as backup are written as a bare string and the others as a one-key map.
  // Restore options are written with keys in sorted order and null for absent ones, and the 0.5 s
  // fraction is written as ".5".
  struct Case {
    Request request;
    std::string text;
  } cases[] = {
      {Backup{}, R"("backup")"},
      {Copy{"nas"}, R"({"copy":"nas"})"},
      {Prune{}, R"({"prune":[]})"},
      {Prune{{"main", "nas"}}, R"({"prune":["main","nas"]})"},
      {Check{{{"main", subset(3, 10)}}}, R"({"check":[["main",{"subset":{"n":3,"of":10}}]]})"},
      {Check{{{"main", std::nullopt}, {"nas", CheckReading{CheckReading::Structure{}}}}},
       R"({"check":[["main",null],["nas","structure"]]})"},
      {Check{{{"a", sample({SampleSize::Percent{250}})}, {"b", sample({SampleSize::Bytes{5}})}, {"c", sample({SampleSize::All{}})}}},
       R"({"check":[["a",{"sample":{"percent":250}}],["b",{"sample":{"bytes":5}}],["c",{"sample":"all"}]]})"},
      {Restore{}, R"({"restore":{"at":null,"dry_run":false,"from":null,"missing":false,"path":null,"snapshot":null,"source":null,"to":null}})"},
      {Restore{full},
       R"({"restore":{"at":"2025-03-14T09:26:53.5Z","dry_run":true,"from":"nas","missing":true,"path":"/home/a b","snapshot":"1a2b3c4d","source":2,"to":"/tmp/out"}})"},
      {TestRestore{std::nullopt, {SnapshotPick::Newest{}}}, R"({"test-restore":[null,{"newest":null}]})"},
      {TestRestore{"nas", {SnapshotPick::Newest{0}}}, R"({"test-restore":["nas",{"newest":0}]})"},
      {TestRestore{"nas", {SnapshotPick::Snapshot{id("1a2b3c4d")}}}, R"({"test-restore":["nas",{"snapshot":"1a2b3c4d"}]})"},
      {Recreate{"nas", "main"}, R"({"re-create":{"from":"main","repo":"nas"}})"},
      {Recreate{"nas", std::nullopt}, R"({"re-create":{"from":null,"repo":"nas"}})"},
  };
  // Each case must write exactly its text and read back equal to the request it came from.
  for (const auto& c : cases) {
    auto written = write_request(c.request);
    ASSERT_TRUE(written) << c.text;
    EXPECT_EQ(*written, c.text);
    auto read = parse_request(*written);
    ASSERT_TRUE(read) << c.text << ": " << error_class(read.error());
    EXPECT_EQ(*read, c.request) << c.text;
  }
}

TEST(Request, ReadsTheOtherAcceptedForms) {
  // These are forms the writer never produces but the reader takes. They include a unit variant as
  // a map with null, sample all as a map, ignored unknown keys, n above of, and a time with an
  // offset converted to UTC: 10:26:53+01:00 is 1741944413. Restore may also come as an array in
  // the struct's field order, with dry_run optional at its end: position 2 is snapshot, 4 source,
  // 6 missing and 7 dry_run.
  struct Case {
    const char* text;
    Request want;
  } cases[] = {
      {R"({"backup":null})", Backup{}},
      {R"({"check":[["main",{"sample":{"all":null}}]]})", Check{{{"main", sample({SampleSize::All{}})}}}},
      {R"({"check":[["main",{"subset":{"n":3,"of":10,"x":1}}]]})", Check{{{"main", subset(3, 10)}}}},
      {R"({"check":[["main",{"subset":{"n":11,"of":10}}]]})", Check{{{"main", subset(11, 10)}}}},
      {R"({"restore":{"missing":false,"extra":1}})", Restore{}},
      {R"({"restore":[null,null,null,null,0,null,true]})", Restore{{.source = 0, .missing = true}}},
      {R"({"restore":[null,null,"ABCD",null,null,null,false,true]})",
       Restore{{.snapshot = id("ABCD"), .dry_run = true}}},
      {R"({"restore":{"missing":false,"at":"2025-03-14T10:26:53+01:00"}})", Restore{{.at = Timestamp{1741944413, 0}}}},
      {R"({"re-create":{"repo":"nas","other":[]}})", Recreate{"nas", std::nullopt}},
  };
  for (const auto& c : cases) {
    auto read = parse_request(c.text);
    ASSERT_TRUE(read) << c.text << ": " << error_class(read.error());
    EXPECT_EQ(*read, c.want) << c.text;
  }
}

TEST(Request, RefusesWithTheReadersErrorClass) {
  // The text that unknown-variant messages give as expected for request kinds.
  const std::string kinds = "`backup`, `copy`, `prune`, `check`, `restore`, `test-restore`, `re-create`";
  // In the expected errors, "missing" names an absent required field such as missing or repo,
  // "length" gives the element count found, and refused snapshot ids come back with their own
  // text.
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {R"("Backup")", "unknown Backup / " + kinds},
      {R"({"backup":1})", "type integer `1` / unit variant"},
      {R"({})", "value map / map with a single key"},
      {R"({"copy":"a","prune":[]})", "value map / map with a single key"},
      {R"(null)", "type null / string or map"},
      {R"(["backup"])", "type sequence / string or map"},
      {R"("copy")", "type unit variant / newtype variant"},
      {R"({"copy":1})", "type integer `1` / a string"},
      {R"({"prune":"a"})", "type string \"a\" / a sequence"},
      {R"({"prune":[1]})", "type integer `1` / a string"},
      {R"({"check":[["main"]]})", "length 1 / a tuple of size 2"},
      {R"({"check":[["main",null,1]]})", "length 3 / fewer elements in array"},
      {R"({"check":[["main","subset"]]})", "type unit variant / struct variant"},
      {R"({"check":[["main",1]]})", "type integer `1` / string or map"},
      {R"({"check":[["main",{"sample":"percent"}]]})", "type unit variant / newtype variant"},
      {R"({"check":[["main",{"subset":{"n":3}}]]})", "missing of"},
      {R"({"check":[["main","whole"]]})", "unknown whole / `structure`, `subset`, `sample`"},
      {R"({"check":[["main",{"sample":{"percent":4294967296}}]]})", "value integer `4294967296` / u32"},
      {R"({"restore":{}})", "missing missing"},
      {R"({"restore":[null,null,null,null,null,false]})", "length 6 / struct RestoreOptions with 8 elements"},
      {R"({"restore":[null,null,null,null,null,null,false,false,1]})", "length 9 / fewer elements in array"},
      {R"({"restore":"all"})", "type string \"all\" / struct RestoreOptions"},
      {R"({"restore":{"missing":false,"source":-1}})", "value integer `-1` / usize"},
      {R"({"restore":{"missing":false,"source":1.0}})", "type floating point `1` / usize"},
      {R"({"restore":{"missing":false,"snapshot":"abc"}})", "snapshot abc"},
      {R"({"restore":{"missing":false,"snapshot":"abcg"}})", "snapshot abcg"},
      {R"({"restore":{"missing":false,"to":1}})", "type integer `1` / path string"},
      {R"({"restore":{"missing":false,"at":"2025-03-14T09:26:53"}})",
       "value string \"2025-03-14T09:26:53\" / an RFC 3339 timestamp"},
      {R"({"restore":{"missing":"no"}})", "type string \"no\" / a boolean"},
      {R"({"test-restore":[null,"newest"]})", "type unit variant / newtype variant"},
      {R"({"test-restore":[null]})", "length 1 / tuple variant Request::TestRestore with 2 elements"},
      {R"("test-restore")", "type unit variant / tuple variant"},
      {R"({"test-restore":{"repo":null}})", "type map / tuple variant"},
      {R"({"test-restore":[null,{"oldest":null}]})", "unknown oldest / `newest`, `snapshot`"},
      {R"({"re-create":{"from":"main"}})", "missing repo"},
      {R"({"re-create":["nas",null]})", "type sequence / struct variant"},
      {R"(nonsense)", "not json"},
  };
  for (const auto& c : cases) {
    auto read = parse_request(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(error_class(read.error()), c.error) << c.text;
  }
}

// Request equality compares restore folders as paths: doubled and trailing separators still match,
// while a different folder or no folder does not.
TEST(Request, ComparesRestoreFoldersAsPaths) {
  Restore plain{{.to = std::filesystem::path("/srv/out"), .missing = true}};
  Restore doubled{{.to = std::filesystem::path("/srv//out/"), .missing = true}};
  Restore other{{.to = std::filesystem::path("/srv/other"), .missing = true}};
  EXPECT_EQ(Request(plain), Request(doubled));
  EXPECT_NE(Request(plain), Request(other));
  EXPECT_NE(Request(plain), Request(Restore{{.missing = true}}));
}

// A folder name that is not valid UTF-8 cannot go into the JSON text, so writing fails with
// NotUnicodePath.
TEST(Request, RefusesToWriteARestoreFolderThatIsNotUtf8) {
  auto written = write_request(Restore{{.to = std::filesystem::path("/srv/\xff")}});
  ASSERT_FALSE(written);
  EXPECT_TRUE(std::holds_alternative<record_error::NotUnicodePath>(written.error()));
}

// With main as the default repository, a copy to main has no scope name, while "Main" matches only
// by exact case. Prune gives a scope only for a single repository, and a test-restore without a
// repository has none.
TEST(Request, ScopeNameAndKind) {
  struct Case {
    Request request;
    std::optional<std::string> scope;
    RunKind kind;
  } cases[] = {
      {Backup{}, std::nullopt, RunKind::Backup},
      {Copy{"main"}, std::nullopt, RunKind::Copy},
      {Copy{"Main"}, "Main", RunKind::Copy},
      {Copy{"nas"}, "nas", RunKind::Copy},
      {Prune{}, std::nullopt, RunKind::Prune},
      {Prune{{"a"}}, "a", RunKind::Prune},
      {Prune{{"a", "b"}}, std::nullopt, RunKind::Prune},
      {Check{{{"a", std::nullopt}}}, "a", RunKind::Check},
      {Restore{{.dry_run = true}}, std::nullopt, RunKind::Restore},
      {TestRestore{std::nullopt, {}}, std::nullopt, RunKind::TestRestore},
      {TestRestore{"nas", {SnapshotPick::Snapshot{id("1a2b3c4d")}}}, "nas", RunKind::TestRestore},
      {Recreate{"nas", "main"}, "nas", RunKind::Recreate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_scope_name(c.request, "main"), c.scope) << *write_request(c.request);
    EXPECT_EQ(request_kind(c.request), c.kind) << *write_request(c.request);
  }
}

// Kinds and triggers match only in exact case, and the error lists the accepted spellings.
TEST(Request, ReadsRunKindsAndTriggersExactly) {
  EXPECT_EQ(read_run_kind("test-restore"), RunKind::TestRestore);
  EXPECT_EQ(read_trigger("web"), Trigger::Web);
  ASSERT_FALSE(read_run_kind("Test-Restore"));
  EXPECT_EQ(error_class(read_run_kind("Test-Restore").error()),
            "unknown Test-Restore / `backup`, `copy`, `prune`, `check`, `restore`, `test-restore`, `re-create`");
  ASSERT_FALSE(read_trigger("Web"));
  EXPECT_EQ(error_class(read_trigger("Web").error()), "unknown Web / `cli`, `schedule`, `web`");
}

}  // namespace
}  // namespace quarrytide
