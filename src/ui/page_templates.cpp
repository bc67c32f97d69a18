/*
 * Compiles every embedded page template once into a static list of names and results, and answers
 * lookups and renders from that list.
 */
#include "ui/page_templates.hpp"

#include <string>
#include <utility>

#include "base/try.hpp"
#include "ui/templates.hpp"

namespace quarrytide {

namespace {

using Compiled = std::expected<CompiledTemplate, TemplateError>;

const std::vector<std::pair<std::string_view, Compiled>>& compiled_templates() {
  // A template that fails to compile is kept as its error, so the failure appears only when that
  // name is asked for.
  static const auto templates = [] {
    std::vector<std::pair<std::string_view, Compiled>> list;
    for (const auto& [name, bytes] : embedded::page_templates) {
      list.emplace_back(name, CompiledTemplate::compile(name, bytes));
    }
    return list;
  }();
  return templates;
}

}  // namespace

std::vector<std::string_view> page_template_names() {
  std::vector<std::string_view> names;
  for (const auto& entry : compiled_templates()) names.push_back(entry.first);
  return names;
}

std::expected<const CompiledTemplate*, TemplateError> page_template(std::string_view name) {
  // Searches linearly in the embedded order; the first entry with the name wins.
  for (const auto& [file, compiled] : compiled_templates()) {
    if (file != name) continue;
    if (!compiled) return std::unexpected(compiled.error());
    return &*compiled;
  }
  return std::unexpected(TemplateError{TemplateError::MissingValue{std::string(name), "template"}});
}

std::expected<void, TemplateError> render_page_template(std::string_view name, const RenderValues& values,
                                                        std::string& out) {
  // A lookup error is returned as it is, before any rendering.
  const CompiledTemplate* compiled = QT_TRY(page_template(name));
  return compiled->render(values, out);
}

}  // namespace quarrytide
