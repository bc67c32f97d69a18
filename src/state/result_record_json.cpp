#include "state/result_record_json.hpp"

#include <array>

namespace quarrytide::detail {

namespace {

constexpr std::array<std::string_view, 3> level_texts = {"success", "warning", "failure"};
constexpr std::array<std::string_view, 8> status_texts = {
    "queued", "running", "succeeded", "succeeded-with-warnings", "failed", "skipped", "cancelled", "interrupted"};

// An enumeration is a string of its values, or an object whose one key is such a string, with null.
std::optional<ResultLevel> parse_level(const nlohmann::json& value) {
  const nlohmann::json* name = &value;
  std::string key;
  if (value.is_object()) {
    if (value.size() != 1 || !value.begin().value().is_null()) return std::nullopt;
    key = value.begin().key();
  } else if (name->is_string()) {
    key = name->get<std::string>();
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < level_texts.size(); ++i) {
    if (key == level_texts[i]) return static_cast<ResultLevel>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view run_status_text(RunStatus status) { return status_texts[static_cast<std::size_t>(status)]; }

nlohmann::json write_result_record(const ResultRecord& record) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, text] : record.details) {
    auto member = nlohmann::json::parse(text, nullptr, false);
    object[key] = member.is_discarded() ? nlohmann::json() : std::move(member);
  }
  object["level"] = level_texts[static_cast<std::size_t>(record.level)];
  if (record.subject) object["subject"] = *record.subject;
  object["text"] = record.text;
  return object;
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
