// The JSON forms of `ResultRecord` and `RunStatus`, for the module's document writers and readers.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/result_record.hpp"

namespace quarrytide::detail {

// The object: `level`, `subject` when present, `text`, and every entry of `details`.
nlohmann::json write_result_record(const ResultRecord& record);

// Nothing when the value is not an object with a known `level` and a string `text`.
std::optional<ResultRecord> parse_result_record(const nlohmann::json& value);

std::string_view run_status_text(RunStatus status);

}  // namespace quarrytide::detail
