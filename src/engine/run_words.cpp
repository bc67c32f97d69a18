/*
 * Turns run statuses, running steps' activities, lock holders, hold labels and change kinds into
 * catalog texts through `message_text` and `message_text_with_args`, keeping no state of its own.
 * `describe_run_activity` does most of the work: it shares `hold_parts` with `hold_label_text`, so
 * that a wait on a hold and a hold's tag split a label in the same way, and it names each run in
 * the way through `format_lock_holder`.
 */
#include "engine/run_words.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/i18n.hpp"

namespace quarrytide {

// `Interrupted` leaves the switch and shares the closing return with any value that no case
// matches, so every path returns a text.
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

namespace {

// The hold's catalog selector and the place it names: "disk" and "/" for "disk:/".
std::pair<std::string, std::string> hold_parts(std::string_view label) {
  // The prefix must be followed at once by ':', so "disk" alone or "diskette" does not match here;
  // "repo" becomes the catalog's "repository". "repo:home" gives {"repository", "home"} and
  // "disk:" gives {"disk", ""}.
  for (const std::string_view prefix : {"disk", "repo"}) {
    if (label.starts_with(prefix) && label.size() > prefix.size() && label[prefix.size()] == ':') {
      return {prefix == "repo" ? "repository" : "disk", std::string(label.substr(prefix.size() + 1))};
    }
  }
  // Whole-word labels carry no place: "cpu" gives {"cpu", ""}. Any other label, "disk" without a
  // colon among them, is "other" with the whole label as its place.
  for (const std::string_view whole : {"cpu", "upload", "download", "power", "unmetered"}) {
    if (label == whole) return {std::string(whole), {}};
  }
  return {"other", std::string(label)};
}

}  // namespace

std::string format_lock_holder(const LockHolder& holder) {
  // A holder whose kind is not known is named by its collection alone.
  if (!holder.kind) return message_text_with_args("doing-another-run", {{"collection", holder.collection}});
  return message_text_with_args("doing-run-of",
                                {{"kind", std::string(run_kind_word(*holder.kind))}, {"collection", holder.collection}});
}

std::string hold_label_text(std::string_view label) {
  auto [hold, place] = hold_parts(label);
  return message_text_with_args("hold-name", {{"hold", std::move(hold)}, {"place", std::move(place)}});
}

std::string describe_run_activity(const RunActivity& activity) {
  namespace a = run_activity;
  // The alternatives are tried in turn; whatever reaches the last line is read as a `Listing`.
  if (const auto* snapshot = std::get_if<a::Snapshot>(&activity)) return snapshot->snapshot;
  if (const auto* path = std::get_if<a::Path>(&activity)) return path->path;
  if (const auto* copy = std::get_if<a::CopyFrom>(&activity)) {
    return message_text_with_args("doing-copy-from", {{"from", copy->from}});
  }
  if (const auto* waiting = std::get_if<a::WaitingForListing>(&activity)) {
    return message_text_with_args("doing-waiting-for-listing", {{"repo", waiting->repo}});
  }
  if (const auto* waiting = std::get_if<a::WaitingFor>(&activity)) {
    // With no runs in the way, the lock's own label is described: a known hold by its kind and
    // place, any other label as it stands.
    if (waiting->by.empty()) {
      auto [hold, place] = hold_parts(waiting->lock);
      if (hold == "other") return message_text_with_args("doing-waiting-for", {{"by", std::move(place)}});
      return message_text_with_args("doing-waiting-for-hold", {{"hold", std::move(hold)}, {"place", std::move(place)}});
    }
    // Duplicates are found by comparing the finished texts, and the first-seen order is kept, so
    // two holders that format alike appear once.
    std::vector<std::string> named;
    for (const auto& holder : waiting->by) {
      // Two runs of one kind and collection (a queued one behind a running one) read as one.
      std::string text = format_lock_holder(holder);
      if (std::ranges::find(named, text) == named.end()) named.push_back(std::move(text));
    }
    std::string runs;
    // The kept texts are joined with ", " into the single "runs" argument.
    for (const std::string& text : named) {
      if (!runs.empty()) runs += ", ";
      runs += text;
    }
    return message_text_with_args("doing-waiting-for-runs", {{"runs", runs}});
  }
  if (std::holds_alternative<a::WaitingForWorker>(activity)) return message_text("doing-waiting-for-worker");
  return message_text_with_args("doing-listing", {{"repo", std::get<a::Listing>(activity).repo}});
}

// As with the statuses, `Type` shares the closing return with any unmatched value.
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
