#include "ui/events_page.hpp"

#include "ui/collection_page.hpp"
#include "ui/collections_page.hpp"

namespace quarrytide {

EventsPage render_page_for_events(const ServerContext& server, const LiveQuery& scope, bool local_client,
                                  std::string_view base) {
  if (scope.collection && !scope.repo) {
    return collection_events_page(server, *scope.collection, scope.run, scope.log, local_client, base);
  }
  if (scope.collection) return events_page::Gone{};
  return events_page::Content{collections_overview_content(server, base)};
}

}  // namespace quarrytide
