// How every JSON record of rustic's output is read: keys matched exactly, unknown keys skipped, a
// key given twice refused, a required key missing refused, a value of the wrong kind or range
// refused, and the record also accepted as an array of its values in table order. Failures carry
// the reader's own message. Private to the rustic module: it exposes nlohmann's types. A key given
// twice is refused only where it is read: an unknown key is skipped whatever its value.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quarrytide::detail {

// The blanks JSON allows around and between values: space, tab, line feed and carriage return.
inline bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One JSON text of rustic's, failing with the reader's message.
[[nodiscard]] std::expected<Json, std::string> read_rustic_json(std::string_view text,
                                                                Trailing trailing = Trailing::Refused);

// The first record in rustic's standard output: at the start of the text, then at the start of
// each line, a value beginning with "[" or "{" that `accept` takes; else the whole text as one
// value (blanks around it allowed), whose reading error is the result. The value is the
// acceptor's to keep (move it out rather than copy it). Time linear in the text's length.
using RecordAcceptor = std::function<std::expected<void, std::string>(Json&)>;
[[nodiscard]] std::expected<void, std::string> find_json_record(std::string_view stdout_text,
                                                                const RecordAcceptor& accept);

// The fields of one record, found by name in an object or by position in an array.
class JsonRecord {
 public:
  // `fields` are the record's keys in table order; `type` names the record in messages.
  [[nodiscard]] static std::expected<JsonRecord, std::string> open(const Json& value, std::string_view type,
                                                                   std::initializer_list<std::string_view> fields);

  // The value of `field`, or null when the record does not have it.
  const Json* find(std::string_view field) const;

  [[nodiscard]] std::expected<const Json*, std::string> required(std::string_view field) const;

  [[nodiscard]] std::expected<std::string, std::string> text(std::string_view field) const;
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(std::string_view field) const;
  [[nodiscard]] std::expected<std::uint64_t, std::string> unsigned_number(std::string_view field) const;
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> optional_unsigned(std::string_view field) const;
  [[nodiscard]] std::expected<double, std::string> number(std::string_view field) const;

  std::string_view type() const { return type_; }

 private:
  std::string type_;
  std::vector<std::pair<std::string, const Json*>> values_;
};

// Readers of single values, with the reader's messages.
[[nodiscard]] std::expected<std::string, std::string> read_text(const Json& value, std::string_view field);
[[nodiscard]] std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::string_view field);
[[nodiscard]] std::expected<std::int64_t, std::string> read_signed(const Json& value, std::string_view field);
[[nodiscard]] std::expected<double, std::string> read_number(const Json& value, std::string_view field);

}  // namespace quarrytide::detail
