#include "base/fluent.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

FluentBundle bundle_of(std::string_view language, std::string_view source) {
  // The parsed identifier is dereferenced without a check, so callers pass only tags the parser
  // accepts.
  FluentBundle bundle(*LanguageIdentifier::parse(language));
  bundle.add_resource(FluentResource::parse(source));
  return bundle;
}

std::string format(const FluentBundle& bundle, std::string_view id, std::vector<MessageArg> args = {}) {
  return bundle.format_message(id, args).value_or("<none>");
}

TEST(FluentBundle, SelectsPluralVariantsByLanguage) {
  constexpr std::string_view english = R"(
files = { $count ->
    [one] one file
   *[other] { $count } files
}
)";
  constexpr std::string_view italian = R"(
files = { $count ->
    [one] un file
   *[other] { $count } file
}
)";
  auto en = bundle_of("en", english);
  auto it = bundle_of("it", italian);
  struct Case {
    MessageValue count;
    const char* english;
    const char* italian;
  };
  // The plural category comes from the bundle's language: 1, -1 and 1.0 select "one" while 0, 2
  // and 1.5 fall to "other"; 2^60 prints as all its digits, 1152921504606846976.
  const Case cases[] = {
      {1, "one file", "un file"},
      {0, "0 files", "0 file"},
      {2, "2 files", "2 file"},
      {-1, "one file", "un file"},
      {1.0, "one file", "un file"},
      {1.5, "1.5 files", "1.5 file"},
      {std::int64_t{1} << 60, "1152921504606846976 files", "1152921504606846976 file"},
      {"1", "1 files", "1 file"},  // a text never picks a plural category
  };
  for (const auto& c : cases) {
    MessageArg arg{"count", c.count};
    EXPECT_EQ(format(en, "files", {arg}), c.english) << c.english;
    EXPECT_EQ(format(it, "files", {arg}), c.italian) << c.italian;
  }
}

