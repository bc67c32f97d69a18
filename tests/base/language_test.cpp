/*
 * Tests language identifiers and how requests are matched against them. Identifiers are parsed
 * into canonical case and separators. Locale variable values are turned into identifier lists, and
 * requested languages are negotiated against the available ones and a default. Accept-Language
 * headers are ordered by quality. Each test is a table of inputs and expected output, where texts
 * renders an identifier list as space-separated text and ids builds a list from strings.
 */
#include "base/language.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/language_ids.hpp"

namespace quarrytide {
namespace {

TEST(LanguageIdentifier, ParsesAndDisplaysInCanonicalForm) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: not an identifier
  };
  // Underscores become hyphens and each subtag gets its canonical case; a repeated variant is
  // dropped, so sl-rozaj-biske-rozaj displays as sl-biske-rozaj. Empty subtags, a four-letter
  // first subtag, a region before a script, extensions and locale suffixes are all refused.
  const Case cases[] = {
      {"it", "it"},
      {"it_IT", "it-IT"},
      {"EN-latn-us", "en-Latn-US"},
      {"es-419", "es-419"},
      {"de-CH-1996", "de-CH-1996"},
      {"sl-rozaj-biske-rozaj", "sl-biske-rozaj"},
      {"und-IT", "und-IT"},
      {"", nullptr},
      {"e", nullptr},
      {"en-", nullptr},
      {"en--US", nullptr},
      {"abcd", nullptr},
      {"en-US-Latn", nullptr},
      {"en-u-ca-gregory", nullptr},
      {"en-US.UTF-8", nullptr},
      {"*", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = LanguageIdentifier::parse(c.text);
    if (c.want) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->text(), c.want) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

TEST(LanguageTag, NormalisesLocaleVariableValues) {
  struct Case {
    const char* value;
    const char* want;
  };
  // Text after a dot or an @ is dropped and colons separate entries, so "fr:it" gives two
  // identifiers. C, POSIX, empty entries and unparsable entries are skipped, which is why
  // "C.UTF-8:POSIX" yields nothing.
  const Case cases[] = {
      {"it_IT.UTF-8", "it-IT"},
      {"de_DE@euro", "de-DE"},
      {"fr:it", "fr it"},
      {"C", ""},
      {"C.UTF-8:POSIX", ""},
      {":en::", "en"},
      {"no good:it", "it"},
      {"sr_RS.UTF-8@latin", "sr-RS"},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(normalise_language_tag(c.value)), c.want) << c.value;
}

TEST(LanguageNegotiation, FiltersAndLooksUp) {
  auto available = ids({"en", "it"});
  auto english = *LanguageIdentifier::parse("en");
  struct Case {
    std::vector<LanguageIdentifier> requested;
    const char* filtering;
    const char* lookup;
  };
  // Filtering returns every available match in request order, then the default if it is not
  // already there. Lookup returns one match or the default, so "de" gives "en" under both
  // strategies.
  const Case cases[] = {
      {ids({"it-IT"}), "it en", "it"},
      {ids({"fr", "it"}), "it en", "it"},
      {ids({"de"}), "en", "en"},
      {{}, "en", "en"},
      {ids({"en-GB", "it"}), "en it", "en"},
      {ids({"it-CH-1996"}), "it en", "it"},
      {ids({"und-IT"}), "it en", "it"},
  };
  for (const auto& c : cases) {
    std::string label = texts(c.requested);
    EXPECT_EQ(texts(negotiate_languages(c.requested, available, english, NegotiationStrategy::Filtering)),
              c.filtering)
        << label;
    EXPECT_EQ(texts(negotiate_languages(c.requested, available, english, NegotiationStrategy::Lookup)), c.lookup)
        << label;
  }
  // A request matches a more specific available language through its likely region.
  EXPECT_EQ(texts(negotiate_languages(ids({"it"}), ids({"en-US", "it-CH", "it-IT"}), english,
                                      NegotiationStrategy::Lookup)),
            "it-IT");
}

TEST(AcceptLanguage, OrdersByQualityThenHeaderOrder) {
  struct Case {
    const char* header;
    const char* want;
  };
  // Entries sort by descending q, and ties keep their header order. q=0 and * drop an entry, as do
  // a q above 1, more than three decimals or a non-number. The last row keeps only es, so the Q is
  // matched without regard to case; blank entries and spaces around an entry are ignored.
  const Case cases[] = {
      {"it-CH, it;q=0.9, en;q=0.8", "it-CH it en"},
      {"en;q=0.5, it", "it en"},
      {"fr;q=0.8, de;q=0.8, it;q=0.9", "it fr de"},
      {"it;q=0, en", "en"},
      {"*, it;q=0.1", "it"},
      {"it;q=2, en;q=1.5, de;q=0.1234, fr;q=abc, es;Q=0.3", "es"},
      {" , ,en-US ;q=1.000", "en-US"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(parse_accept_language(c.header)), c.want) << c.header;
}

}  // namespace
}  // namespace quarrytide
