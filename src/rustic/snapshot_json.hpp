// Readers of the snapshot records from JSON values, shared by the rustic module's readers.
// Private to the module: it exposes nlohmann's types.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "rustic/json_record.hpp"
#include "rustic/snapshot.hpp"

namespace quarrytide::detail {

[[nodiscard]] std::expected<Summary, std::string> read_summary(const Json& value);
// The record's "summary": absent or null is none.
[[nodiscard]] std::expected<std::optional<Summary>, std::string> read_optional_summary(const JsonRecord& record);
[[nodiscard]] std::expected<Snapshot, std::string> read_snapshot_value(const Json& value);
[[nodiscard]] std::expected<Timestamp, std::string> read_time(const Json& value, std::string_view field);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_texts(const Json& value, std::string_view field);

}  // namespace quarrytide::detail
