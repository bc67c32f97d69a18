// The JSON reading and writing shared by the run records' codecs: reading a member with the
// reader's error classes, enumerations as a string or a one-member map with null, timestamps,
// and the compact text with keys in byte order. Private to the state module.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "state/record_error.hpp"

namespace quarrytide::detail {

using json = Json;

template <typename T>
using Read = std::expected<T, RecordError>;

// How the reader names a JSON value in its errors: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map", "repeated key".
std::string found_text(const json& value);

RecordError invalid_type(const json& value, std::string expected);
RecordError invalid_value(const json& value, std::string expected);
RecordError unknown_variant(std::string_view name, std::span<const std::string_view> names);

// The member of an object, or null when it has none.
const json* find_member(const json& object, std::string_view key);
// The member of an object; `MissingField` when it has none.
[[nodiscard]] Read<const json*> required_member(const json& object, std::string_view key);

// A variant written as its name or as a map of one member: the name and the value, if any.
struct VariantForm {
  std::string name;
  const json* value = nullptr;
};
[[nodiscard]] Read<VariantForm> split_variant(const json& value);

// A unit-only enumeration: the name as a string, or a map of one member, the name, with null.
[[nodiscard]] Read<std::size_t> read_enumeration(const json& value, std::span<const std::string_view> names);

[[nodiscard]] Read<std::string> read_string(const json& value);
[[nodiscard]] Read<std::optional<std::string>> read_optional_string(const json* value);
[[nodiscard]] Read<bool> read_bool(const json& value);
// A non-negative integer not above `max`; `expected` names the type in errors ("u32", "usize").
[[nodiscard]] Read<std::uint64_t> read_unsigned(const json& value, std::uint64_t max, std::string_view expected);
[[nodiscard]] Read<std::int64_t> read_signed(const json& value);
[[nodiscard]] Read<Timestamp> read_timestamp(const json& value);
[[nodiscard]] Read<std::optional<Timestamp>> read_optional_timestamp(const json* value);

json timestamp_json(Timestamp instant);
json optional_timestamp_json(const std::optional<Timestamp>& instant);
json optional_string_json(const std::optional<std::string>& text);


}  // namespace quarrytide::detail
