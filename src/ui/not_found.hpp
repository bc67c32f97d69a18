// The content of the not-found page: what the page middleware shows a browser that asked for a
// page that does not exist, wrapped in the base page with the title "Not found".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ui/page_frame.hpp"
#include "ui/template.hpp"
#include "web/layers.hpp"
#include "web/live_scope.hpp"

namespace quarrytide {

// The message with its first character upper-cased by the full Unicode mapping ("ßx" gives
// "SSx") and the rest lower-cased; empty stays empty.
std::string capitalized_message(std::string_view message);

// Appends the not-found content to `out`: the capitalised message, or the text of
// `heading-not-found` when it is empty, and a link back to the overview.
[[nodiscard]] std::expected<void, TemplateError> render_not_found(std::string_view message, std::string_view base,
                                                                  std::string& out);

// The web layer's not-found page drawn by these pages: the content above in the base page of
// `chrome`, titled `heading-not-found`, without live updates. A content that fails to render
// gives a paragraph with the failure's text.
NotFoundPage not_found_page(PageChrome chrome);

// What the event stream sends a page whose collection or repository is gone: the not-found
// content with the catalog text of `message_key`.
events_page::Gone gone_content(std::string_view message_key, std::string_view base);

}  // namespace quarrytide
