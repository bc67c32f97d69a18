/*
 * Reads rustic's JSON, either as whole texts parsed with repeated keys refused, or as records
 * found in mixed standard output by matching brackets from each line start. JsonRecord::open binds
 * field names to the values of an object, or by position to an array's items. It keeps pointers
 * into the given Json, so a record must not outlive that value. The accessors and the read_*
 * functions check each value's kind and range, and fail with texts like "invalid type: …, expected
 * … for field `…`".
 */
#include "rustic/json_record.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <algorithm>
#include <optional>
#include <vector>

#include "base/try.hpp"

namespace quarrytide::detail {
namespace {

// Every type not listed, the signed and unsigned integers among them, is named "an integer".
std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::object: return "a map";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::number_float: return "a floating-point number";
    default: return "an integer";
  }
}

// For example, a string in field `size` read as u64 gives "invalid type: a string, expected u64
// for field `size`".
std::string wrong_kind(const Json& value, std::string_view field, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {} for field `{}`", kind_of(value), expected, field);
}

}  // namespace

std::expected<Json, std::string> read_rustic_json(std::string_view text, Trailing trailing) {
  auto value = parse_json(text, RepeatedKeys::Refused, trailing);
  if (!value) return std::unexpected(std::move(value.error().message));
  return std::move(*value);
}

std::expected<void, std::string> find_json_record(std::string_view stdout_text, const RecordAcceptor& accept) {
  // Where a value may start: the text's start and each line's, when "[" or "{" is there.
  std::vector<size_t> starts;
  // For "abc\n{}\n", starts holds only 4: position 0 is a letter, and after the final line feed
  // `at` equals the size, so the loop ends.
  for (size_t at = 0; at < stdout_text.size();) {
    if (stdout_text[at] == '[' || stdout_text[at] == '{') starts.push_back(at);
    size_t line_feed = stdout_text.find('\n', at);
    if (line_feed == std::string_view::npos) break;
    at = line_feed + 1;
  }
  // Where each one's brackets close, the last first: a scan jumps over a later start's value
  // (strings never hold a line break, so a line start is never inside one), which keeps the
  // whole pass linear even when nothing closes.
  std::vector<std::optional<size_t>> ends(starts.size());
  // Going backward means that when an earlier scan reaches a later start, that start's end is
  // already known, or it is known never to close.
  for (size_t k = starts.size(); k-- > 0;) {
    const size_t origin = starts[k];
    size_t next = k + 1;
    // The bracket scan calls this at line starts inside the value, relative to origin. The search
    // resumes at `next` instead of the beginning. A start whose value closes hands back its end
    // relative to origin, so the scan can jump past it.
    const NestedLineLookup nested = [&](size_t line_start) {
      const size_t at = origin + line_start;
      const auto from = starts.begin() + static_cast<std::ptrdiff_t>(next);
      next = static_cast<size_t>(std::lower_bound(from, starts.end(), at) - starts.begin());
      if (next == starts.size() || starts[next] != at) return NestedLine{};
      if (!ends[next]) return NestedLine{NestedLine::Kind::NeverCloses, 0};
      return NestedLine{NestedLine::Kind::Closes, *ends[next] - origin};
    };
    // A value that never closes keeps an empty end and is never parsed below.
    if (auto end = json_bracket_end(stdout_text.substr(origin), nested)) ends[k] = origin + *end;
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    if (!ends[k]) continue;
    // Candidates are tried in text order. One that fails to parse, or that accept turns down, is
    // passed over.
    auto value = parse_json(stdout_text.substr(starts[k], *ends[k] - starts[k]), RepeatedKeys::Refused);
    if (value && accept(*value)) return {};
  }
  // When no candidate was accepted, the whole text must be one JSON value. Its reading error is
  // returned as it is; otherwise accept's own answer is returned.
  auto value = QT_TRY(read_rustic_json(stdout_text));
  return accept(value);
}

// For an object, a failing member lookup ends open; keys not listed are never looked at. For an
// array, items bind to fields in order. With fields {"item","error"}, the array ["a"] binds only
// item, so a later required("error") fails with "missing field `error`". A three-item array fails
// at once: "invalid length 3, expected Unread with 2 elements".
std::expected<JsonRecord, std::string> JsonRecord::open(const Json& value, std::string_view type,
                                                        std::initializer_list<std::string_view> fields) {
  JsonRecord record;
  record.type_ = std::string(type);
  if (value.is_object()) {
    for (std::string_view field : fields) {
      const Json* found = QT_TRY(member(value, field));
      if (found != nullptr) record.values_.emplace_back(std::string(field), found);
    }
    return record;
  }
  if (value.is_array()) {
    if (value.size() > fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", value.size(), type,
                                         fields.size()));
    }
    size_t index = 0;
    for (std::string_view field : fields) {
      if (index >= value.size()) break;
      record.values_.emplace_back(std::string(field), &value[index++]);
    }
    return record;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct {}", kind_of(value), type));
}

const Json* JsonRecord::find(std::string_view field) const {
  for (const auto& [name, value] : values_) {
    if (name == field) return value;
  }
  return nullptr;
}

std::expected<const Json*, std::string> JsonRecord::required(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr) return std::unexpected(fmt::format("missing field `{}`", field));
  return value;
}

std::expected<std::string, std::string> JsonRecord::text(std::string_view field) const {
  const Json* value = QT_TRY(required(field));
  return read_text(*value, field);
}

// An absent field gives an empty optional, but a field present as null is not a string and fails.
std::expected<std::optional<std::string>, std::string> JsonRecord::optional_text(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr) return std::optional<std::string>();
  return QT_TRY(read_text(*value, field));
}

std::expected<std::uint64_t, std::string> JsonRecord::unsigned_number(std::string_view field) const {
  const Json* value = QT_TRY(required(field));
  return read_unsigned(*value, field);
}

std::expected<std::optional<std::uint64_t>, std::string> JsonRecord::optional_unsigned(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr) return std::optional<std::uint64_t>();
  return QT_TRY(read_unsigned(*value, field));
}

std::expected<double, std::string> JsonRecord::number(std::string_view field) const {
  const Json* value = QT_TRY(required(field));
  return read_number(*value, field);
}

std::expected<std::string, std::string> read_text(const Json& value, std::string_view field) {
  if (!value.is_string()) return std::unexpected(wrong_kind(value, field, "a string"));
  return value.get<std::string>();
}

// A negative integer gets its own message: -1 in `size` gives "invalid value: integer `-1`,
// expected u64 for field `size`". Floats and other kinds get the kind message.
std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::string_view field) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64 for field `{}`",
                                       value.get<std::int64_t>(), field));
  }
  return std::unexpected(wrong_kind(value, field, "u64"));
}

// The JSON library stores non-negative integers as unsigned, so they are checked against
// INT64_MAX. For example, 9223372036854775808 is refused instead of wrapping.
std::expected<std::int64_t, std::string> read_signed(const Json& value, std::string_view field) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64 for field `{}`", number, field));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(wrong_kind(value, field, "i64"));
}

std::expected<double, std::string> read_number(const Json& value, std::string_view field) {
  if (!value.is_number()) return std::unexpected(wrong_kind(value, field, "f64"));
  return value.get<double>();
}

}  // namespace quarrytide::detail
