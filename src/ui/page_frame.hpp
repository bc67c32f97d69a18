// The base page: every full HTML page of the web UI is one document with the embedded assets in
// its head, a top bar, a `main` element holding the page's own content, a footer, and the empty
// dialog and flash holders. Page handlers render only their content; this wraps it, builds the
// title, and gives `main` the live-update connection of the event stream. Pure rendering: the
// facts of the process (asset links, theme colours, the computer's name) come in as values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ui/template.hpp"
#include "web/live_scope.hpp"

namespace quarrytide {

// The address of the project's source code, linked from every page's footer.
inline constexpr std::string_view source_code_address = "https://github.com/quarrytide/quarrytide";

// The link paths of the seven embedded assets (each with its "?v=" hash, without the base path)
// and the stylesheet's two theme colours, computed once by the web layer.
struct PageAssets {
  std::string logo_svg;
  std::string icon_png;
  std::string manifest;
  std::string style_css;
  std::string htmx_js;
  std::string sse_js;
  std::string app_js;
  std::string light_color;
  std::string dark_color;
};

// What every page shows of the process: the computer's name (empty when unknown) and the assets.
struct PageChrome {
  std::string host;
  PageAssets assets;
};

struct PageFrame {
  std::optional<LiveQuery> live;  // absent for pages that do not follow live updates
  std::uint64_t h = 0;            // FNV-1a of `content`; written only with `live`
  std::string title;
  std::string content;  // HTML
  bool logged_in = false;
  PageChrome chrome;
};

// The events link of a live page: base path, "/events?v=…&amp;h=…", then collection, repo, run
// and log with its position when present, names percent-encoded. Markup, ready for the attribute.
std::string events_link(const LiveQuery& live, std::uint64_t h, std::string_view base);

// Appends the base page to `out`; fails only when "base" is unusable.
[[nodiscard]] std::expected<void, TemplateError> render_layout(const PageFrame& frame, std::string_view base,
                                                               std::string& out);

// The base page as a text. On failure, the web layer answers 500 with the error's text.
[[nodiscard]] std::expected<std::string, TemplateError> render_base_page(const PageFrame& frame,
                                                                         std::string_view base);

// The content in the base page: the title followed by " | Quarrytide", `h` the FNV-1a of the
// content when `live` is present.
[[nodiscard]] std::expected<std::string, TemplateError> wrap_in_layout(const PageChrome& chrome,
                                                                       std::string_view title,
                                                                       std::optional<LiveQuery> live, bool logged_in,
                                                                       std::string_view base, std::string content);

// The rendered content, or for a failed render "<p>", the failure's text escaped, "</p>": a
// content template that fails never fails the request.
std::string content_or_failure(std::expected<std::string, TemplateError> rendered);

}  // namespace quarrytide
