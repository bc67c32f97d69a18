/*
 * Reads rustic's standard output and turns its error text into what the program reports. Status
 * lines go to a progress callback, and every other line is collected. Helpers pull a path or a
 * reason out of one error text. classify_error_output pairs each "error backing up" entry with a
 * path and a reason. failure_from_output builds a Failure by choosing which collected error part
 * says what went wrong.
 */
#include "rustic/output.hpp"

#include <fmt/core.h>

#include "base/i18n.hpp"
#include "base/try.hpp"
#include "base/utf8_text.hpp"
#include "rustic/json_record.hpp"

namespace quarrytide {
namespace {

using detail::JsonRecord;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only an object whose message_type is "status" counts. Each field may be absent, but a present
// field of the wrong kind fails the whole message, and the line is then kept as ordinary output.
std::expected<Message, std::string> read_status_message(std::string_view line) {
  auto document = QT_TRY(detail::read_rustic_json(line));
  if (!document.is_object()) return std::unexpected(std::string("not an object"));
  auto type = document.find("message_type");
  if (type == document.end() || *type != "status") return std::unexpected(std::string("not a status message"));
  auto record = QT_TRY(JsonRecord::open(document, "Message",
                                        {"percent_done", "bytes_done", "total_bytes", "seconds_remaining"}));
  Message message;
  // Absent while the total is unknown (a copy, a backup still scanning): progress all the same.
  if (record.find("percent_done") != nullptr) message.percent_done = QT_TRY(record.number("percent_done"));
  message.bytes_done = QT_TRY(record.optional_unsigned("bytes_done"));
  message.total_bytes = QT_TRY(record.optional_unsigned("total_bytes"));
  message.seconds_remaining = QT_TRY(record.optional_unsigned("seconds_remaining"));
  return message;
}

// Whether a path starts at `at`: "/", two backslashes, or a letter, ":" and a backslash.
bool path_starts_at(std::string_view text, size_t at) {
  // Matches "/srv", "\\host" and "C:\x"; a bare "C:" is not a path.
  std::string_view rest = text.substr(at);
  return rest.starts_with("/") || rest.starts_with("\\\\") ||
         (rest.size() >= 3 && is_ascii_letter(rest[0]) && rest[1] == ':' && rest[2] == '\\');
}

bool is_opening_mark(char c) { return c == '"' || c == '\'' || c == '`' || c == ' '; }

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Keeps the empty piece after a final line feed: "a\n" gives "a" and "". An empty text gives one
// empty line, so the result is never empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string_view up_to(std::string_view text, std::string_view marker) {
  return text.substr(0, text.find(marker));
}

}  // namespace

// Leading blanks are skipped only for the "{" test. A status message never reaches stdout_text,
// even when no callback is set. Every other line, JSON that is not a status message included, is
// appended with a line feed.
void read_progress_message(std::string_view line, std::string& stdout_text, const ProgressCallback* progress) {
  size_t start = 0;
  while (start < line.size() && detail::is_json_blank(line[start])) ++start;
  if (start < line.size() && line[start] == '{') {
    if (auto message = read_status_message(line.substr(start))) {
      if (progress != nullptr && *progress) (*progress)(*message);
      return;
    }
  }
  stdout_text.append(line).append("\n");
}

// A path starts at the text's start or right after a quote, backtick or space. It ends at a quote,
// backtick or line feed, else at ": ", else at the end, and trailing colons and dots are dropped.
// For example, "Failed to open `/srv/a.txt`." gives "/srv/a.txt", and "cannot read /srv/x: denied"
// gives "/srv/x".
std::optional<std::string> extract_error_path(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::optional<size_t> start;
  if (path_starts_at(text, 0)) {
    start = 0;
  } else {
    for (size_t i = 1; i < text.size(); ++i) {
      if (is_opening_mark(text[i - 1]) && path_starts_at(text, i)) {
        start = i;
        break;
      }
    }
  }
  if (!start) return std::nullopt;
  std::string_view rest = text.substr(*start);
  size_t end = rest.find_first_of("\"'`\n");
  if (end == std::string_view::npos) end = rest.find(": ");
  std::string_view path = rest.substr(0, end);
  while (!path.empty() && (path.back() == ':' || path.back() == '.')) path.remove_suffix(1);
  return std::string(path);
}

