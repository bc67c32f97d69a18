// The JSON forms of requests, check readings, snapshot picks and the small vocabularies, on the
// module's JSON trees. Private to the state module.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "state/record_json.hpp"
#include "state/request.hpp"

namespace quarrytide::detail {

[[nodiscard]] Read<json> write_request_json(const Request& request);
// `value` is null when the variant was given by its name alone.
[[nodiscard]] Read<Request> parse_request(std::string_view name, const json* value);
// Splits a request's JSON value into its name and value first.
[[nodiscard]] Read<Request> read_request_value(const json& value);

json write_check_reading(const CheckReading& reading);
[[nodiscard]] Read<CheckReading> read_check_reading(std::string_view name, const json* value);
[[nodiscard]] Read<SnapshotPick> read_snapshot_pick(std::string_view name, const json* value);

[[nodiscard]] Read<RunKind> read_run_kind_value(const json& value);
[[nodiscard]] Read<Trigger> read_trigger_value(const json& value);

void write_run_kind_field(json& object, std::string_view key, RunKind kind);
void write_trigger_field(json& object, Trigger trigger);
void write_status_field(json& object, RunStatus status);
[[nodiscard]] Read<void> write_to_field(json& object, const std::optional<std::filesystem::path>& to);

}  // namespace quarrytide::detail
