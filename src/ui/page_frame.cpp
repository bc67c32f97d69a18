/*
 * Renders the base page around each page's content. wrap_in_layout builds the frame, hashing the
 * content with FNV-1a only for live pages. render_layout fills the layout template with the
 * assets, the shared icon sprite and the links, adding for live pages the events link built from
 * the live query and that hash. content_or_failure lets a page embed a failed content render as an
 * escaped paragraph.
 */
#include "ui/page_frame.hpp"

#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/i18n.hpp"
#include "base/try.hpp"
#include "base/version.hpp"
#include "server/route.hpp"
#include "ui/html_text.hpp"
#include "ui/page_templates.hpp"

namespace quarrytide {

namespace {

const std::string& icon_sprite() {
  // Initialised on the first call and kept for the process; a failed render leaves the sprite
  // empty from then on.
  static const std::string sprite = [] {
    std::string out;
    // The sprite holds no value but "base"; it renders once.
    if (!render_page_template("sprite.html", RenderValues().set("base", ""), out)) out.clear();
    return out;
  }();
  return sprite;
}

std::string link_path(RouteKind kind) { return page_link_path(Route{.kind = kind}); }

}  // namespace

std::string events_link(const LiveQuery& live, std::uint64_t h, std::string_view base) {
  // The separators are already `&amp;` because the link goes into an attribute as markup; `v` and
  // `h` always come first, and each later field appears only when set.
  std::string link = fmt::format("{}{}?v={}&amp;h={}", base, link_path(RouteKind::Events), live.v, h);
  if (live.collection) {
    link += "&amp;collection=";
    // Names are percent-encoded with slashes kept.
    append_query_encoded(link, *live.collection);
  }
  if (live.repo) {
    link += "&amp;repo=";
    append_query_encoded(link, *live.repo);
  }
  if (live.run) link += fmt::format("&amp;run={}", *live.run);
  // A log position adds both its run and its offset, as `log` and `at`.
  if (live.log) link += fmt::format("&amp;log={}&amp;at={}", live.log->run, live.log->at);
  if (live.from) link += fmt::format("&amp;from={}", *live.from);
  return link;
}

std::expected<void, TemplateError> render_layout(const PageFrame& frame, std::string_view base, std::string& out) {
  const PageAssets& assets = frame.chrome.assets;
  RenderValues values;
  values.set("base", base)
      .set("lang", current_message_bundle()->content_language())
      .set("title", frame.title)
      .set("logo_link", assets.logo_svg)
      .set("icon_link", assets.icon_png)
      .set("manifest_link", assets.manifest)
      .set("style_link", assets.style_css)
      .set("htmx_link", assets.htmx_js)
      .set("sse_link", assets.sse_js)
      .set("app_link", assets.app_js)
      .set("light_color", assets.light_color)
      .set("dark_color", assets.dark_color)
      .set("sprite", Html{icon_sprite()})
      .set("overview_link", link_path(RouteKind::Collections))
      .set("logout_link", link_path(RouteKind::Logout))
      .set("host", frame.chrome.host)
      .set("logged_in", frame.logged_in)
      .set("live", frame.live.has_value())
      .set("events_link", Html{frame.live ? events_link(*frame.live, frame.h, base) : std::string()})
      .set("content", Html{frame.content})
      .set("source_link", source_code_address)
      .set("version", program_version);
  return render_page_template("layout.html", values, out);
}

std::expected<std::string, TemplateError> render_base_page(const PageFrame& frame, std::string_view base) {
  std::string out;
  QT_TRY_VOID(render_layout(frame, base, out));
  return out;
}

std::expected<std::string, TemplateError> wrap_in_layout(const PageChrome& chrome, std::string_view title,
                                                         std::optional<LiveQuery> live, bool logged_in,
                                                         std::string_view base, std::string content) {
  PageFrame frame;
  // The hash is taken before the content is moved into the frame; a page without live updates
  // keeps 0.
  frame.h = live ? fnv1a_64(content) : 0;
  frame.live = std::move(live);
  frame.title = fmt::format("{} | Quarrytide", title);
  frame.content = std::move(content);
  frame.logged_in = logged_in;
  frame.chrome = chrome;
  return render_base_page(frame, base);
}

std::string content_or_failure(std::expected<std::string, TemplateError> rendered) {
  if (rendered) return std::move(*rendered);
  // The failure text is escaped, so a message holding markup shows as text.
  return "<p>" + html_escaped(to_text(rendered.error())) + "</p>";
}

}  // namespace quarrytide
