#include "engine/result_text.hpp"

#include <gtest/gtest.h>

#include "engine/engine_error.hpp"
#include "engine/run_words.hpp"
#include "engine/step_kind.hpp"
#include "engine/step_rows.hpp"
#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

namespace r = run_result;

TEST(ResultText, EnglishAndItalianWithPlurals) {
  struct Case { const char* language; RunResult result; const char* text; };
  const Case cases[] = {
      {"en", r::Forgot{"nas", 0, 2, 0}, "nothing to forget, kept 2 expired snapshots until copied"},
      {"en", r::Forgot{"nas", 1, 1, 3}, "forgot 1 snapshot, kept 1 expired snapshot until copied, kept 3 expired "
                                        "snapshots because the newest one is almost empty"},
      {"en", r::BackedUp{"nas", {}, false}, "backed up, nothing changed"},
      {"en", r::Copied{"usb", 1}, "copied 1 snapshot"},
      {"en", r::Unmet{"forget on a", {"copy to a"}}, "did not run because copy to a failed"},
      {"en", r::CopyTargetUnusable{"x", false},
       "copy target x has no profile: create x.toml, or remove it from [copy] targets"},
      {"it", r::Forgot{"nas", 0, 2, 0}, "nulla da dimenticare, conservati 2 snapshot scaduti finché non è copiato"},
      {"it", r::Copied{"usb", 3}, "copiati 3 snapshot"},
  };
  for (const auto& c : cases) {
    InLanguage language(c.language);
    EXPECT_EQ(describe_run_result(c.result), c.text) << c.language << " " << run_result_kind(c.result);
  }
  InLanguage english("en");
  EXPECT_EQ(format_run_result(r::Copied{"usb", 2}), "usb: copied 2 snapshots");
}

// A step's record keeps its label's words: planned in Italian, the step reads in English on an
// English page, exactly as a step planned in English.
TEST(ResultText, AStepsLabelIsSaidAgainInTheReadersLanguage) {
  const struct {
    StepKind step;
    const char* english;
  } cases[] = {
      {step_kind::Snapshot{"main"}, "snapshot to main"},
      {step_kind::Copy{"nas"}, "copy to nas"},
      {step_kind::Forget{"nas"}, "forget on nas"},
      {step_kind::Check{"nas", CheckReading{CheckReading::Subset{3, 10}}}, "check nas data subset 3/10"},
      {step_kind::TestRestore{"nas", {}}, "restore (dry-run) from nas"},
      {step_kind::Recreate{"nas", "main", false}, "re-create nas from main"},
  };
  for (const auto& c : cases) {
    std::vector<LabelWords> words;
    std::string italian;
    {
      InLanguage in_italian("it");
      words = initial_step_record(c.step, {}).words;
      italian = initial_step_record(c.step, {}).label;
    }
    InLanguage english("en");
    EXPECT_EQ(describe_step(c.step), c.english);
    EXPECT_EQ(stored_label_text(italian, words), c.english);
    EXPECT_NE(italian, c.english);
  }
}

TEST(ResultText, ADryRunRestoreNamesWhatItWouldReplaceAndCountsTheRest) {
  r::WouldRestore would{"/h", "d", "1a", 30, 9, std::nullopt, RestoreCounts{.replace = 22}, {}};
  for (int i = 0; i < 20; ++i) would.replaced.push_back("/h/" + std::to_string(i));
  InLanguage english("en");
  const auto text = replaced_names_text(would);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("would replace /h/0, /h/1, ")) << *text;
  EXPECT_TRUE(text->ends_with("/h/19 and 2 more")) << *text;
  InLanguage italian("it");
  EXPECT_TRUE(replaced_names_text(would)->ends_with("/h/19 e altri 2"));
  would.replaced.clear();
  EXPECT_EQ(replaced_names_text(would), std::nullopt);
  EXPECT_EQ(replaced_names_text(r::Copied{"usb", 2}), std::nullopt);
}

TEST(ResultText, EngineErrorsCountAndCarryTheirCause) {
  InLanguage english("en");
  const Failure failure{"copy", "exit 1", "boom"};
  EXPECT_EQ(describe_engine_error({EngineError::NotCopied{2, 5, {"copy", std::nullopt, std::nullopt}}}),
            "2 of 5 snapshots not copied: rustic copy exited 0 without doing it; see rustic's log");
  EXPECT_EQ(describe_engine_error({EngineError::NotCopied{1, 1, failure}}),
            "1 of 1 snapshot not copied: rustic copy failed (exit 1): boom");
  EXPECT_EQ(to_long_text(EngineError{EngineError::NotRestored{"/data", "disk full"}}), "/data: disk full");
  EXPECT_EQ(describe_engine_error({EngineError::NoSubsets{"lots"}}),
            "QUARRYTIDE_CHECK_SUBSETS: lots is not a number of subsets, a percentage, a size or `all`");
  EXPECT_EQ(debug_engine_error({EngineError::Unexpected{"1f", {}, {"/a\"b"}}}),
            "Unexpected { snapshot: \"1f\", paths: [], expected: {\"/a\\\"b\"} }");
  InLanguage italian("it");
  EXPECT_EQ(describe_engine_error({EngineError::NotCopied{2, 5, failure}}).substr(0, 28), "2 di 5 snapshot non copiati:");
}

