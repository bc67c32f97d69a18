// The JSON writers and readers of the ledger's records, shared with the status documents that
// show a step's bookkeeping, a copy target's lag and a `by` entry in the same form. Include from
// .cpp files only (it brings in nlohmann/json).
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "base/json.hpp"

#include "state/ledger.hpp"

namespace quarrytide {

// A JSON value that is not the record wanted.
struct UnreadableRecord {};

Json write_last_step(const LastStep& entry);
Json write_lag(const Lag& entry);
// Adds the member `by`: null, or the run step's object.
void write_run_step(Json& object, const std::optional<RunStep>& run_step);

// The `last_steps` object, the `checks` object, the `lag` array and an optional `RunStep`.
[[nodiscard]] std::expected<std::map<StepKey, LastStep>, UnreadableRecord> parse_last_step(const Json& value);
[[nodiscard]] std::expected<std::map<std::string, Checks>, UnreadableRecord> parse_checks(const Json& value);
[[nodiscard]] std::expected<std::map<CopyPair, Lag>, UnreadableRecord> parse_lag(const Json& value);
[[nodiscard]] std::expected<std::optional<RunStep>, UnreadableRecord> parse_run_step(const Json& value);

}  // namespace quarrytide
