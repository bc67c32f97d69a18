// GET /collections/{collection}/repos/{repo}: one repository of a collection with its stored
// snapshots, newest first, each linking to its page, its restore dialog and its download. The
// page follows live updates of its collection; the event stream renders the same content.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ui/page_frame.hpp"
#include "ui/repository_page_model.hpp"
#include "ui/snapshot_page.hpp"
#include "web/handlers.hpp"

namespace quarrytide {

struct ServerContext;

// Appends the page's content; fails only through the value "base".
[[nodiscard]] std::expected<void, TemplateError> render_repository_page(const RepositoryPage& page,
                                                                        std::string_view base, std::string& out);

// The content, or a paragraph with the template's failure.
std::string render_repository_in_layout(const RepositoryPage& page, std::string_view base);

// The whole page titled "<repo> | <collection>" with the snapshots from the query's row `from` on
// (the only key of the browse pages' query that concerns it); 404 `missing-repository` when the
// collection has no such repository.
[[nodiscard]] TaskAnswer repository_page_task(ServerContext& server, const BrowsePlace& place, const BrowseQuery& query,
                                              const PageChrome& chrome);

Handler repository_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome);

}  // namespace quarrytide
