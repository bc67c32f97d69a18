// The answer of a page task from its rendered document. Every page's template is built into the
// program, so a page that fails to render is the program's fault: it is answered as an internal
// error with the failure's text, never as a half-drawn page.
#pragma once

#include <expected>
#include <string>

#include "ui/template.hpp"
#include "web/handlers.hpp"

namespace quarrytide {

// 200 with the document as HTML, or 500 (`web_error::Internal`) with the failure's text.
[[nodiscard]] TaskAnswer page_answer(std::expected<std::string, TemplateError> page);

}  // namespace quarrytide
