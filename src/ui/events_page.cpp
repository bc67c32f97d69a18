/*
 * Picks the content that a live-update stream re-renders from its scope: a repository page when
 * collection and repository are both set, a collection page for a collection alone, and otherwise
 * the collections overview.
 */
#include "ui/events_page.hpp"

#include "ui/collection_page.hpp"
#include "ui/collections_page.hpp"
#include "ui/not_found.hpp"
#include "ui/repository_page.hpp"

namespace quarrytide {

EventsPage render_page_for_events(ServerContext& server, const LiveQuery& scope, bool local_client,
                                  std::string_view base) {
  if (scope.collection && scope.repo) {
    // A missing `from` starts at 0. A repository that cannot be loaded gives the
    // missing-repository gone content.
    const auto page = load_repository_page_model(server, *scope.collection, *scope.repo, scope.from.value_or(0));
    if (!page) return gone_content("missing-repository", base);
    return events_page::Content{render_repository_in_layout(*page, base), page->changes_at};
  }
  if (scope.collection) {
    return collection_events_page(server, *scope.collection, scope.run, scope.log, local_client, base);
  }
  return collections_overview_content(server, base);
}

}  // namespace quarrytide
