// The collections overview, the web UI's home page: every collection with its repositories and
// their health and last times, the buttons that act on every collection, and the most recent
// runs; or, when nothing is configured, the set-up card alone. This renders the page's content
// from the home page model that the server loads (with the configuration, the ledger and the
// platform's state).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "health/health_report.hpp"
#include "ui/page_models.hpp"
#include "ui/template.hpp"
#include "web/live_scope.hpp"

namespace quarrytide {

// The unconfigured reason of the model's set-up state: none once a collection exists.
std::optional<Unconfigured> unconfigured_reason(const HomePageModel& model);

// Appends the content to `out`; the ages it shows lower `changes`. Fails only when "base" of
// `values` is unusable.
[[nodiscard]] std::expected<void, TemplateError> render_collections_overview(const HomePageModel& model,
                                                                             const RenderValues& values,
                                                                             std::string& out, NextChange& changes);

// The content for the base path, and when it next reads differently (the model's `changes_at` or
// an age it shows); a failed render is the paragraph with the failure's text.
events_page::Content render_overview_in_layout(const HomePageModel& model, std::string_view base);

}  // namespace quarrytide
