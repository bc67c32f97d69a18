/*
 * Tests language choice and message lookup. requested_languages reads locale variables through a
 * callback, build_catalog_bundle turns requested tags and FTL catalogs into a shared MessageBundle
 * whose chain falls back to English, and message_text with its variants formats from the current
 * bundle. The current bundle is taken from a per-thread override, then a task binding, then the
 * process bundle. request_language negotiates an Accept-Language header into a bundle and a
 * content language.
 */
#include "base/i18n.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/language_ids.hpp"

#include "base/fluent.hpp"

namespace quarrytide {
namespace {

// The terms -app, -name and -env are not defined in either fixture, yet they resolve in the
// expected output, so the bundle provides them.
constexpr std::string_view english_catalog = R"(# Fixture catalog
## Section
greeting = Hello from { -app }
only-english = Only in English
files = { $count ->
    [one] one file
   *[other] { $count } files
}
broken = { $unclosed
usage = Run `{ -name }` with { -env }STATE_DIR
)";

constexpr std::string_view italian_catalog = R"(greeting = Ciao da { -app }
files = { $count ->
    [one] un file
   *[other] { $count } file
}
%% junk line
after-junk = Dopo
)";

// The directory part of each path names the catalog's language.
const CatalogFile fixture_catalogs[] = {
    {"en/quarrytide.ftl", english_catalog},
    {"it/quarrytide.ftl", italian_catalog},
};

std::shared_ptr<const MessageBundle> fixture_bundle(std::initializer_list<const char*> requested) {
  return build_catalog_bundle(ids(requested), fixture_catalogs);
}

TEST(LanguageDetection, TheFirstVariableThatIsSetDecides) {
  struct Case {
    const char* label;
    std::map<std::string, std::string, std::less<>> environment;
    const char* requested;
    const char* chain;
  };
  // The first variable with a non-empty, valid UTF-8 value decides: LANGUAGE before LC_ALL and
  // LANG, LC_MESSAGES before LANG, and "C" decides while naming nothing. "it_IT.UTF-8" becomes
  // "it-IT", colon lists are split, and languages without a catalog are left out of the chain,
  // which ends with English in every case here.
  const Case cases[] = {
      {"LANG alone", {{"LANG", "it_IT.UTF-8"}}, "it-IT", "it en"},
      {"C decides and names nothing", {{"LANGUAGE", "C"}, {"LANG", "it_IT.UTF-8"}}, "", "en"},
      {"a list", {{"LANGUAGE", "fr:it"}}, "fr it", "it en"},
      {"an unknown language", {{"LANGUAGE", "de"}}, "de", "en"},
      {"empty is skipped", {{"LANGUAGE", ""}, {"LC_ALL", "it"}, {"LANG", "en_US"}}, "it", "it en"},
      {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "it_CH"}, {"LANG", "en_US"}}, "it-CH", "it en"},
      {"not UTF-8 is skipped", {{"LANGUAGE", "\xff"}, {"LANG", "it"}}, "it", "it en"},
      {"nothing set", {}, "", "en"},
  };
  for (const auto& c : cases) {
    auto requested = requested_languages([&](std::string_view name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    });
    EXPECT_EQ(texts(requested), c.requested) << c.label;
    EXPECT_EQ(texts(build_catalog_bundle(requested, fixture_catalogs)->languages()), c.chain) << c.label;
  }
}

TEST(MessageBundle, FormatsFromTheChosenLanguageThenEnglish) {
  // Keys missing from Italian fall back to English, a junk line skips only itself, and
  // content_language names the first language of the chain.
  auto italian = fixture_bundle({"it"});
  EXPECT_EQ(italian->format("greeting"), "Ciao da Quarrytide");
  EXPECT_EQ(italian->format("only-english"), "Only in English");
  MessageArg one{"count", 1};
  MessageArg two{"count", 2};
  EXPECT_EQ(italian->format("files", {&one, 1}), "un file");
  EXPECT_EQ(italian->format("files", {&two, 1}), "2 file");
  EXPECT_EQ(italian->format("after-junk"), "Dopo");
  EXPECT_EQ(italian->format("absent"), std::nullopt);
  EXPECT_EQ(italian->content_language(), "it");

  auto english = fixture_bundle({"en-US"});
  EXPECT_EQ(english->format("usage"), "Run `quarrytide` with QUARRYTIDE_STATE_DIR");
  // A key whose entry failed to parse gives no text, even though other English keys format.
  EXPECT_EQ(english->format("broken"), std::nullopt);
  EXPECT_EQ(english->content_language(), "en");
}

TEST(MessageBundle, SkipsACatalogThatIsNotUtf8) {
  const CatalogFile catalogs[] = {
      {"en/quarrytide.ftl", english_catalog},
      {"it/quarrytide.ftl", "greeting = Ciao \xc3\n"},
  };
  // An Italian catalog that is not valid UTF-8 is dropped entirely, so only English remains; with
  // no catalogs at all the chain is empty, yet content_language still reports "en".
  auto bundle = build_catalog_bundle(ids({"it"}), catalogs);
  EXPECT_EQ(texts(bundle->languages()), "en");
  EXPECT_EQ(bundle->format("greeting"), "Hello from Quarrytide");

  auto empty = build_catalog_bundle(ids({"it"}), {});
  EXPECT_TRUE(empty->languages().empty());
  EXPECT_EQ(empty->content_language(), "en");
}

