/*
 * Builds the reader's error values and reads typed values out of parsed JSON. Each read checks the
 * JSON type first and returns `InvalidType` when it differs, and `InvalidValue` when the type fits
 * but the value is out of range or malformed, so the codecs can chain reads with `QT_TRY` and stop
 * at the first problem. `found_text` names the offending value in each error. The writers at the
 * end give the JSON form of timestamps and optional values, with null for none.
 */
#include "state/record_json.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/timestamp_text.hpp"

namespace quarrytide::detail {

std::string found_text(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
      // A string is shown as JSON text, quoted and escaped, as in string "x".
      return fmt::format("string {}", write_json(value));
    case json::value_t::array:
      return "sequence";
    case json::value_t::binary:
      return "repeated key";
    // Objects, and any type not named above, are shown as "map".
    default:
      return "map";
  }
}

RecordError invalid_type(const json& value, std::string expected) {
  return record_error::InvalidType{found_text(value), std::move(expected)};
}

RecordError invalid_value(const json& value, std::string expected) {
  return record_error::InvalidValue{found_text(value), std::move(expected)};
}

// Names `a` and `b` give "`a`, `b`"; an empty list gives an empty expected text.
RecordError unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string expected;
  for (auto candidate : names) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", candidate);
  }
  return record_error::UnknownVariant{std::string(name), std::move(expected)};
}

const json* find_member(const json& object, std::string_view key) {
  auto found = object.find(key);
  // The pointer is into `object` and is valid only while it lives.
  return found == object.end() ? nullptr : &*found;
}

Read<const json*> required_member(const json& object, std::string_view key) {
  const json* value = find_member(object, key);
  if (value == nullptr) return std::unexpected(record_error::MissingField{std::string(key)});
  return value;
}

Read<VariantForm> split_variant(const json& value) {
  // A bare string is a variant with no value; an object must have exactly one member, whose key is
  // the name and whose value is the variant's.
  if (value.is_string()) return VariantForm{value.get<std::string>(), nullptr};
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(invalid_value(value, "map with a single key"));
    return VariantForm{value.begin().key(), &value.begin().value()};
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

Read<std::size_t> read_enumeration(const json& value, std::span<const std::string_view> names) {
  auto form = QT_TRY(split_variant(value));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != form.name) continue;
    // A unit variant written as a one-member map must carry null; any other value fails as
    // `InvalidType` even though the name is known.
    if (form.value != nullptr && !form.value->is_null()) {
      return std::unexpected(invalid_type(*form.value, "unit variant"));
    }
    return i;
  }
  return std::unexpected(unknown_variant(form.name, names));
}

Read<std::string> read_string(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Read<std::optional<std::string>> read_optional_string(const json* value) {
  // An absent member and an explicit null both read as none; any other value that is not a string
  // fails.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  return QT_TRY(read_string(*value));
}

Read<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Read<std::uint64_t> read_unsigned(const json& value, std::uint64_t max, std::string_view expected) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > max) return std::unexpected(invalid_value(value, std::string(expected)));
    return number;
  }
  // A negative integer is a number of the right kind but out of range, so it fails as
  // `InvalidValue`, like one above `max`; floats and non-numbers fail as `InvalidType`.
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, std::string(expected)));
  return std::unexpected(invalid_type(value, std::string(expected)));
}

Read<std::int64_t> read_signed(const json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // An unsigned value above the i64 maximum, such as 2^63, fails as `InvalidValue`.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid_value(value, "i64"));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(invalid_type(value, "i64"));
}

Read<Timestamp> read_timestamp(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a timestamp string"));
  auto instant = parse_rfc3339(value.get_ref<const std::string&>());
  // A string that does not parse as RFC 3339 has the right type, so it fails as `InvalidValue`.
  if (!instant) return std::unexpected(invalid_value(value, "an RFC 3339 timestamp"));
  return *instant;
}

Read<std::optional<Timestamp>> read_optional_timestamp(const json* value) {
  if (value == nullptr || value->is_null()) return std::optional<Timestamp>();
  return QT_TRY(read_timestamp(*value));
}

json timestamp_json(Timestamp instant) { return format_rfc3339(instant); }

json optional_timestamp_json(const std::optional<Timestamp>& instant) {
  return instant ? timestamp_json(*instant) : json(nullptr);
}

// None is written as null, which `read_optional_string` reads back as none.
json optional_string_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace quarrytide::detail
