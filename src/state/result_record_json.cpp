/*
 * Reads a stored result record. The level and text members must both be present before anything is
 * read, and the subject is optional. Every other member is kept in details, as compact JSON text
 * keyed by its name.
 */
#include "state/result_record_json.hpp"

#include <array>
#include <string>

namespace quarrytide::detail {

Read<ResultRecord> parse_result_record(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct ResultRecord"));
  const json* level = find_member(value, "level");
  if (level == nullptr) return std::unexpected(record_error::MissingField{"level"});
  const json* text = find_member(value, "text");
  if (text == nullptr) return std::unexpected(record_error::MissingField{"text"});
  ResultRecord record;
  record.level = static_cast<ResultLevel>(QT_TRY(read_enumeration(*level, result_level_words())));
  record.subject = QT_TRY(read_optional_string(find_member(value, "subject")));
  record.text = QT_TRY(read_string(*text));
  // Every member, including level, subject and text, is checked first: one flagged as a repeated
  // key fails the whole record.
  for (const auto& [key, member] : value.items()) {
    if (is_repeated_key(member)) return std::unexpected(invalid_type(member, "a single value"));
    if (key != "level" && key != "subject" && key != "text") record.details.emplace(key, write_json(member));
  }
  return record;
}

}  // namespace quarrytide::detail
