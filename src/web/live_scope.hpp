// What a live page hands to its layout so that the layout can write the page's events link (the
// page's scope: run, collection, repository, the run log it shows, and the change counter read
// with the page's data), and what the event stream gets back when it renders the page again: the
// content, and when it reads differently with no change of the data, for the stream to render it
// again then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/clock.hpp"

namespace quarrytide {

struct ServerContext;

// The run whose saved log a page shows, and the position in it up to which it shows it.
struct LogCursor {
  std::int64_t run = 0;
  std::uint64_t at = 0;
  friend bool operator==(const LogCursor&, const LogCursor&) = default;
};

// The live-update query of a page: what the event stream re-renders for it, and the server's
// change counter read with the page's data.
struct LiveQuery {
  std::optional<std::int64_t> run;
  std::optional<LogCursor> log;  // a page with a log fills it
  std::optional<std::string> collection;
  std::optional<std::string> repo;
  std::optional<std::uint64_t> from;  // the first row of a long list that the page shows
  std::uint64_t v = 0;
  friend bool operator==(const LiveQuery&, const LiveQuery&) = default;
};

// The scope of a page, `v` read from the server's change signal now; no log cursor.
LiveQuery live_update_scope(std::optional<std::int64_t> run, std::optional<std::string> collection,
                            std::optional<std::string> repo, const ServerContext& server);

namespace events_page {
// The content of the page's `main`, rendered again.
struct Content {
  std::string html;
  std::optional<Timestamp> changes_at;  // none while nothing it shows changes with time
  friend bool operator==(const Content&, const Content&) = default;
};
// A collection page's content and the run log lines the browser does not have yet.
struct PageWithLog {
  std::string html;
  std::int64_t run = 0;
  std::uint64_t position = 0;        // the new position in the run's saved log
  std::optional<std::string> lines;  // the new lines' markup; none when none were read
  std::optional<Timestamp> changes_at;  // of `html`, as `Content`'s
  friend bool operator==(const PageWithLog&, const PageWithLog&) = default;
};
// The collection or repository that the scope names no longer exists; `html` says so to the
// page's reader.
struct Gone {
  std::string html;
  friend bool operator==(const Gone&, const Gone&) = default;
};
}  // namespace events_page
using EventsPage = std::variant<events_page::Content, events_page::PageWithLog, events_page::Gone>;

}  // namespace quarrytide
