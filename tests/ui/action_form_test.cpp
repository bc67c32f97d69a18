/*
 * Tests the form handling behind run actions. deserialize_action_form reads name and value pairs
 * into an ActionForm, refusing with exact texts an unknown or missing kind, a bad flag or number
 * and a repeated field. build_run_order turns a form and a target into a run order. It trims
 * fields, checks destinations, paths, snapshot ids and times, and decides what a pick selects.
 * InLanguage and ScopedEnvironment fix the language, HOME and TZ that the results depend on.
 */
#include "ui/action_form.hpp"

#include <gtest/gtest.h>

#include "base/civil_time.hpp"
#include "base/timestamp_text.hpp"
#include "support/catalog_language.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

TEST(ActionForm, ReadsOrRefusesWithTheExactTexts) {
  const struct {
    const char* label;
    FormPairs pairs;
    const char* error;  // empty: the form reads
  } cases[] = {
      {"kind alone", {{"kind", "backup"}}, ""},
      {"every field", {{"kind", "test-restore"}, {"repo", " r "}, {"snapshot", "ab12"}, {"path", "/p"},
                       {"dry_run", "true"}, {"source", "+3"}, {"to", "/t"}, {"at", "2026-10-01"},
                       {"from", "f"}, {"pick", "all"}}, ""},
      {"unknown names are skipped, repeated too", {{"x", "1"}, {"x", "2"}, {"kind", "copy"}}, ""},
      {"kind in the wrong case", {{"kind", "Backup"}},
       "kind: unknown variant `Backup`, expected one of `backup`, `copy`, `prune`, `check`, `restore`, "
       "`test-restore`, `re-create`"},
      {"kind with a blank", {{"kind", " backup"}},
       "kind: unknown variant ` backup`, expected one of `backup`, `copy`, `prune`, `check`, `restore`, "
       "`test-restore`, `re-create`"},
      {"no kind", {{"repo", "r"}}, "missing field `kind`"},
      {"check box default", {{"kind", "restore"}, {"dry_run", "on"}},
       "dry_run: provided string was not `true` or `false`"},
      {"empty source", {{"kind", "restore"}, {"source", ""}}, "source: cannot parse integer from empty string"},
      {"negative source", {{"kind", "restore"}, {"source", "-3"}}, "source: invalid digit found in string"},
      {"sign alone", {{"kind", "restore"}, {"source", "+"}}, "source: invalid digit found in string"},
      {"source too large", {{"kind", "restore"}, {"source", "18446744073709551616"}},
       "source: number too large to fit in target type"},
      {"duplicate path", {{"kind", "restore"}, {"path", "a"}, {"path", "b"}}, "duplicate field `path`"},
      {"duplicate before a bad kind", {{"kind", "x"}, {"kind", "y"}},
       "kind: unknown variant `x`, expected one of `backup`, `copy`, `prune`, `check`, `restore`, "
       "`test-restore`, `re-create`"},
  };
  for (const auto& c : cases) {
    const auto form = deserialize_action_form(c.pairs);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(form.has_value()) << c.label << ": " << form.error();
    } else {
      // A form that reads where a refusal was expected yields read, which matches no refusal text.
      EXPECT_EQ(form.has_value() ? "read" : form.error(), c.error) << c.label;
    }
  }
  // cases[1] is the every-field case.
  const auto every = deserialize_action_form(cases[1].pairs).value();
  EXPECT_EQ(every.kind, RunKind::TestRestore);
  EXPECT_EQ(every.repo, " r ");
  EXPECT_TRUE(every.dry_run);
  // +3 reads as 3.
  EXPECT_EQ(every.source, 3u);
  EXPECT_EQ(every.pick, "all");
  const auto plain = deserialize_action_form({{"kind", "backup"}, {"dry_run", "false"}}).value();
  // Absent text fields are empty, dry_run is false and source is absent.
  EXPECT_EQ(plain.repo, "");
  EXPECT_EQ(plain.to, "");
  EXPECT_FALSE(plain.dry_run);
  EXPECT_EQ(plain.source, std::nullopt);
  // The same refusal gets one prefix for a form body and another for a query string.
  EXPECT_EQ(form_body_refusal("missing field `kind`"), "Failed to deserialize form body: missing field `kind`");
  EXPECT_EQ(query_string_refusal("x"), "Failed to deserialize query string: x");
}

