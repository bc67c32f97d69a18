// GET /: the collections overview as a whole page. The handler reads what the request carries
// and hands the rest to one task on the blocking pool, which loads the home page model, renders
// its content and wraps it in the base page that follows live updates.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ui/page_frame.hpp"
#include "web/handlers.hpp"

namespace quarrytide {

struct ServerContext;

// The overview's content from the current configuration and state: what the page's `main` holds,
// and when it next reads differently.
events_page::Content collections_overview_content(const ServerContext& server, std::string_view base);

// The page: the change counter read first (so that the event stream sends every later change),
// then the model and the content, titled "Collections". A template that fails in the base page
// is an internal error.
[[nodiscard]] TaskAnswer collections_overview_task(const std::string& base, const ServerContext& server,
                                                   bool logged_in, const PageChrome& chrome);

// The handler of GET /: the base path of the request, then the task under the request's language.
// Behind the admin guard every request it sees has logged in.
Handler collections_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome);

}  // namespace quarrytide
