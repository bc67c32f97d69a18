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

// rustic reports an item it could not read as a warning and still ends with success; such a
// warning is an unread item like the JSON record. A file it cannot open takes two lines:
//   ignoring error: Error: Failed to open ReadSourceOpen at `<path>`
//   Failed to open file at `<path>`. … (kind: related to input/output operations): caused by: <reason>
// and a folder the walker cannot read one, whose reason names the path twice:
//   ignoring error: Error: Failed to get next entry from walk iterator. (kind: …): caused by: <path>: IO error
//   for operation on <path>: <reason>
// The reason is the text after the last "caused by: ", without the walker's naming of the path.
std::optional<Unread> read_unread_warning(std::string_view warning) {
  constexpr std::string_view marker = "ignoring error: ";
  if (!warning.starts_with(marker)) return std::nullopt;
  std::string_view rest = warning.substr(marker.size());
  if (rest.starts_with("Error: ")) rest.remove_prefix(7);
  constexpr std::string_view cause_marker = "caused by: ";
  const size_t cause_at = rest.rfind(cause_marker);
  std::string_view reason =
      cause_at == std::string_view::npos ? std::string_view() : trim_white_space(rest.substr(cause_at + cause_marker.size()));
  constexpr std::string_view opened = "ReadSourceOpen at `";
  if (const size_t at = rest.find(opened); at != std::string_view::npos) {
    const size_t start = at + opened.size();
    const size_t end = rest.find('`', start);
    if (end != std::string_view::npos) return Unread{std::string(rest.substr(start, end - start)), Said{std::string(reason)}};
  }
  // The walker's reason, or an older rustic's "<path>: <reason>".
  std::string_view named = cause_at == std::string_view::npos ? rest.substr(0, rest.find('\n')) : reason;
  constexpr std::string_view walker = ": IO error for operation on ";
  if (const size_t at = named.find(walker); at != std::string_view::npos) {
    const std::string_view operated = named.substr(at + walker.size());
    const size_t separator = operated.rfind(": ");
    if (separator != std::string_view::npos) {
      return Unread{std::string(operated.substr(0, separator)), Said{std::string(operated.substr(separator + 2))}};
    }
  }
  if (named.starts_with("/")) {
    const size_t separator = named.rfind(": ");
    if (separator != std::string_view::npos) {
      return Unread{std::string(named.substr(0, separator)), Said{std::string(named.substr(separator + 2))}};
    }
  }
  return Unread{std::string(trim_white_space(rest.substr(0, rest.find('\n')))), Said{std::string(reason)}};
}

// The unread item of the warning being read, read again as its continuation lines arrive.
void read_warning_item(ErrorOutput& errors) {
  if (errors.warning_unread) errors.unread.pop_back();
  auto unread = read_unread_warning(errors.warnings.back());
  errors.warning_unread = unread.has_value();
  if (unread) errors.unread.push_back(std::move(*unread));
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
    if (line.starts_with("- ")) {
      while (line.starts_with("- ")) line.remove_prefix(2);
      errors.contexts.emplace_back(line);
      return;
    }
    errors.report = Report::None;
  }
  switch (errors.report) {
    case Report::None:
      if (line.size() >= 6 && line.starts_with("error:")) {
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
  static constexpr std::string_view to_modify_prefix = "[DEBUG] to modify: ";
  using Section = ErrorOutput::Section;
  std::string_view line = trim_white_space(raw_line);
  if (!line.empty() && line.front() == '{') {
    if (auto unread = read_unread(line)) errors.unread.push_back(std::move(*unread));
    errors.section = Section::Other;
    return;
  }
  if (!line.empty()) {
    if (line.size() > 6 && line.starts_with("[WARN] ")) {
      errors.warnings.emplace_back(line.substr(7));
      errors.section = Section::Warning;
      errors.warning_unread = false;
      read_warning_item(errors);
    } else if (line.size() > 7 && line.starts_with("[ERROR] ")) {
      errors.errors.emplace_back(line.substr(8));
      errors.section = Section::Error;
    } else if (line.size() > 6 && line.starts_with("[INFO] ")) {
      errors.infos.emplace_back(line.substr(7));
      errors.section = Section::Other;
    } else if (line.starts_with(to_modify_prefix)) {
      // rustic writes the path bare, as a path displays: it ends where the line ends, so white
      // space at either end belongs to it and is taken from the untrimmed line.
      const std::string_view name = raw_line.substr(raw_line.find(to_modify_prefix) + to_modify_prefix.size());
      if (errors.to_modify.size() < kept_replaced_names) errors.to_modify.emplace_back(name);
      errors.section = Section::Other;
    } else if (line.front() == '[' || (line.size() >= 6 && line.starts_with("error:"))) {
      errors.section = Section::Other;
    } else if (errors.section == Section::Warning && !errors.warnings.empty()) {
      errors.warnings.back().append("\n").append(line);
      read_warning_item(errors);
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
