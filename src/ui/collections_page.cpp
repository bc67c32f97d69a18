/*
 * Serves the collections overview as a whole page. The handler takes the base path and whether a
 * session made the request, then runs loading and rendering as one blocking task. That task keeps
 * only the content's markup and drops its next change time.
 */
#include "ui/collections_page.hpp"

#include "base/i18n.hpp"
#include "server/server_context.hpp"
#include "ui/collections_overview.hpp"
#include "ui/page_answer.hpp"
#include "ui/page_models.hpp"
#include "ui/page_texts.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

events_page::Content collections_overview_content(const ServerContext& server, std::string_view base) {
  // The whole model is built from this one configuration snapshot.
  const auto configuration = configuration_snapshot(server);
  return render_overview_in_layout(load_home_page_model(*configuration, server.listing_in_progress), base);
}

TaskAnswer collections_overview_task(const std::string& base, const ServerContext& server, bool logged_in,
                                     const PageChrome& chrome) {
  const LiveQuery live{.v = server.changes.current().counter};
  const std::string title = heading_text(HeadingText::Collections);
  return page_answer(
      wrap_in_layout(chrome, title, live, logged_in, base, collections_overview_content(server, base).html));
}

Handler collections_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome) {
  // The chrome is moved once into a shared pointer, so each request's task shares it instead of
  // copying it.
  return [server = std::move(server), chrome = std::make_shared<const PageChrome>(std::move(chrome))](
             WebRequest& request, Respond respond) {
    std::string base = request_base_path(request);
    // A session shows the log-out button; the admin token, which a script sends, has none to end.
    const bool logged_in = request.access == Access::Session;
    answer_from_blocking_task(request, std::move(respond), [server, chrome, base = std::move(base), logged_in] {
      return collections_overview_task(base, *server, logged_in, *chrome);
    });
  };
}

}  // namespace quarrytide
