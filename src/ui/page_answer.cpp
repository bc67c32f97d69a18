/*
 * Turns a rendered page into an HTML answer, or a template failure into an internal error carrying
 * the failure's text.
 */
#include "ui/page_answer.hpp"

#include <utility>

#include "web/web_error.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

TaskAnswer page_answer(std::expected<std::string, TemplateError> page) {
  if (!page) return std::unexpected(web_error::Internal{to_text(page.error())});
  return html_response(std::move(*page));
}

}  // namespace quarrytide
