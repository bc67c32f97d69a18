/*
 * Checks the human texts for runs: the level legend, a run kind's schedule line with its last run,
 * check readings, and the splitting of diff summaries into change entries. Tests switch the
 * catalogue with InLanguage and fix the style flags with ScopedStyleFlags, so colour codes appear
 * only where a test asks for them.
 */
#include "runs/run_texts.hpp"

#include <gtest/gtest.h>

#include "base/control_text.hpp"
#include "base/i18n.hpp"
#include "base/style.hpp"
#include "base/time_text.hpp"
#include "support/catalog_language.hpp"
#include "support/scoped_style.hpp"

namespace quarrytide {
namespace {

TEST(RunTexts, LevelLegendNumbersTheWords) {
  // The legend is built from the level words, so it follows the catalogue language.
  EXPECT_EQ(level_value_legend(), "0 " + display_level_word(ResultLevel::Success) + ", 1 " +
                                      display_level_word(ResultLevel::Warning) + ", 2 " +
                                      display_level_word(ResultLevel::Failure));
}

TEST(RunTexts, EnglishAndItalianWords) {
  {
    InLanguage english("en");
    EXPECT_EQ(level_value_legend(), "0 healthy, 1 degraded, 2 failing");
    ScopedStyleFlags plain({});
    // No schedule reads as manual, and Never gives the kind's no-run-yet text.
    auto line = display_run_kind_label({}, RunKind::Backup, schedule_text::None{}, last_run::Never{});
    EXPECT_EQ(line.text, "Backup: manual, no backup yet");
  }
  InLanguage italian("it");
  EXPECT_EQ(level_value_legend(), "0 in salute, 1 degradata, 2 in errore");
  // The adjective agrees with the kind's noun.
  ScopedStyleFlags plain({});
  struct Case { RunKind kind; LastRun last; const char* starts; };
  // Backup takes masculine forms (nessun, ultimo), Pulizia, Copia and Verifica feminine ones; only
  // the start is compared because RanAt's time text follows.
  const Case cases[] = {
      {RunKind::Backup, last_run::Never{}, "Backup: manuale, nessun backup finora"},
      {RunKind::Prune, last_run::Never{}, "Pulizia: manuale, nessuna pulizia finora"},
      {RunKind::Copy, last_run::Never{}, "Copia: manuale, nessuna copia finora"},
      {RunKind::Check, last_run::RanAt{}, "Verifica: manuale, ultima "},
      {RunKind::Copy, last_run::RanAt{}, "Copia: manuale, ultima "},
      {RunKind::Backup, last_run::RanAt{}, "Backup: manuale, ultimo "},
  };
  for (const auto& c : cases) {
    const std::string text = display_run_kind_label({}, c.kind, schedule_text::None{}, c.last).text;
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
  }
}

TEST(RunTexts, CheckReadingsAsText) {
  auto sample = [](auto size) { return CheckReading{CheckReading::Sample{SampleSize{size}}}; };
  struct Case { CheckReading reading; const char* text; };
  // Percent counts hundredths of a percent with trailing zeros dropped: 1 gives 0.01%, 550 gives
  // 5.5%, 10000 gives 100%.
  const Case cases[] = {
      {CheckReading{CheckReading::Structure{}}, "structure"},
      {sample(SampleSize::All{}), "all"},
      {CheckReading{CheckReading::Subset{3, 10}}, "3/10"},
      {sample(SampleSize::Percent{1}), "0.01%"},
      {sample(SampleSize::Percent{10}), "0.1%"},
      {sample(SampleSize::Percent{550}), "5.5%"},
      {sample(SampleSize::Percent{1234}), "12.34%"},
      {sample(SampleSize::Percent{10000}), "100%"},
      {sample(SampleSize::Bytes{1024}), "1.0 KiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_reading_text(c.reading), c.text);
}

TEST(RunTexts, ScheduleLineUpperCasesAndBoldsTheLabel) {
  ScopedStyleFlags style({});
  auto label = run_kind_label(RunKind::Backup);
  auto manual = message_text("collections-unscheduled");
  auto line = display_run_kind_label({}, RunKind::Backup, schedule_text::None{}, last_run::Never{});
  EXPECT_EQ(line.text, upper_case_first(label) + ": " +
                           message_text_with_args("collections-not-yet", {{"cron", manual}, {"step", label}}));
  // Colour codes need both virtual_terminal and colour.
  replace_style_flags_for_test({.json_lines = false, .virtual_terminal = true, .hide_rustic_log = true, .colour = true});
  auto bold = display_run_kind_label({}, RunKind::Backup, schedule_text::Valid{"@daily"}, last_run::Unknown{});
  EXPECT_TRUE(bold.text.starts_with("\x1b[1m" + upper_case_first(label) + "\x1b[0m: ")) << bold.text;
}

TEST(DiffEntries, SkipsZerosAndNamesChangeMarkers) {
  auto items = [](std::string_view key, std::string_view value) {
    std::vector<std::string> result;
    DiffEntries entries(key, value);
    while (auto item = entries.next_diff_entry()) result.push_back(*item);
    return result;
  };
  // A piece with a zero count is skipped: "0 new" disappears.
  EXPECT_EQ(items("Files", "0 new, 2 changed"), (std::vector<std::string>{"2 changed"}));
  // Blanks around pieces are trimmed, a piece without a leading count ("lonely") is dropped, and
  // the markers M and + become catalogue words.
  EXPECT_EQ(items("Files", " 3 M ,lonely, 1 +"),
            (std::vector<std::string>{"3 " + message_text("change-changed"),
                                      "1 " + message_text("change-added")}));
  // For NodeType a "from -> to" piece names a type change; "0 x" is skipped for its zero.
  EXPECT_EQ(items("NodeType", "2 file -> dir, 0 x"),
            (std::vector<std::string>{"2 " + message_text("change-type")}));
  EXPECT_TRUE(items("Files", "").empty());
}

}  // namespace
}  // namespace quarrytide
