// The server's background listings: each job runs on a thread of the server's own (joined before
// the context ends), lists against the configuration current at its start and then hands the
// collection to the status notification.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "profiles/selection.hpp"
#include "server/server_context.hpp"

namespace quarrytide {

// Starts a listing job for the repositories of the collection that no job lists yet; marks the
// collection changed either way. A job that cannot start leaves no repository marked as listed.
void start_listing(ServerContext& server, const std::string& collection, const std::vector<std::string>& names);

// Lists every repository (the primary first) of each collection whose primary was never listed,
// in the configuration's order.
void start_missing_listings(ServerContext& server);

// Lists what the target names in the configuration current now: the named repository alone,
// else every repository of each selected collection (the primary first). Waits for no listing.
// A target that names nothing loaded is the selection's error, and nothing starts.
[[nodiscard]] std::expected<void, SelectionError> list_selected_repositories(ServerContext& server,
                                                                            const SelectionScope& target);

}  // namespace quarrytide
