// What the event stream sends a page that follows live updates when the server's state changed:
// the page's content rendered again from fresh data, the way the page's own request renders it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/live_scope.hpp"

namespace quarrytide {

struct ServerContext;

// The content of the page that `scope` follows, in the current language. A scope without a
// collection is the overview (its log cursor is not used); one with a collection and no
// repository is that collection's page; one with a repository the repository page, which may
// start its listing.
EventsPage render_page_for_events(ServerContext& server, const LiveQuery& scope, bool local_client,
                                  std::string_view base);

}  // namespace quarrytide
