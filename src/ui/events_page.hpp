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
// collection is the overview (its log cursor is not used). The collection and repository pages
// add their own branches; until then a scope that names one is gone.
EventsPage render_page_for_events(const ServerContext& server, const LiveQuery& scope, bool local_client,
                                  std::string_view base);

}  // namespace quarrytide
