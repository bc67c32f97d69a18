// The JSON value of a stored `ResultRecord` and its reader, for the module's document writers
// and readers.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "run_result.hpp"

namespace quarrytide::detail {

// The record's object: `level`, `subject` when present, `text`, and every entry of `details`.
nlohmann::json result_record_value(const ResultRecord& record);

// Nothing when the value is not an object with a known `level` and a string `text`; every other
// member goes into `details`.
std::optional<ResultRecord> parse_result_record(const nlohmann::json& value);

}  // namespace quarrytide::detail
