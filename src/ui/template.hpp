// The HTML templates of the web pages: a template's text is compiled once into pieces (literal
// text, an escaped value, raw markup, a percent-encoded value, a catalog message, `if` and `for`
// blocks) and then rendered any number of times, from any thread, with a set of named values.
//
// The syntax:
//   {{ name }}         the text value, HTML-escaped
//   {{ name | url }}   the text value, percent-encoded for a link's query
//   {{ name | raw }}   the markup value, unchanged (only values made as `Html` are accepted)
//   {{ @key }}         the catalog message of `key` in the current language, HTML-escaped
//   {% if name %} … {% else %} … {% end %}    `if not name` too; true for `true`, a non-empty
//                                             text or markup, a non-empty list
//   {% for item in name %} … {% end %}        over a list; `item.field` names a field of the row
// Every other character is literal, line feeds included. Every render needs the text value
// "base" (the base path of the links): rendering without it, or with a value of another type,
// fails naming it, as any missing or mistyped value does.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarrytide {

// Markup that is HTML already: written unescaped by `| raw`.
struct Html {
  std::string text;
};

struct TemplateValue;

// Named values for one render, or one row of a list; a later `set` of a name replaces it.
class RenderValues {
 public:
  RenderValues& set(std::string_view name, TemplateValue value);
  const TemplateValue* find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, TemplateValue>> entries_;
};

struct TemplateValue {
  TemplateValue(std::string text) : value(std::move(text)) {}
  TemplateValue(std::string_view text) : value(std::string(text)) {}
  TemplateValue(const char* text) : value(std::string(text)) {}
  TemplateValue(Html markup) : value(std::move(markup)) {}
  TemplateValue(bool flag) : value(flag) {}
  TemplateValue(std::vector<RenderValues> rows);

  std::variant<std::string, Html, bool, std::vector<RenderValues>> value;
};

// Why a template failed to compile or to render.
struct TemplateError {
  struct Syntax {
    std::string template_name;
    std::size_t at = 0;  // the byte offset of the tag that does not read
  };
  struct MissingValue {
    std::string template_name;
    std::string name;
  };
  struct WrongType {
    std::string template_name;
    std::string name;
  };
  std::variant<Syntax, MissingValue, WrongType> reason;
};

// The catalog text of the error (`template-error-…`).
std::string to_text(const TemplateError& error);

class CompiledTemplate {
 public:
  struct Piece;

  // Compiles `text`; `name` is the template's name in its errors.
  [[nodiscard]] static std::expected<CompiledTemplate, TemplateError> compile(std::string_view name,
                                                                              std::string_view text);

  const std::string& name() const { return name_; }

  // Appends the rendering to `out`; on failure `out` may hold part of it.
  [[nodiscard]] std::expected<void, TemplateError> render(const RenderValues& values, std::string& out) const;

 private:
  CompiledTemplate(std::string name, std::shared_ptr<const std::vector<Piece>> pieces);

  std::string name_;
  std::shared_ptr<const std::vector<Piece>> pieces_;
};

}  // namespace quarrytide
