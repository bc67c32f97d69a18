// GET /collections/{collection} and /collections/{collection}/runs/{id}: one collection's page,
// its level, profile file and issues, its sources and repositories with their buttons, the table
// of its runs, and the selected run's results, steps, rustic commands and saved log. The handler
// reads what the request carries and hands the rest to one task on the blocking pool, which loads
// the collection page model, renders it and wraps it in the base page that follows live updates;
// the event stream renders the same content again, and only the new log lines of a run whose log
// the browser keeps.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/events_page.hpp"
#include "ui/page_frame.hpp"
#include "ui/page_models.hpp"
#include "ui/template.hpp"
#include "web/access.hpp"
#include "web/handlers.hpp"
#include "web/router.hpp"

namespace quarrytide {

struct ServerContext;

// Appends each log line as a span marked with its step and call, its text escaped and followed by
// a line feed inside the span, so that the preformatted log shows one line per span.
void render_step_span(const std::vector<LogViewLine>& lines, std::string& out);

// Appends the content to `out`; the ages it shows lower `changes`. Fails only when "base" of
// `values` is unusable.
[[nodiscard]] std::expected<void, TemplateError> render_collection_page(const CollectionPageModel& model,
                                                                        const RenderValues& values,
                                                                        std::string& out, NextChange& changes);

// The content for the base path, and when it next reads differently (the model's `changes_at` or
// an age it shows); a failed render is the paragraph with the failure's text.
events_page::Content render_collection_in_layout(const CollectionPageModel& model, std::string_view base);

// The page: the live scope read first (so that the event stream sends every later change), then
// the model, titled with the collection's name and following the selected run's log from where
// this render ends. Not found: a collection without a page, or a requested run that is not
// among the collection's rows.
[[nodiscard]] TaskAnswer collection_page_task(const RunPath& path, const std::string& base,
                                              const ServerContext& server, LocalClient client, bool logged_in,
                                              const PageChrome& chrome);

// The handler of both routes: the request's access, base path, local-client flag and run path,
// then the task under the request's language. A run id that is not a decimal number answers 400.
Handler collection_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome);

// The collection page's content for the event stream: gone when the collection no longer has a
// page; with `log` naming the selected run, the content keeps the browser's log and the lines
// written after `log`'s position come apart.
EventsPage collection_events_page(const ServerContext& server, const std::string& collection,
                                  std::optional<std::int64_t> run, std::optional<LogCursor> log, bool local_client,
                                  std::string_view base);

}  // namespace quarrytide
