// The JSON value of a stored `ResultRecord` and its reader, for the module's document writers
// and readers (run documents and the ledger).
#pragma once

#include <nlohmann/json.hpp>

#include "runs/run_result.hpp"
#include "state/record_json.hpp"

namespace quarrytide::detail {

// The record's object: `level`, `subject` when present, `text`, and every entry of `details`.
nlohmann::json result_record_value(const ResultRecord& record);

// An object with a `level` (its word, or a map of that one word with null) and a string `text`;
// `subject` is a string or null; every other member goes into `details`. Fails with the JSON
// reader's error.
Read<ResultRecord> parse_result_record(const nlohmann::json& value);

}  // namespace quarrytide::detail