TEST(ResultText, StatusOfAStepFollowsItsResults) {
  struct Case { const char* label; std::vector<RunResult> results; RunStatus status; };
  const std::vector<Case> cases{
      {"nothing", {}, RunStatus::Skipped},
      {"keeps everything", {r::KeepsEverything{"a"}}, RunStatus::Skipped},
      {"keeps everything and forgot", {r::KeepsEverything{"a"}, r::Forgot{"a"}}, RunStatus::Succeeded},
      {"held back", {r::BackedUp{"a"}, r::HeldBack{"a", {"/x"}}}, RunStatus::Cancelled},
      {"stopped failure", {r::Failed{"s", "e", true}}, RunStatus::Cancelled},
      {"failure", {r::Failed{"s", "e", false}}, RunStatus::Failed},
      {"warning", {r::Copied{"a", 1}, r::Unavailable{"b", "e"}}, RunStatus::SucceededWithWarnings},
      {"joined failure", {r::Joined{"backup", Trigger::Cli, 1, ResultLevel::Failure}}, RunStatus::Failed},
  };
  for (const auto& c : cases) EXPECT_EQ(step_status(c.results), c.status) << c.label;
}

TEST(RunWords, ActivitiesAndHolders) {
  InLanguage english("en");
  // Runs by kind and collection, never by process; a hold nobody else has by what it stands for.
  const LockHolder check{Trigger::Schedule, 42, {"repo:1f", "upload"}, RunStatus::Running, "offsite", RunKind::Check};
  EXPECT_EQ(format_lock_holder(check), "the check of offsite");
  EXPECT_EQ(format_lock_holder(LockHolder{Trigger::Cli, 7, {}, {}, "home", std::nullopt}), "another run of home");
  const LockHolder backup{Trigger::Web, 9, {"cpu"}, RunStatus::Queued, "home", RunKind::Backup};
  const struct {
    RunActivity activity;
    const char* text;
  } cases[] = {
      {run_activity::WaitingFor{"cpu", {check}}, "waiting for the check of offsite to end"},
      {run_activity::WaitingFor{"cpu", {check, backup, backup}},
       "waiting for the check of offsite, the backup of home to end"},
      {run_activity::WaitingFor{"disk:/", {}}, "waiting for the disk of / to be free"},
      {run_activity::WaitingFor{"repo:nas", {}}, "waiting for the repository nas to be free"},
      {run_activity::WaitingFor{"cpu", {}}, "waiting for the processor to be free"},
      {run_activity::WaitingFor{"power", {}}, "waiting for mains power"},
      {run_activity::WaitingFor{"home, backup collection", {}}, "waiting for home, backup collection"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_run_activity(c.activity), c.text);
  EXPECT_EQ(hold_label_text("disk:/mnt/usb"), "disk of /mnt/usb");
  EXPECT_EQ(hold_label_text("cpu"), "processor");
  EXPECT_EQ(hold_label_text("diskette"), "diskette");
  {
    InLanguage italian("it");
    EXPECT_EQ(describe_run_activity(run_activity::WaitingFor{"cpu", {check}}),
              "in attesa che la verifica di offsite finisca");
    EXPECT_EQ(describe_run_activity(run_activity::WaitingFor{"disk:/", {}}), "in attesa che il disco di / sia libero");
  }
  EXPECT_EQ(describe_change(ChangeKind::Metadata), "metadata changed");
}

// A running step's label, made in the run's language, is said again in a page's own.
TEST(DoingLabelText, FollowsTheCurrentLanguage) {
  std::optional<DoingLabel> backup;
  std::optional<DoingLabel> forget;
  {
    InLanguage english("en");
    backup = step_doing_label(step_kind::Snapshot{"nas"});
    forget = step_doing_label(step_kind::Forget{"nas"});
  }
  ASSERT_TRUE(backup && forget);
  EXPECT_EQ(backup->text, "backing up");
  EXPECT_EQ(backup->repository, "nas");
  InLanguage italian("it");
  EXPECT_EQ(doing_label_text(*backup), "backup in corso");
  EXPECT_EQ(doing_label_text(*forget), "eliminazione in corso");
}

}  // namespace
}  // namespace quarrytide