TEST(Catalogs, AvailableLanguagesComeFromThePathsInOrder) {
  const CatalogFile catalogs[] = {
      {"it/quarrytide.ftl", ""}, {"en/quarrytide.ftl", ""}, {"it/other.ftl", ""}, {"not a tag/quarrytide.ftl", ""}};
  EXPECT_EQ(texts(available_languages(catalogs)), "it en");
  EXPECT_EQ(texts(available_languages()), "en it");
}

TEST(Catalogs, EmbeddedCatalogsDescribeTheApp) {
  auto english = build_catalog_bundle(ids({"en"}));
  auto italian = build_catalog_bundle(ids({"it"}));
  EXPECT_EQ(english->format("app-description"),
            "Scheduled 3-2-1-1-0 backups for desktops and servers built on rustic profiles, with UI and "
            "notifications");
  auto italian_text = italian->format("app-description");
  ASSERT_TRUE(italian_text);
  EXPECT_NE(*italian_text, *english->format("app-description"));
}

TEST(Catalogs, EmbeddedCatalogsParseWholeAndHoldTheSameKeys) {
  std::vector<std::vector<std::string>> keys;
  // Each embedded catalog must parse with no skipped entries and no repeated keys, both catalogs
  // must hold exactly the same keys, and the count check expects exactly two of them.
  for (const auto& catalog : embedded_catalogs()) {
    auto resource = FluentResource::parse(catalog.bytes);
    EXPECT_EQ(resource.skipped_entries(), 0u) << catalog.path;
    auto ids = resource.message_ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << catalog.path << " repeats a key";
    keys.push_back(std::move(ids));
  }
  ASSERT_EQ(keys.size(), 2u);
  std::vector<std::string> only_one;
  std::set_symmetric_difference(keys[0].begin(), keys[0].end(), keys[1].begin(), keys[1].end(),
                                std::back_inserter(only_one));
  EXPECT_TRUE(only_one.empty()) << "in one catalog only: " << fmt::format("{}", fmt::join(only_one, ", "));
}

TEST(Lookup, ThreadOverrideComesFirstAndIsRestored) {
  auto english = fixture_bundle({"en"});
  auto italian = fixture_bundle({"it"});
  {
    // Both bindings are scoped: an override takes precedence over the task binding, an inner
    // override restores the outer one when it ends, and ending the binding returns lookups to the
    // process bundle.
    TaskLanguageBinding task(italian);
    EXPECT_EQ(message_text("greeting"), "Ciao da Quarrytide");
    {
      CurrentLanguageOverride outer(english);
      EXPECT_EQ(message_text("greeting"), "Hello from Quarrytide");
      {
        CurrentLanguageOverride inner(italian);
        EXPECT_EQ(message_text_with_args("files", {{"count", 1}}), "un file");
        EXPECT_EQ(current_message_bundle(), italian);
      }
      EXPECT_EQ(current_language_override(), english);
      std::thread([&] {
        // Another thread has neither binding: it sees the process bundle.
        EXPECT_EQ(current_language_override(), nullptr);
        EXPECT_EQ(current_message_bundle(), process_bundle());
      }).join();
    }
    EXPECT_EQ(current_language_override(), nullptr);
    EXPECT_EQ(current_message_bundle(), italian);
  }
  EXPECT_EQ(current_message_bundle(), process_bundle());
}

TEST(Lookup, AMissingKeyShowsTheKey) {
  CurrentLanguageOverride scope(fixture_bundle({"it"}));
  // A missing key formats as the key itself, while message_text_if_any returns nothing; a missing
  // argument keeps the braced fallback.
  EXPECT_EQ(message_text("no-such-key"), "no-such-key");
  EXPECT_EQ(message_text_with_args("no-such-key", {{"count", 2}}), "no-such-key");
  EXPECT_EQ(message_text_if_any("no-such-key"), std::nullopt);
  EXPECT_EQ(message_text_if_any("only-english"), "Only in English");
  EXPECT_EQ(message_text_with_args("files", {}), "{$count} file");
}

TEST(RequestLanguage, NegotiatesTheAcceptLanguageHeader) {
  struct Case {
    std::optional<std::string_view> header;
    const char* content_language;
  };
  // Quality weights decide, not order: in "fr;q=0.9, it;q=0.5" Italian wins because French has no
  // catalog. A control byte or a tag with non-ASCII bytes sends the whole header back to English.
  const Case cases[] = {
      {"it-CH, it;q=0.9, en;q=0.8", "it"},
      {std::nullopt, "en"},
      {"de-DE, fr", "en"},
      {"fr;q=0.9, it;q=0.5,\ten;q=0.1", "it"},
      {"it-IT\x01", "en"},
      {"it\xc3\xa9", "en"},
  };
  for (const auto& c : cases) {
    auto language = request_language(c.header);
    std::string label(c.header.value_or("(absent)"));
    EXPECT_EQ(language.content_language, c.content_language) << label;
    EXPECT_EQ(language.bundle->content_language(), c.content_language) << label;
  }
  // The bundles are built once per language and shared by requests.
  EXPECT_EQ(request_language("it").bundle, request_language("it-IT").bundle);
  CurrentLanguageOverride scope(request_language("it").bundle);
  EXPECT_NE(message_text("app-description"), "app-description");
}

}  // namespace
}  // namespace quarrytide
