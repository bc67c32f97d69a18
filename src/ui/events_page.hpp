// What the event stream sends a page that follows live updates when the server's state changed:
// the page's content rendered again from fresh data, the way the page's own request renders it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ui/page_frame.hpp"

namespace quarrytide {

struct ServerContext;

namespace events_page {
// The content of the page's `main`, rendered again.
struct Content {
  std::string html;
  friend bool operator==(const Content&, const Content&) = default;
};
// A collection page's content and the run log lines the browser does not have yet.
struct PageWithLog {
  std::string html;
  std::int64_t run = 0;
  std::uint64_t position = 0;      // the new position in the run's saved log
  std::optional<std::string> lines;  // the new lines' markup; none when none were read
  friend bool operator==(const PageWithLog&, const PageWithLog&) = default;
};
// The collection or repository that the scope names no longer exists.
struct Gone {
  friend bool operator==(const Gone&, const Gone&) = default;
};
}  // namespace events_page
using EventsPage = std::variant<events_page::Content, events_page::PageWithLog, events_page::Gone>;

// The content of the page that `scope` follows, in the current language. A scope without a
// collection is the overview (its log cursor is not used); one with a collection and no
// repository is that collection's page; one with a repository the repository page, which may
// start its listing.
EventsPage render_page_for_events(ServerContext& server, const LiveQuery& scope, bool local_client,
                                  std::string_view base);

}  // namespace quarrytide