TEST(FluentBundle, ResolvesReferencesAndFallsBackToTheReferenceInBraces) {
  auto bundle = bundle_of("en", R"(
-app = Quarrytide
-thing = { $case ->
   *[plain] box
    [upper] BOX
}
-brand = Brand
    .gender = feminine
plain = Hello { $name }
term = About { -app }
term-call = A { -thing(case: "upper") } and a { -thing }
term-no-leak = { -thing } { $case }
term-attribute = { -brand.gender ->
    [feminine] she
   *[other] it
}
reference = See: { plain }
attribute = { with-attribute.title }
with-attribute =
    .title = The title
missing-variable = { $count } left
missing-message = Try { missing-key }
missing-attribute = { plain.nothing }
missing-term = { -nothing }
no-value = { with-attribute }
function = { NUMBER($count) } done
literals = { "{" }{ "\u00e9\U01F600" }{ 1.50 }{ -3 }{ "\\\"" }
nested = [{ { $name } }]
exact = { $count ->
    [0] none
    [one] one
   *[other] many
}
strings = { $kind ->
    [daily] every day
   *[other] sometimes
}
selector-missing = { $nothing ->
    [one] one
   *[other] fallback
}
cycle-a = a { cycle-b }
cycle-b = b { cycle-a }
self = { self }
)");
  struct Case {
    const char* id;
    std::vector<MessageArg> args;
    const char* want;
  };
  // Anything unresolved is written back in braces with no inner blanks, e.g. "{$count}"; functions
  // are not called, so NUMBER($count) shows as "{NUMBER()}". A term sees only the arguments passed
  // to it, so -thing without (case: ...) gives "box" even when the message has $case. A cycle
  // stops at the first repeated message: cycle-a, cycle-b, then "{cycle-a}".
  const Case cases[] = {
      {"plain", {{"name", "Ada"}}, "Hello Ada"},
      {"term", {}, "About Quarrytide"},
      {"term-call", {}, "A BOX and a box"},
      {"term-no-leak", {{"case", "upper"}}, "box upper"},
      {"term-attribute", {}, "she"},
      {"reference", {{"name", "Ada"}}, "See: Hello Ada"},
      {"attribute", {}, "The title"},
      {"missing-variable", {}, "{$count} left"},
      {"missing-message", {}, "Try {missing-key}"},
      {"missing-attribute", {}, "{plain.nothing}"},
      {"missing-term", {}, "{-nothing}"},
      {"no-value", {}, "{with-attribute}"},
      {"function", {{"count", 3}}, "{NUMBER()} done"},
      {"literals", {}, "{\u00e9\U0001F6001.50-3\\\""},
      {"nested", {{"name", "x"}}, "[x]"},
      {"exact", {{"count", 0}}, "none"},
      {"exact", {{"count", 1}}, "one"},
      {"exact", {{"count", 0.0}}, "none"},
      {"exact", {{"count", 7}}, "many"},
      {"strings", {{"kind", "daily"}}, "every day"},
      {"strings", {{"kind", "weekly"}}, "sometimes"},
      {"selector-missing", {}, "fallback"},
      {"cycle-a", {}, "a b {cycle-a}"},
      {"self", {}, "{self}"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(bundle, c.id, c.args), c.want) << c.id;
  // A message with only attributes has no value, so has_message reports it absent even though its
  // attribute formats.
  EXPECT_FALSE(bundle.has_message("with-attribute"));
  EXPECT_FALSE(bundle.format_message("absent", {}).has_value());
}

TEST(FluentBundle, ReadsMultilineValuesWithTheIndentationRules) {
  struct Case {
    const char* label;
    const char* source;
    const char* want;
  };
  // The common indent is removed from block lines, measured only from lines after the first, so a
  // deeper line keeps its extra blanks; blank lines inside are kept, trailing ones and trailing
  // spaces are dropped, and CRLF becomes "\n".
  const Case cases[] = {
      {"continued", "key = first\n    second\n", "first\nsecond"},
      {"block start", "key =\n    first\n    second\n", "first\nsecond"},
      {"deeper line keeps its extra indent", "key =\n    first\n      second\n", "first\n  second"},
      {"first inline line does not count", "key = first\n        second\n          third\n",
       "first\nsecond\n  third"},
      {"blank lines inside kept", "key =\n    first\n\n    second\n", "first\n\nsecond"},
      {"trailing blank lines and spaces trimmed", "key =\n    first   \n\n\nnext = x\n", "first"},
      {"placeable at column 0 continues", "key = a\n{ \"b\" }\n", "a\nb"},
      {"special characters inline", "key = [x] *y .z\n", "[x] *y .z"},
      {"windows line ends", "key =\r\n    first\r\n    second\r\n", "first\nsecond"},
      {"select in a block",
       "key =\n    Start { $n ->\n        [one] one\n       *[other] many\n    } end\n", "Start many end"},
      {"variant value on its own line", "key = { $n ->\n   *[other]\n        many\n        lines\n}\n",
       "many\nlines"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format(bundle_of("en", c.source), "key", {{"n", 2}}), c.want) << c.label;
  }
}

TEST(FluentResource, KeepsWhatParsesAndSkipsJunk) {
  auto bundle = bundle_of("en", R"(### Resource comment
## Section
# A comment
  indented = junk
before = kept
####   too many hashes
#no space
broken = { $unclosed
after-broken = kept too
no-default = { $n ->
    [one] one
}
also-kept = yes
nothing =
-term-without-value =
    .attribute = x
bad-call = { lowercase() }
shown-term-attribute = { -term.attribute }
positional-after-named = { FN(a: 1, $x) }
stray = closing } brace
repeat = first
repeat = second
last = end)");
  // Parsing recovers at the next entry, so valid messages after a broken one still load.
  for (const char* id : {"before", "after-broken", "also-kept", "last"}) {
    EXPECT_TRUE(bundle.has_message(id)) << id;
  }
  EXPECT_EQ(format(bundle, "after-broken"), "kept too");
  // Within one resource the first "repeat" wins and the later one is ignored.
  EXPECT_EQ(format(bundle, "repeat"), "first");
  // Each of these ids is rejected as junk: an unclosed placeable, an indented start, a select
  // without a default, an empty value, a lowercase function, a shown term attribute, a positional
  // argument after a named one, and a stray "}".
  for (const char* id : {"broken", "indented", "no-default", "nothing", "bad-call", "shown-term-attribute",
                         "positional-after-named", "stray"}) {
    EXPECT_FALSE(bundle.has_message(id)) << id;
  }
}

TEST(FluentBundle, KeepsTheFirstDefinitionAcrossResources) {
  FluentBundle bundle(*LanguageIdentifier::parse("en"));
  bundle.add_resource(FluentResource::parse("-app = Catalog\nkey = { -app }\n"));
  bundle.add_resource(FluentResource::parse("-app = Terms\n-name = tool\nkey = other\nsecond = { -name }\n"));
  // Across resources the first definition also wins, for terms as well as messages, while ids new
  // in a later resource are still added.
  EXPECT_EQ(format(bundle, "key"), "Catalog");
  EXPECT_EQ(format(bundle, "second"), "tool");
}

}  // namespace
}  // namespace quarrytide
