// The result of a run or step as stored (`ResultRecord`), its level, and the status of a run or
// step (`RunStatus`). Their JSON forms are written and read by result_record_json.hpp. The
// order of both enumerations is significant and their strings are stored.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace quarrytide {

// Stored as "success", "warning", "failure"; the worst level of a list is the highest.
enum class ResultLevel { Success, Warning, Failure };

// Stored as "queued", "running", "succeeded", "succeeded-with-warnings", "failed", "skipped",
// "cancelled", "interrupted".
enum class RunStatus { Queued, Running, Succeeded, SucceededWithWarnings, Failed, Skipped, Cancelled, Interrupted };

struct ResultRecord {
  ResultLevel level = ResultLevel::Success;
  std::optional<std::string> subject;
  std::string text;
  // The run result's own members (its `kind` and fields), each as compact JSON text, stored
  // beside `level`, `subject` and `text` in the same object.
  std::map<std::string, std::string> details;

  friend bool operator==(const ResultRecord&, const ResultRecord&) = default;
};

}  // namespace quarrytide
