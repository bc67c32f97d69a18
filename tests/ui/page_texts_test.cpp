/*
 * Checks the page texts in English and Italian. Every key of the heading, button, label, hint and
 * missing families must resolve in each embedded catalog alone. Each enum variant must map to its
 * text, with named arguments filled in. Counts must choose their plural form, and step activity
 * must name who started a run elsewhere. catalog_alone builds a bundle from one language's files
 * only, so English cannot hide a key that is missing in Italian. The other tests switch language
 * for a scope with InLanguage and compare the formatted strings.
 */
#include "ui/page_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/language.hpp"
#include "support/catalog_language.hpp"
#include "ui/run_table_rows.hpp"

namespace quarrytide {
namespace {

// The bundle of one embedded catalog alone, with no English behind it.
std::shared_ptr<const MessageBundle> catalog_alone(std::string_view language) {
  // Keeps only files whose path starts with the language and a slash, so "en" does not also pick
  // up a folder such as "en-GB".
  std::vector<CatalogFile> files;
  for (const auto& file : embedded_catalogs()) {
    if (file.path.starts_with(std::string(language) + "/")) files.push_back(file);
  }
  // A bundle of a single language, so a key missing from its files leaves format without a value.
  return build_catalog_bundle(std::vector<LanguageIdentifier>{*LanguageIdentifier::parse(language)}, files);
}

TEST(PageTexts, EveryKeyOfTheFiveFamiliesIsInBothCatalogs) {
  const std::span<const std::string_view> families[] = {heading_keys(), button_keys(), label_keys(), hint_keys(),
                                                        missing_keys()};
  // The pinned sizes fail here when a key is added or removed, until the count is updated, so the
  // loop below keeps covering the whole of each family.
  EXPECT_EQ(heading_keys().size(), 59u);
  EXPECT_EQ(button_keys().size(), 40u);
  EXPECT_EQ(label_keys().size(), 30u);
  EXPECT_EQ(hint_keys().size(), 49u);
  EXPECT_EQ(missing_keys().size(), 7u);
  for (const char* language : {"en", "it"}) {
    const auto bundle = catalog_alone(language);
    for (const auto& keys : families) {
      // format yields no value for a key the bundle lacks; the failure message names the language
      // and the key.
      for (std::string_view key : keys) EXPECT_TRUE(bundle->format(key).has_value()) << language << " " << key;
    }
  }
}

TEST(PageTexts, VariantsMapToTheirKeysInOrder) {
  InLanguage english("en");
  EXPECT_EQ(heading_text(HeadingText::NotFound), "Not found");
  EXPECT_EQ(heading_text(HeadingText::Index), "#");
  EXPECT_EQ(heading_text(HeadingText::ChangesIn, {{"snapshot", "1a2b"}}), "Changes in 1a2b");
  EXPECT_EQ(heading_text(HeadingText::RestoreOnNewComputer), "To restore on a new computer");
  EXPECT_EQ(button_text(ButtonText::LogOut), "Log out");
  EXPECT_EQ(button_text(ButtonText::NewCollection), "New collection");
  EXPECT_EQ(label_text(PageLabel::Live), "live");
  EXPECT_EQ(label_text(PageLabel::Unknown), "unknown");
  // Named arguments fill their placeholders by name: what, cron and next.
  EXPECT_EQ(label_text(PageLabel::ScheduledNext, {{"what", "backup"}, {"cron", "daily"}, {"next", "9:00"}}),
            "backup daily, next 9:00");
  EXPECT_EQ(hint_text(HintText::Copied), "Copied");
  EXPECT_EQ(hint_text(HintText::Measuring), "Calculating size…");
  EXPECT_EQ(hint_text(HintText::CreatedEmpty), "re-created empty: no copy target has its snapshots");
  EXPECT_EQ(missing_message({MissingKind::Run, {}}), "run not found");
  EXPECT_EQ(missing_message({MissingKind::Snapshot, {}}), "snapshot not found");
}

TEST(PageTexts, FolderButtonsNameThisPlatformsFileManager) {
  const struct {
    const char* language;
    ButtonText button;
    const char* text;
  } cases[] = {
      {"en", ButtonText::OpenFolder, "Show in the file manager"},
      {"en", ButtonText::ShowProfile, "Show the profile in the file manager"},
      {"it", ButtonText::OpenFolder, "Mostra nel gestore dei file"},
      {"it", ButtonText::ShowProfile, "Mostra il profilo nel gestore dei file"},
  };
  for (const auto& c : cases) {
    // The language is scoped to each case, so the next case starts fresh.
    InLanguage language(c.language);
    EXPECT_EQ(button_text(c.button), c.text) << c.language;
  }
}

TEST(PageTexts, CountsChooseTheirPluralForm) {
  const struct {
    const char* language;
    HintText hint;
    const char* name;
    int count;
    const char* text;
  } cases[] = {
      {"en", HintText::MoreHolding, "more", 1, "and 1 more snapshot with the same files"},
      {"en", HintText::MoreHolding, "more", 3, "and 3 more snapshots with the same files"},
      {"it", HintText::MoreHolding, "more", 1, "e un altro snapshot con gli stessi file"},
      {"it", HintText::MoreHolding, "more", 3, "e altri 3 snapshot con gli stessi file"},
      {"en", HintText::RowsNotShown, "count", 1, "1 more row not shown"},
      {"en", HintText::RowsNotShown, "count", 1000, "1000 more rows not shown"},
      {"it", HintText::RowsNotShown, "count", 1, "un'altra riga non mostrata"},
      {"it", HintText::RowsNotShown, "count", 1000, "altre 1000 righe non mostrate"},
  };
  for (const auto& c : cases) {
    InLanguage language(c.language);
    // The count is passed as a number under the placeholder's name, so the catalog can choose the
    // form: in Italian, 1 is written as a word while 1000 stays a number.
    EXPECT_EQ(hint_text(c.hint, {{c.name, c.count}}), c.text) << c.language << " " << c.count;
  }
}

TEST(PageTexts, AReadyTextIsWrittenUnchangedInAnyLanguage) {
  for (const char* tag : {"en", "it"}) {
    InLanguage language(tag);
    std::string out = "> ";
    // The Text kind carries its own string, which is appended after the existing "> " with no
    // translation or escaping, so x<y> survives in both languages.
    missing_message_kinds(out, {MissingKind::Text, "no collection named x<y>"});
    EXPECT_EQ(out, "> no collection named x<y>");
  }
}

// What a running step shows, in the words of the pages' catalogs.
TEST(PageTexts, StepActivityOfARunElsewhereNamesWhoStartedIt) {
  // Cancelling, running elsewhere and started by the schedule.
  const LiveEntry elsewhere{.id = 1, .cancelling = true, .elsewhere = true, .trigger = Trigger::Schedule};
  {
    InLanguage english("en");
    const StepActivity view = step_activity_view(elsewhere, nullptr);
    EXPECT_EQ(view.doing_text, "running in another process, started by the schedule");
    EXPECT_EQ(view.step, std::nullopt);
    // stopping follows cancelling; an entry that is not elsewhere and has no step gives empty
    // doing text.
    EXPECT_TRUE(view.stopping);
    EXPECT_EQ(step_activity_view(LiveEntry{.id = 1, .trigger = Trigger::Schedule}, nullptr).doing_text, "");
  }
  InLanguage italian("it");
  // A Web trigger is named as a user of the web interface, here in Italian.
  EXPECT_EQ(step_activity_view(LiveEntry{.id = 1, .elsewhere = true, .trigger = Trigger::Web}, nullptr).doing_text,
            "in corso in un altro processo, avviata da un utente dell'interfaccia web");
}

}  // namespace
}  // namespace quarrytide
