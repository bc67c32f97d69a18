#include "state/result_record_json.hpp"

#include <string>

namespace quarrytide::detail {

namespace {

// An enumeration is one of its words, or an object whose one key is such a word, with null.
std::optional<ResultLevel> parse_level(const nlohmann::json& value) {
  if (value.is_string()) return parse_result_level(value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return parse_result_level(value.begin().key());
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json result_record_value(const ResultRecord& record) {
  return nlohmann::json::parse(write_result_record(record), nullptr, false);
}

std::optional<ResultRecord> parse_result_record(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  ResultRecord record;
  bool has_level = false;
  bool has_text = false;
  for (const auto& [key, member] : value.items()) {
    if (key == "level") {
      auto level = parse_level(member);
      if (!level) return std::nullopt;
      record.level = *level;
      has_level = true;
    } else if (key == "subject") {
      if (member.is_string()) {
        record.subject = member.get<std::string>();
      } else if (!member.is_null()) {
        return std::nullopt;
      }
    } else if (key == "text") {
      if (!member.is_string()) return std::nullopt;
      record.text = member.get<std::string>();
      has_text = true;
    } else {
      record.details[key] = member.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  if (!has_level || !has_text) return std::nullopt;
  return record;
}

}  // namespace quarrytide::detail
