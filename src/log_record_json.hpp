// The log sink's entry for writers inside the foundation that hold the record's value as a
// JSON tree already. Private to the foundation: no header outside it may include this one.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "log_sink.hpp"

namespace quarrytide::detail {

void write_log_record_json(std::string_view target, LogLevel level,
                           std::optional<std::string_view> context, std::string_view text,
                           nlohmann::json value);

// The compact form with keys in ascending byte order; invalid UTF-8 is replaced, never thrown.
std::string compact_json(const nlohmann::json& value);

}  // namespace quarrytide::detail
