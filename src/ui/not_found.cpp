/*
 * Renders the not-found content, the full 404 page, and the content that the event stream sends
 * when a followed collection or repository is gone. Messages are capitalised before they are
 * shown. A failed content render becomes an escaped paragraph, a failed layout becomes a
 * plain-text 404, and a failed gone render leaves its HTML empty.
 */
#include "ui/not_found.hpp"

#include "base/control_text.hpp"
#include "base/i18n.hpp"
#include "server/route.hpp"
#include "ui/html_text.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"

namespace quarrytide {

std::string capitalized_message(std::string_view message) {
  const std::string upper = upper_case_first(message);
  // The first character's length: the whole text but what follows the first character.
  std::size_t first = 1;
  while (first < message.size() && (static_cast<unsigned char>(message[first]) & 0xC0) == 0x80) ++first;
  // An empty message returns here; the loop above does nothing for it.
  if (message.empty()) return {};
  const std::size_t rest = message.size() - first;
  // `rest` counts the bytes after the first character. Cutting that many bytes from the end of the
  // upper-cased text keeps only the mapped first character, even when it grew: "ßx" has first 2
  // and rest 1, and "SSx" cut by 1 gives "SS", then "x".
  return upper.substr(0, upper.size() - rest) + lower_case_text(message.substr(first));
}

std::expected<void, TemplateError> render_not_found(std::string_view message, std::string_view base,
                                                    std::string& out) {
  RenderValues values;
  values.set("base", base)
      .set("message", message.empty() ? heading_text(HeadingText::NotFound) : capitalized_message(message))
      .set("overview_link", page_link_path(Route{.kind = RouteKind::Collections}));
  return render_page_template("not_found.html", values, out);
}

events_page::Gone gone_content(std::string_view message_key, std::string_view base) {
  events_page::Gone gone;
  // A failed render leaves the gone HTML empty rather than holding partial content.
  if (!render_not_found(message_text(message_key), base, gone.html)) gone.html.clear();
  return gone;
}

NotFoundPage not_found_page(PageChrome chrome) {
  return [chrome = std::move(chrome)](std::string_view message, std::string_view base, bool logged_in) {
    std::string content;
    if (auto rendered = render_not_found(message, base, content); !rendered) {
      // The failure's text is escaped, so the 404 page still renders its layout.
      content = "<p>" + html_escaped(to_text(rendered.error())) + "</p>";
    }
    auto page = wrap_in_layout(chrome, heading_text(HeadingText::NotFound), std::nullopt, logged_in, base,
                               std::move(content));
    // Even when the base page fails, the answer stays 404, in plain text with the failure.
    if (!page) return plain_text_response(404, to_text(page.error()));
    WebResponse response;
    response.status = 404;
    response.headers.set("content-type", "text/html; charset=utf-8");
    response.body = std::move(*page);
    return response;
  };
}

}  // namespace quarrytide
