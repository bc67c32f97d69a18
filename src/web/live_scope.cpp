#include "web/live_scope.hpp"

#include "server/server_context.hpp"

namespace quarrytide {

LiveScope live_update_scope(std::optional<std::int64_t> run, std::optional<std::string> collection,
                            std::optional<std::string> repo, const ServerContext& server) {
  return LiveScope{.run = run,
                   .log_cursor = std::nullopt,
                   .collection = std::move(collection),
                   .repo = std::move(repo),
                   .v = server.changes.current().counter,
                   .h = 0};
}

}  // namespace quarrytide
