// The runs table of the overview and the collection page: one row per run with its status (a stop
// button when it can be stopped, a spinner while it runs, else a dot), its link, its times, who
// started it, what it waits for and holds, and its result.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "ui/cell_values.hpp"
#include "ui/run_table_rows.hpp"
#include "ui/template.hpp"

namespace quarrytide {

// Appends the table to `out`; `collection_column` adds the collection cell to every row and makes
// the run links plain links to the run's page. The ages read at `now` lower `changes`. Fails only
// when "base" of `values` is unusable.
[[nodiscard]] std::expected<void, TemplateError> render_runs_table(const std::vector<RunRow>& rows,
                                                                   bool collection_column, Timestamp now,
                                                                   NextChange& changes, const RenderValues& values,
                                                                   std::string& out);

}  // namespace quarrytide