// Targets at the three widths of SelectionScope: every collection, one collection, one repository.
ActionTarget every_collection() { return {SelectionScope::All{}}; }
ActionTarget collection(std::string name) { return {SelectionScope::WholeCollection{std::move(name)}}; }
ActionTarget repository(std::string name, std::string repo) {
  return {SelectionScope::OneRepository{std::move(name), std::move(repo)}};
}

TEST(RunOrder, RepoNarrowsOnlyACollectionTarget) {
  // repo is trimmed and narrows a whole-collection target to that repository; a target of every
  // collection or of one repository is left as it is, and a blank repo narrows nothing.
  const ActionForm form{.kind = RunKind::Backup, .repo = "  offsite "};
  EXPECT_EQ(build_run_order(form, every_collection())->scope, every_collection());
  EXPECT_EQ(build_run_order(form, collection("home"))->scope, repository("home", "offsite"));
  EXPECT_EQ(build_run_order(form, repository("home", "local"))->scope, repository("home", "local"));
  EXPECT_EQ(build_run_order(ActionForm{.repo = "  "}, collection("home"))->scope, collection("home"));
}

// Returns ordered on success, else the refusal in the current language.
std::string refusal(const ActionForm& form) {
  const auto order = build_run_order(form, collection("home"));
  return order ? "ordered" : to_text(order.error());
}

TEST(RunOrder, RefusesBadDestinationsSnapshotsAndTimes) {
  InLanguage english("en");
  const std::string long_id(64, 'a');
  const struct {
    const char* label;
    ActionForm form;
    std::string outcome;
  } cases[] = {
      {"absolute destination", {.kind = RunKind::Restore, .to = " /data "}, "ordered"},
      {"blank destination is none", {.kind = RunKind::Restore, .to = "   "}, "ordered"},
      {"relative destination", {.kind = RunKind::Restore, .to = "data"}, "the destination must be an absolute path"},
      {"windows destination", {.kind = RunKind::Restore, .to = "C:\\data"}, "the destination must be an absolute path"},
      {"option-like destination", {.kind = RunKind::Restore, .to = "-x"}, "the destination must be an absolute path"},
      {"relative path", {.kind = RunKind::Restore, .path = "a/b", .pick = "custom"},
       "the path to restore must be absolute, as every path in a snapshot is: a/b"},
      {"relative path without a pick", {.kind = RunKind::Restore, .path = " ../x "},
       "the path to restore must be absolute, as every path in a snapshot is: ../x"},
      {"short id", {.kind = RunKind::Restore, .snapshot = " abc "}, "abc is not a snapshot id"},
      {"id with g", {.kind = RunKind::Restore, .snapshot = "abcg"}, "abcg is not a snapshot id"},
      {"64 digits", {.kind = RunKind::Restore, .snapshot = long_id}, "ordered"},
      {"65 digits", {.kind = RunKind::Restore, .snapshot = long_id + "a"}, long_id + "a is not a snapshot id"},
      {"unreadable time", {.kind = RunKind::Restore, .at = " yesterday "},
       "cannot parse time yesterday: use 2026-10-01, \"2026-10-01 12:00\" or RFC 3339"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.form), c.outcome) << c.label;
  }
  // The trimmed destination becomes the order's path.
  EXPECT_EQ(build_run_order({.kind = RunKind::Restore, .to = " /data "}, collection("h"))->options.to,
            std::filesystem::path("/data"));
  // The home folder's "~", as the setup form reads it; "~user" is not the home folder.
  ScopedEnvironment environment;
  environment.set("HOME", "/home/ann");
  EXPECT_EQ(build_run_order({.kind = RunKind::Restore, .to = "~/back"}, collection("h"))->options.to,
            std::filesystem::path("/home/ann/back"));
  EXPECT_EQ(build_run_order({.kind = RunKind::Restore, .to = "~"}, collection("h"))->options.to,
            std::filesystem::path("/home/ann"));
  // ~bob is not expanded, so it stays relative and is refused.
  EXPECT_EQ(refusal({.kind = RunKind::Restore, .to = "~bob/x"}), "the destination must be an absolute path");
}

