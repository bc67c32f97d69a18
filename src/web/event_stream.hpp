// The event stream of the live pages (GET /events): each open page keeps one server-sent-event
// connection over which the server sends the page's main part again when something it shows has
// changed, the new lines of the run log it shows, and the flash notices meant for every open page.
// The stream renders through a page renderer handed in from above, on the blocking pool; streams
// of one page that render at the same change counter share one render. Its times (the keep-alive,
// the gap between renders, a page's next change) are read from the clock of the server's services.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/live_scope.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

struct ServerContext;

// The query string of GET /events. Every key is optional, unknown keys are ignored, and a key
// given twice is an error. `log` and `at` form the log cursor only together.
struct EventsQuery {
  std::optional<std::string> collection;
  std::optional<std::string> repo;
  std::optional<std::int64_t> run;
  std::optional<std::uint64_t> v;
  std::optional<std::uint64_t> h;
  std::optional<std::int64_t> log;
  std::optional<std::uint64_t> at;
  std::optional<std::uint64_t> n;  // the first notice to send, counted from the server's start
  std::optional<std::uint64_t> from;  // the first row of a long list that the page shows
  friend bool operator==(const EventsQuery&, const EventsQuery&) = default;
};

// The query, or the reason it does not parse: a number that is not a decimal integer of its type
// (an optional "+", a "-" only for `run` and `log`, no blanks), a key given twice, a bad escape.
[[nodiscard]] std::expected<EventsQuery, std::string> parse_events_query(std::string_view query);

// The page part of one live page in the current language, as the page's own route renders it.
using EventsRenderer = std::function<EventsPage(ServerContext& server, const LiveQuery& scope,
                                                bool local_client, std::string_view base)>;

struct EventStreamTimes {
  // A keep-alive comment goes out when nothing else did for this long.
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
  // A stream renders at most once per this long after a change or a due refresh.
  std::chrono::milliseconds render_gap = std::chrono::milliseconds(500);
};

// The "data: " lines of `text`: cut after every line feed or carriage return, the last piece
// ended with a line feed.
std::string sse_data_lines(std::string_view text);

// The handler of GET /events (behind the admin guard): 200 with "text/event-stream" and the
// stream as its body, or 400 "Failed to deserialize query string: …" for a query that does not
// parse. A HEAD request gets the head and opens no stream.
Handler events_handler(std::shared_ptr<ServerContext> server, EventsRenderer render, EventStreamTimes times = {});

}  // namespace quarrytide