// The reason is the part after the last ": ". A quoted part gives what is inside the quotes;
// otherwise the part is cut before " (os error". For example, "open /a: Permission denied (os
// error 13)" gives "Permission denied". An unclosed quote falls through to the cut.
std::string error_reason(std::string_view text) {
  size_t last = text.rfind(": ");
  std::string_view part = last == std::string_view::npos ? text : text.substr(last + 2);
  if (part.starts_with("\"")) {
    size_t closing = part.find('"', 1);
    if (closing != std::string_view::npos) return std::string(trim_white_space(part.substr(1, closing - 1)));
  }
  return std::string(trim_white_space(up_to(part, " (os error")));
}

// Entries without the prefix or without ": " are skipped. The path is the text before the first ":
// ", and the rest is rustic's report.
std::vector<std::pair<std::string, std::string>> classify_error_output(const std::vector<std::string>& errors) {
  constexpr std::string_view prefix = "error backing up ";
  std::vector<std::pair<std::string, std::string>> result;
  for (const std::string& entry : errors) {
    if (entry.size() <= 16 || !entry.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(entry).substr(prefix.size());
    size_t colon = rest.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string path(rest.substr(0, colon));
    std::string_view details = rest.substr(colon + 2);
    std::string_view head = trim_white_space(first_line(details));
    if (head.size() > 22 && head.starts_with("error sanitizing source")) {
      result.emplace_back(std::move(path), message_text("output-unresolved"));
      continue;
    }
    std::vector<std::string_view> lines = split_lines(details);
    for (auto& line : lines) line = trim_white_space(line);
    std::optional<std::string> cause;
    // Only the line right after "Caused by:" is taken, cut before " (os error".
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] == "Caused by:") {
        cause = std::string(up_to(lines[i + 1], " (os error"));
        break;
      }
    }
    if (!cause) {
      // A report without a cause (rustic 0.11 writes most of them so) says what failed under
      // "Message:"; its first line only names the kind of error.
      std::optional<std::string_view> message;
      for (size_t i = 0; i + 1 < lines.size() && !message; ++i) {
        if (lines[i] != "Message:") continue;
        for (size_t k = i + 1; k < lines.size() && !message; ++k) {
          if (!lines[k].empty()) message = lines[k];
        }
      }
      result.emplace_back(std::move(path), std::string(message.value_or(head)));
      continue;
    }
    // A path on the line right after "Message:" is appended to the cause. For example, cause
    // "Permission denied" with message "opening `/srv/a`" gives "Permission denied: /srv/a".
    std::string reason = *cause;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] == "Message:") {
        if (auto named = extract_error_path(lines[i + 1])) reason = fmt::format("{}: {}", *cause, *named);
        break;
      }
    }
    result.emplace_back(std::move(path), std::move(reason));
  }
  return result;
}

// said comes from the first source that applies: a failed run's formatted report, else the last
// [ERROR] entry (even after success), else, on failure, the text after "error:".
Failure failure_from_output(const RusticOutput& output) {
  std::optional<std::string> said;
  std::optional<std::string> error_text = format_error_with_detail(output.errors);
  if (!output.success && error_text) {
    said = std::move(error_text);
  } else if (!output.errors.errors.empty()) {
    // The entry holds rustic's whole report: read it again on its own.
    std::string_view entry = output.errors.errors.back();
    std::vector<std::string_view> lines = split_lines(entry);
    ErrorOutput again;
    // A fresh ErrorOutput starts in Section::Other, so each continuation line reaches the report
    // reader. The first line is the entry's own text and becomes the head.
    for (size_t i = 1; i < lines.size(); ++i) read_rustic_output_record(again, lines[i]);
    std::string_view head = lines.front();
    if (!head.empty() && head.back() == '\r') head.remove_suffix(1);
    head = up_to(head, ": `rustic_core`");
    if (auto detail = format_error_with_detail(again)) {
      said = fmt::format("{}: {}", head, *detail);
    } else {
      said = std::string(head);
    }
  } else if (output.errors.error_line && !output.success) {
    said = *output.errors.error_line;
  }
  // Any said text holding "IO error: not a terminal" is replaced whole by the catalog's
  // output-no-password message, whichever branch produced it.
  if (said && said->find("IO error: not a terminal") != std::string::npos) said = message_text("output-no-password");

  Failure failure;
  failure.command = output.command;
  if (!output.success) failure.ended = display_ended(Ended{output.exit_code});
  failure.said = std::move(said);
  return failure;
}

}  // namespace quarrytide
