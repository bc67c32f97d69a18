// The log sink's entry for writers that hold the record's value as a JSON tree already. Only
// source files include it, never a header, so that JSON stays out of the modules' interfaces.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.hpp"

#include "base/log_sink.hpp"

namespace quarrytide::detail {

void write_log_record_json(std::string_view target, LogLevel level,
                           std::optional<std::string_view> context, std::string_view text,
                           Json value);

// The error that ends a command, on standard error: a JSON line with `--json`, else the text as
// it stands (not capitalised; red with colour). It never enters the live area.
void write_final_error_json(std::string_view text, Json value);

// The compact form with keys in ascending byte order; invalid UTF-8 is replaced, never thrown.
std::string compact_json(const Json& value);

}  // namespace quarrytide::detail
