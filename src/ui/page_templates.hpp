// The page templates embedded in the executable (`src/ui/templates/`), each compiled once, at
// the first use of any, and kept for the life of the process. Safe from any thread.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "ui/template.hpp"

namespace quarrytide {

// The names of the embedded templates: their file names ("layout.html").
std::vector<std::string_view> page_template_names();

// The compiled template of that file. A name that is not embedded, or a template that does not
// compile, is a fault of the build: it fails with the compile error or a missing value naming
// the file.
[[nodiscard]] std::expected<const CompiledTemplate*, TemplateError> page_template(std::string_view name);

// Renders the named template with `values` and appends it to `out`.
[[nodiscard]] std::expected<void, TemplateError> render_page_template(std::string_view name,
                                                                      const RenderValues& values, std::string& out);

}  // namespace quarrytide
