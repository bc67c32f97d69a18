/*
 * Compiles small templates and checks what rendering writes: text is escaped, only Html values go
 * out raw, `if` takes `not` and `else`, `for` walks a list of value sets, `url` encodes, and `@`
 * names a catalog text. A failed render names the missing or mistyped value, and a tag that does
 * not read gives its offset with the template's name. The last two tests go over every embedded
 * page template: each must compile and none may hold inline code.
 */
#include "ui/template.hpp"

#include <gtest/gtest.h>

#include "support/catalog_language.hpp"
#include "ui/page_checks.hpp"
#include "ui/page_templates.hpp"
#include "ui/templates.hpp"

namespace quarrytide {
namespace {

// Expects both compiling and rendering to succeed and returns what was written.
std::string rendered(std::string_view text, const RenderValues& values) {
  auto compiled = CompiledTemplate::compile("test.html", text);
  EXPECT_TRUE(compiled.has_value()) << to_text(compiled.error());
  std::string out;
  auto result = compiled->render(values, out);
  EXPECT_TRUE(result.has_value()) << to_text(result.error());
  return out;
}

// Returns the error text of the stage that failed, or "rendered: " and the output when both
// succeeded, so a template that renders by mistake shows what it wrote.
std::string failure(std::string_view text, const RenderValues& values) {
  auto compiled = CompiledTemplate::compile("test.html", text);
  if (!compiled) return to_text(compiled.error());
  std::string out;
  auto result = compiled->render(values, out);
  return result ? "rendered: " + out : to_text(result.error());
}

TEST(Template, WritesEachKindOfPiece) {
  InLanguage english("en");
  RenderValues row1;
  row1.set("name", "a&b c");
  RenderValues row2;
  row2.set("name", "x/y");
  RenderValues values;
  values.set("base", "/sub")
      .set("title", "<T>")
      .set("markup", Html{"<b>bold</b>"})
      .set("shown", true)
      .set("hidden", false)
      .set("empty", "")
      .set("rows", std::vector<RenderValues>{row1, row2});
  // "a&b c" is escaped as &#38; and URL-encoded as a%26b%20c, while "x/y" keeps its slash; the
  // empty text counts as false in `if`.
  EXPECT_EQ(rendered("{{ base }}|{{title}}|{{ markup | raw }}|{% if shown %}yes{% else %}no{% end %}|"
                     "{% if not hidden %}not-hidden{% end %}|{% if empty %}E{% else %}no-text{% end %}|"
                     "{% for row in rows %}[{{ row.name }} {{ row.name | url }}]{% end %}|{{ @heading-not-found }}\n",
                     values),
            "/sub|&#60;T&#62;|<b>bold</b>|yes|not-hidden|no-text|[a&#38;b c a%26b%20c][x/y x/y]|Not found\n");
}

TEST(Template, RenderFailsNamingTheValue) {
  RenderValues without_base;
  without_base.set("x", "1");
  // Rendering needs a text "base" even when the template never uses it.
  EXPECT_EQ(failure("plain", without_base), "template test.html: no value \"base\"");
  RenderValues mistyped_base;
  mistyped_base.set("base", true);
  EXPECT_EQ(failure("plain", mistyped_base), "template test.html: the value \"base\" has the wrong type");

  RenderValues values;
  values.set("base", "").set("text", "<i>").set("markup", Html{"<i>"}).set("flag", true);
  EXPECT_EQ(failure("{{ missing }}", values), "template test.html: no value \"missing\"");
  // A text is never written raw, and markup never passes for a text.
  EXPECT_EQ(failure("{{ text | raw }}", values), "template test.html: the value \"text\" has the wrong type");
  EXPECT_EQ(failure("{{ markup }}", values), "template test.html: the value \"markup\" has the wrong type");
  EXPECT_EQ(failure("{% for x in flag %}{% end %}", values),
            "template test.html: the value \"flag\" has the wrong type");
  // A missing value fails even as an `if` condition; it is not taken as false.
  EXPECT_EQ(failure("{% if missing %}{% end %}", values), "template test.html: no value \"missing\"");
}

TEST(Template, RefusesTagsThatDoNotRead) {
  const struct {
    const char* text;
    std::size_t at;
  } cases[] = {
      {"ab{{ x", 2},
      {"{% if x %}open", 14},
      {"{% end %}", 0},
      {"a{% else %}", 1},
      {"{{ x | upper }}", 0},
      {"{% for x of y %}{% end %}", 0},
      {"{% while x %}", 0},
      {"{{ a b }}", 0},
      {"{% for x in y %}{% else %}{% end %}", 0},
  };
  for (const auto& c : cases) {
    auto compiled = CompiledTemplate::compile("bad.html", c.text);
    ASSERT_FALSE(compiled.has_value()) << c.text;
    const auto* syntax = std::get_if<TemplateError::Syntax>(&compiled.error().reason);
    ASSERT_NE(syntax, nullptr) << c.text;
    EXPECT_EQ(syntax->at, c.at) << c.text;
    EXPECT_EQ(syntax->template_name, "bad.html");
  }
}

TEST(Template, EveryEmbeddedTemplateCompiles) {
  const auto names = page_template_names();
  EXPECT_FALSE(names.empty());
  for (std::string_view name : names) {
    auto compiled = page_template(name);
    EXPECT_TRUE(compiled.has_value()) << name << ": " << to_text(compiled.error());
  }
  // An unknown name gives an error, not an empty template.
  EXPECT_FALSE(page_template("no-such.html").has_value());
}

// The pages are served under a 'self' content security policy.
TEST(Template, NoEmbeddedTemplateHoldsInlineCode) {
  // Checks the raw bytes of each embedded template, not the compiled ones.
  for (const auto& [name, bytes] : embedded::page_templates) {
    EXPECT_EQ(inline_code_in(std::string(bytes)), "") << name;
  }
}

}  // namespace
}  // namespace quarrytide
