/*
 * Turns levels, run kinds, schedules and rustic's comparison summaries into catalog texts of the
 * current language. display_run_kind_label combines a schedule variant and a last-run variant into
 * one board line with a bold label. DiffEntries walks a comma-separated summary value one item at
 * a time, and diff_change_text translates each item's word. Every visible word goes through
 * message_text or message_text_with_args, so the output follows the catalog rather than fixed
 * English.
 */
#include "runs/run_texts.hpp"

#include <fmt/format.h>

#include "base/control_text.hpp"
#include "base/i18n.hpp"
#include "base/style.hpp"
#include "base/time_text.hpp"
#include "base/utf8_text.hpp"

namespace quarrytide {

std::string diff_change_text(std::string_view word) {
  // Matching is exact. The one-character codes and the spelled-out summary words share keys, so
  // "+" and "new" give the same text.
  static constexpr std::pair<std::string_view, std::string_view> markers[] = {
      {"+", "change-added"},   {"-", "change-removed"},  {"=", "change-identical"},
      {"M", "change-changed"}, {"U", "change-metadata"}, {"T", "change-type"},
      // the words of rustic's own summary
      {"new", "change-added"},  {"removed", "change-removed"}, {"changed", "change-changed"}};
  for (const auto& [marker, key] : markers) {
    if (word == marker) return message_text(key);
  }
  // Any word not in the table passes through as written, so an unexpected summary word still shows
  // instead of vanishing.
  return std::string(word);
}

std::string display_level_word(ResultLevel level) {
  return message_text_with_args("level-word", {{"level", result_level_word(level)}});
}

std::string level_value_legend() {
  std::vector<std::string> entries;
  // The levels are listed in their numeric order. Each entry pairs the enumerator's value (0, 1,
  // 2) with its display word.
  for (auto level : {ResultLevel::Success, ResultLevel::Warning, ResultLevel::Failure}) {
    entries.push_back(fmt::format("{} {}", static_cast<int>(level), display_level_word(level)));
  }
  return fmt::format("{}", fmt::join(entries, ", "));
}

std::string run_kind_label(RunKind kind) {
  return message_text_with_args("run-kind-label", {{"kind", std::string(run_kind_word(kind))}});
}

BoardLine display_run_kind_label(Timestamp now, RunKind kind, const ScheduleText& schedule,
                                 const LastRun& last) {
  std::string cron;
  // None gives the unscheduled message and Valid gives the schedule as stored. Invalid wraps its
  // error in the unschedulable message.
  if (std::holds_alternative<schedule_text::None>(schedule)) {
    cron = message_text("collections-unscheduled");
  } else if (auto* valid = std::get_if<schedule_text::Valid>(&schedule)) {
    cron = valid->schedule;
  } else {
    cron = message_text_with_args("collections-unschedulable",
                                  {{"error", std::get<schedule_text::Invalid>(schedule).error}});
  }
  auto label = run_kind_label(kind);
  // ran stays empty for Never. That case uses the not-yet message, which takes the step label
  // instead of a last-run text.
  std::string ran;
  if (auto* at = std::get_if<last_run::RanAt>(&last)) {
    ran = format_age_text(at->at, now).text;
  } else if (std::holds_alternative<last_run::Unknown>(last)) {
    ran = message_text("collections-unknown");
  } else if (auto* failing = std::get_if<last_run::Failing>(&last)) {
    ran = message_text_with_args("collections-failing", {{"failures", failing->failures}});
  }
  auto text = std::holds_alternative<last_run::Never>(last)
                  ? message_text_with_args("collections-not-yet",
                                           {{"cron", cron}, {"step", label}, {"kind", std::string(run_kind_word(kind))}})
                  : message_text_with_args("collections-scheduled",
                                           {{"cron", cron}, {"ran", ran}, {"kind", std::string(run_kind_word(kind))}});
  // The label's first letter is raised and the label is made bold. The line has no children.
  return BoardLine{fmt::format("{}: {}", bold_text(upper_case_first(label)), text), {}};
}

// Each call consumes items up to the next comma and returns the first usable one. done_ is set
// only when no comma remains, so the last item is still handled once. For "0 new, 2 changed", "0
// new" is skipped for its zero count and "2 changed" returns "2" plus the change-changed text. An
// empty item, such as one after a trailing comma, has no blank and is skipped.
std::optional<std::string> DiffEntries::next_diff_entry() {
  while (!done_) {
    auto comma = rest_.find(',');
    auto item = trim_ascii_white_space(rest_.substr(0, comma));
    if (comma == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(comma + 1);
    }
    auto blank = item.find(' ');
    if (blank == std::string_view::npos) continue;
    auto count = item.substr(0, blank);
    if (count == "0") continue;
    auto word = item.substr(blank + 1);
    // Under the NodeType key the word is ignored: every nonzero count is labelled with the
    // change-type text.
    if (key_ == "NodeType") return fmt::format("{} {}", count, message_text("change-type"));
    return fmt::format("{} {}", count, diff_change_text(word));
  }
  return std::nullopt;
}

// No trailing line feed is added; an empty list gives an empty string.
std::string join_record_names(const std::vector<std::string_view>& names) {
  return fmt::format("{}", fmt::join(names, "\n"));
}

}  // namespace quarrytide
