/*
 * Tests how runs are worded in English and Italian. For each request kind it checks the short
 * label and the in-progress form, and the label words a record keeps so that the label can be
 * shown again in the reader's language. It also checks percent sample readings, trigger names and
 * scope phrases. Each check sets the current language with a CurrentLanguageOverride built from
 * the bundle that request_language gives.
 */
#include "state/run_text.hpp"

#include <gtest/gtest.h>

#include "base/i18n.hpp"

namespace quarrytide {
namespace {

using namespace request;

// Builds a check reading that samples a share given in hundredths of a percent, so 250 stands for
// 2.5%.
CheckReading percent(std::uint32_t hundredths) { return {CheckReading::Sample{{SampleSize::Percent{hundredths}}}}; }

class RunText : public ::testing::Test {
 protected:
  static std::shared_ptr<const MessageBundle> bundle(const char* language) {
    return request_language(language).bundle;
  }
};

TEST_F(RunText, LabelsAndProgressiveFormsInEnglishAndItalian) {
  // Copy names its target unless the target is the collection "main", and the comparison is
  // case-sensitive, so "Main" is named. Prune and Check name a single target and fall back to the
  // whole collection for several targets or none. A Recreate with an empty target names nothing.
  struct Case {
    Request request;
    const char* english_label;
    const char* english_doing;
    const char* italian_label;
    const char* italian_doing;
  } cases[] = {
      {Backup{}, "backup collection", "backing up collection", "backup della collezione", "backup in corso della collezione"},
      {Copy{"main"}, "copy to every target", "copying to every target", "copia su ogni destinazione",
       "copia in corso su ogni destinazione"},
      {Copy{"nas"}, "copy to nas", "copying to nas", "copia su nas", "copia in corso su nas"},
      {Copy{"Main"}, "copy to Main", "copying to Main", "copia su Main", "copia in corso su Main"},
      {Prune{{"nas"}}, "prune nas", "pruning nas", "pulizia nas", "pulizia in corso nas"},
      {Prune{{"main", "nas"}}, "prune collection", "pruning collection", "pulizia della collezione",
       "pulizia in corso della collezione"},
      {Prune{}, "prune collection", "pruning collection", "pulizia della collezione", "pulizia in corso della collezione"},
      {Check{{{"main", CheckReading{CheckReading::Subset{3, 10}}}}}, "check main 3/10", "checking main 3/10",
       "verifica main 3/10", "verifica in corso main 3/10"},
      {Check{{{"main", std::nullopt}}}, "check main", "checking main", "verifica main", "verifica in corso main"},
      {Check{{{"main", CheckReading{CheckReading::Structure{}}}}}, "check main structure", "checking main structure",
       "verifica main structure", "verifica in corso main structure"},
      {Check{{{"main", percent(250)}, {"nas", percent(250)}}}, "check collection", "checking collection",
       "verifica della collezione", "verifica in corso della collezione"},
      {Restore{}, "restore", "restoring", "ripristino", "ripristino in corso"},
      {Restore{{.dry_run = true}}, "restore (dry-run)", "restoring (dry-run)", "ripristino (simulazione)",
       "ripristino (simulazione) in corso"},
      {TestRestore{"nas", {}}, "restore (dry-run) from nas", "restoring (dry-run) from nas",
       "ripristino (simulazione) da nas", "ripristino (simulazione) in corso da nas"},
      {TestRestore{std::nullopt, {}}, "restore (dry-run)", "restoring (dry-run)", "ripristino (simulazione)",
       "ripristino (simulazione) in corso"},
      {Recreate{"nas", "main"}, "re-create nas", "re-creating nas", "ricreazione nas", "ricreazione in corso nas"},
      {Recreate{"", "main"}, "re-create", "re-creating", "ricreazione", "ricreazione in corso"},
  };
  // The English block ends before Italian is set, so each language is checked on its own.
  for (const auto& c : cases) {
    {
      CurrentLanguageOverride english(bundle("en"));
      EXPECT_EQ(run_kind_label_text(c.request, "main"), c.english_label);
      EXPECT_EQ(run_kind_doing_text(c.request, "main"), c.english_doing);
    }
    CurrentLanguageOverride italian(bundle("it"));
    EXPECT_EQ(run_kind_label_text(c.request, "main"), c.italian_label);
    EXPECT_EQ(run_kind_doing_text(c.request, "main"), c.italian_doing);
    // The words a record keeps say the label again in the reader's language.
    const std::vector<LabelWords> words = run_kind_label_words(c.request, "main");
    CurrentLanguageOverride english(bundle("en"));
    EXPECT_EQ(stored_label_text(c.italian_label, words), c.english_label);
    // With no words, the stored text is returned unchanged.
    EXPECT_EQ(stored_label_text(c.italian_label, {}), c.italian_label);  // a record from before
  }
}

TEST_F(RunText, ReadingTextsOfPercentSamples) {
  CurrentLanguageOverride english(bundle("en"));
  // Trailing zeros are dropped: 1000 hundredths read as "10%" and 5 as "0.05%".
  for (auto [hundredths, label] : {std::pair{250u, "check main 2.5%"}, {1000u, "check main 10%"}, {5u, "check main 0.05%"}}) {
    EXPECT_EQ(run_kind_label_text(Check{{{"main", percent(hundredths)}}}, "main"), label);
  }
}

TEST_F(RunText, TriggersAndScopePhrases) {
  CurrentLanguageOverride english(bundle("en"));
  // Each trigger has its own phrase for who started the run, and each language words it
  // separately.
  EXPECT_EQ(trigger_who_text(Trigger::Cli), "a command");
  EXPECT_EQ(trigger_who_text(Trigger::Schedule), "the schedule");
  EXPECT_EQ(trigger_who_text(Trigger::Web), "the web UI");
  EXPECT_EQ(request_scope_text(scope_phrase::From{"nas"}), "from nas");
  CurrentLanguageOverride italian(bundle("it"));
  EXPECT_EQ(trigger_who_text(Trigger::Web), "un utente dell'interfaccia web");
  EXPECT_EQ(request_scope_text(scope_phrase::CopyTo{"nas"}), "su nas");
}

}  // namespace
}  // namespace quarrytide
