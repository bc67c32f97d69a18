// What the program keeps of one rustic command's standard error: rustic's log lines by level and
// the parts of its error report. Every line of standard error passes, in order, through
// `read_rustic_output_record`; an `ErrorOutput` belongs to one command on one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide {

// An error as rustic reports it.
struct Said {
  std::string message;
  friend bool operator==(const Said&, const Said&) = default;
};

// An item that rustic failed to read.
struct Unread {
  std::string item;
  Said error;
  friend bool operator==(const Unread&, const Unread&) = default;
};

// How many names of replaced files a restore's comparison keeps and shows.
inline constexpr std::size_t kept_replaced_names = 20;

struct ErrorOutput {
  enum class Section { Warning, Error, Other };
  enum class Report { Message, Context, Cause, None };

  std::vector<std::string> contexts;
  std::vector<std::string> warnings;  // "[WARN] " lines with their continuation lines
  std::vector<std::string> errors;    // "[ERROR] " lines with their continuation lines
  std::vector<std::string> infos;
  std::vector<Unread> unread;  // JSON records, and rustic's "[WARN] ignoring error: " warnings
  // A restore's files that it would replace: the text after "[DEBUG] to modify: " up to the line's
  // end (a path below the destination, bare: spaces and letters as they stand, a byte that is not
  // UTF-8 as U+FFFD), of the first `kept_replaced_names` such lines. A name that holds a line
  // break is cut there: rustic's line gives no other bound.
  std::vector<std::string> to_modify;
  bool warning_unread = false;  // the last unread item comes from the warning still being read
  std::optional<std::string> message;     // the line after "Message:"
  std::optional<std::string> error_line;  // the text after a leading "error:"
  std::optional<std::string> cause;       // the line after "Caused by:"
  Section section = Section::Other;
  Report report = Report::None;
};

// Adds one line of standard error.
void read_rustic_output_record(ErrorOutput& errors, std::string_view line);

// The message, with its contexts and cause in parentheses: "cannot open (while reading; denied)".
[[nodiscard]] std::optional<std::string> format_error_with_detail(const ErrorOutput& errors);

}  // namespace quarrytide
