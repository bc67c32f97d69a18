#include "engine/run_words.hpp"

#include "base/i18n.hpp"

namespace quarrytide {

std::string describe_run_status(RunStatus status) {
  switch (status) {
    case RunStatus::Queued:
      return message_text("status-queued");
    case RunStatus::Running:
      return message_text("status-running");
    case RunStatus::Succeeded:
      return message_text("status-succeeded");
    case RunStatus::SucceededWithWarnings:
      return message_text("status-succeeded-with-warnings");
    case RunStatus::Failed:
      return message_text("status-failed");
    case RunStatus::Skipped:
      return message_text("status-skipped");
    case RunStatus::Cancelled:
      return message_text("status-cancelled");
    case RunStatus::Interrupted:
      break;
  }
  return message_text("status-interrupted");
}

std::string format_lock_holder(const LockHolder& holder) {
  std::string text = holder.run ? *holder.run + " (" :
                                  std::string(trigger_word(holder.trigger)) + " " + std::to_string(holder.pid) + " (";
  for (std::size_t i = 0; i < holder.locks.size(); ++i) {
    if (i > 0) text += ", ";
    text += holder.locks[i];
  }
  if (holder.status) text += ", " + describe_run_status(*holder.status);
  return text + ")";
}

std::string describe_run_activity(const RunActivity& activity) {
  namespace a = run_activity;
  if (const auto* snapshot = std::get_if<a::Snapshot>(&activity)) return snapshot->snapshot;
  if (const auto* path = std::get_if<a::Path>(&activity)) return path->path;
  if (const auto* copy = std::get_if<a::CopyFrom>(&activity)) {
    return message_text_with_args("doing-copy-from", {{"from", copy->from}});
  }
  if (const auto* waiting = std::get_if<a::WaitingForListing>(&activity)) {
    return message_text_with_args("doing-waiting-for-listing", {{"repo", waiting->repo}});
  }
  if (const auto* waiting = std::get_if<a::WaitingFor>(&activity)) {
    std::string by;
    for (const auto& holder : waiting->by) {
      if (!by.empty()) by += ", ";
      by += format_lock_holder(holder);
    }
    return message_text_with_args("doing-waiting-for", {{"by", waiting->by.empty() ? waiting->lock : by}});
  }
  if (std::holds_alternative<a::WaitingForWorker>(activity)) return message_text("doing-waiting-for-worker");
  return message_text_with_args("doing-listing", {{"repo", std::get<a::Listing>(activity).repo}});
}

std::string describe_change(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Identical:
      return message_text("change-identical");
    case ChangeKind::Added:
      return message_text("change-added");
    case ChangeKind::Removed:
      return message_text("change-removed");
    case ChangeKind::Changed:
      return message_text("change-changed");
    case ChangeKind::Metadata:
      return message_text("change-metadata");
    case ChangeKind::Type:
      break;
  }
  return message_text("change-type");
}

}  // namespace quarrytide