TEST(RunOrder, PickChoosesPathOrSourceAndTheTrialFlagFollows) {
  const struct {
    const char* label;
    ActionForm form;
    RunKind kind;
    std::optional<std::string> path;
    std::optional<std::uint64_t> source;
    bool dry_run;
  } cases[] = {
      {"trial of everything becomes a test restore",
       {.kind = RunKind::Restore, .dry_run = true, .pick = "all"}, RunKind::TestRestore, {}, {}, false},
      {"trial to a folder stays a restore",
       {.kind = RunKind::Restore, .dry_run = true, .to = "/t", .pick = "all"}, RunKind::Restore, {}, {}, true},
      {"trial at a time stays a restore",
       {.kind = RunKind::Restore, .dry_run = true, .at = "2026-10-01T12:00:00Z"}, RunKind::Restore, {}, {}, true},
      {"custom blank path is the whole snapshot",
       {.kind = RunKind::Restore, .path = "  ", .dry_run = true, .source = 1, .pick = "custom"},
       RunKind::TestRestore, {}, {}, false},
      {"custom path keeps the trial",
       {.kind = RunKind::Restore, .path = " /a ", .dry_run = true, .source = 1, .pick = "custom"},
       RunKind::Restore, "/a", {}, true},
      {"a number picks that source and ignores the path",
       {.kind = RunKind::Restore, .path = "x", .pick = "+2"}, RunKind::Restore, {}, 2, false},
      {"all with a source picks neither",
       {.kind = RunKind::Restore, .path = "x", .source = 1, .pick = "all"}, RunKind::Restore, {}, {}, false},
      {"a number too large picks neither",
       {.kind = RunKind::Restore, .pick = "18446744073709551616"}, RunKind::Restore, {}, {}, false},
      {"no pick keeps both", {.kind = RunKind::Restore, .path = "/x", .source = 1}, RunKind::Restore, "/x", 1, false},
      {"a trial backup drops the flag", {.kind = RunKind::Backup, .dry_run = true}, RunKind::Backup, {}, {}, false},
  };
  for (const auto& c : cases) {
    const auto order = build_run_order(c.form, collection("home"));
    ASSERT_TRUE(order.has_value()) << c.label;
    EXPECT_EQ(order->kind, c.kind) << c.label;
    EXPECT_EQ(order->options.path, c.path) << c.label;
    EXPECT_EQ(order->options.source, c.source) << c.label;
    EXPECT_EQ(order->options.dry_run, c.dry_run) << c.label;
    EXPECT_FALSE(order->options.missing) << c.label;
  }
}

TEST(RunOrder, LocalTimesFollowTheTimeZone) {
  ScopedEnvironment environment;
  environment.set("TZ", "Europe/Rome");
  const auto at = [](std::string text) {
    const auto order = build_run_order({.kind = RunKind::Restore, .at = std::move(text)}, collection("home"));
    EXPECT_TRUE(order.has_value());
    return order && order->options.at ? format_rfc3339(*order->options.at) : std::string("none");
  };
  // A bare date means the last nanosecond of that local day: 23:59:59.999999999 in Rome's summer
  // time is 21:59:59.999999999 UTC.
  EXPECT_EQ(at("2026-10-01"), "2026-10-01T21:59:59.999999999Z");
  // A time without a zone is read in TZ, two hours ahead of UTC on this date; a trailing Z is
  // taken as UTC.
  EXPECT_EQ(at("2026-10-01T12:00"), "2026-10-01T10:00:00Z");
  EXPECT_EQ(at("2026-10-01 12:00"), "2026-10-01T10:00:00Z");
  EXPECT_EQ(at("2026-10-01T12:00:00Z"), "2026-10-01T12:00:00Z");
  // 02:30 is skipped on the spring change: the later reading, 03:30 summer time.
  EXPECT_EQ(at("2026-03-29 02:30"), "2026-03-29T01:30:00Z");
  // 02:30 happens twice on the autumn change: the earlier, in summer time.
  EXPECT_EQ(at("2026-10-25 02:30"), "2026-10-25T00:30:00Z");
}

}  // namespace
}  // namespace quarrytide
