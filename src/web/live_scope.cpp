/*
 * Builds a page's live-update query from its run, collection and repository, reading v from the
 * server's change counter at call time and leaving the log cursor and list start empty.
 */
#include "web/live_scope.hpp"

#include "server/server_context.hpp"

namespace quarrytide {

LiveQuery live_update_scope(std::optional<std::int64_t> run, std::optional<std::string> collection,
                            std::optional<std::string> repo, const ServerContext& server) {
  return LiveQuery{.run = run,
                   .log = std::nullopt,
                   .collection = std::move(collection),
                   .repo = std::move(repo),
                   .from = std::nullopt,
                   .v = server.changes.current().counter};
}

}  // namespace quarrytide
