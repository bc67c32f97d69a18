#include "rustic/error_output.hpp"

#include "base/try.hpp"
#include "base/utf8_text.hpp"
#include "rustic/json_record.hpp"

namespace quarrytide {
namespace {

using detail::JsonRecord;

std::expected<Unread, std::string> read_unread(std::string_view line) {
  auto document = QT_TRY(detail::read_rustic_json(line));
  auto record = QT_TRY(JsonRecord::open(document, "Unread", {"item", "error"}));
  Unread unread;
  unread.item = QT_TRY(record.text("item"));
  const auto* error = QT_TRY(record.required("error"));
  auto said = QT_TRY(JsonRecord::open(*error, "Said", {"message"}));
  unread.error.message = QT_TRY(said.text("message"));
  return unread;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// rustic 0.11 reports an item it could not read as the warning "ignoring error: <path>: <reason>"
// and still ends with success; such a warning is an unread item like the JSON record.
std::optional<Unread> read_unread_warning(std::string_view warning) {
  constexpr std::string_view marker = "ignoring error: ";
  if (!starts_with(warning, marker)) return std::nullopt;
  std::string_view rest = warning.substr(marker.size());
  size_t separator = rest.find(": ");
  if (separator == std::string_view::npos) return Unread{std::string(rest), Said{}};
  return Unread{std::string(rest.substr(0, separator)), Said{std::string(rest.substr(separator + 2))}};
}

// Lines that go to the error report rather than to a log entry.
void read_report_line(ErrorOutput& errors, std::string_view line) {
  using Report = ErrorOutput::Report;
  if (line == "Caused by:") {
    errors.report = Report::Cause;
    return;
  }
  if (line == "Message:") {
    errors.report = Report::Message;
    return;
  }
  if (line == "Context:") {
    errors.report = Report::Context;
    return;
  }
  if (errors.report == Report::Context) {
    if (line.empty()) {
      errors.report = Report::None;
      return;
    }
    if (line.size() == 1) {
      errors.report = Report::None;
      return;
    }
    if (starts_with(line, "- ")) {
      while (starts_with(line, "- ")) line.remove_prefix(2);
      errors.contexts.emplace_back(line);
      return;
    }
    errors.report = Report::None;
  }
  switch (errors.report) {
    case Report::None:
      if (line.size() >= 6 && starts_with(line, "error:")) {
        errors.error_line = std::string(trim_white_space(line.substr(6)));
      }
      return;
    case Report::Message:
      if (line.empty()) return;  // a blank line between a heading and its text is passed over
      errors.message = std::string(line);
      errors.report = Report::None;
      return;
    case Report::Cause:
      if (line.empty()) return;
      errors.cause = std::string(line);
      errors.report = Report::None;
      return;
    case Report::Context:
      return;
  }
}

}  // namespace

void read_rustic_output_record(ErrorOutput& errors, std::string_view raw_line) {
  using Section = ErrorOutput::Section;
  std::string_view line = trim_white_space(raw_line);
  if (!line.empty() && line.front() == '{') {
    if (auto unread = read_unread(line)) errors.unread.push_back(std::move(*unread));
    errors.section = Section::Other;
    return;
  }
  if (!line.empty()) {
    if (line.size() > 6 && starts_with(line, "[WARN] ")) {
      errors.warnings.emplace_back(line.substr(7));
      errors.section = Section::Warning;
      if (auto unread = read_unread_warning(line.substr(7))) errors.unread.push_back(std::move(*unread));
    } else if (line.size() > 7 && starts_with(line, "[ERROR] ")) {
      errors.errors.emplace_back(line.substr(8));
      errors.section = Section::Error;
    } else if (line.size() > 6 && starts_with(line, "[INFO] ")) {
      errors.infos.emplace_back(line.substr(7));
      errors.section = Section::Other;
    } else if (line.front() == '[' || (line.size() >= 6 && starts_with(line, "error:"))) {
      errors.section = Section::Other;
    } else if (errors.section == Section::Warning && !errors.warnings.empty()) {
      errors.warnings.back().append("\n").append(line);
    } else if (errors.section == Section::Error && !errors.errors.empty()) {
      errors.errors.back().append("\n").append(line);
    }
  }
  if (errors.section != Section::Other) return;
  read_report_line(errors, line);
}

std::optional<std::string> format_error_with_detail(const ErrorOutput& errors) {
  if (!errors.message) return std::nullopt;
  std::vector<std::string> details = errors.contexts;
  if (errors.cause) details.push_back(*errors.cause);
  if (details.empty()) return *errors.message;
  std::string joined;
  for (const auto& detail : details) {
    if (!joined.empty()) joined += "; ";
    joined += detail;
  }
  return *errors.message + " (" + joined + ")";
}

}  // namespace quarrytide
