/*
 * Turns each health value into the words shown to users. Issue sentences come from `IssueText`:
 * each alternative of the issue's variant has its own operator, which picks a catalog message and
 * fills in the issue's fields. `describe_issue_with_age` and `issue_lines` build on
 * `describe_issue`, adding a stale repository's age and then the level's glyph and colour for the
 * collections listing. Levels, repository statuses and the damaged-state notice get their short
 * words here too, so the page, the status document and the terminal all read the same catalog
 * entries.
 */
#include "health/issue_text.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "base/i18n.hpp"
#include "base/log_sink.hpp"
#include "base/style.hpp"
#include "base/time_text.hpp"
#include "engine/engine_error.hpp"
#include "runs/step_board.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

namespace {

// A record with a subject reads "subject: text", for example "/home: permission denied"; without
// one it is only its text.
std::string record_text(const ResultRecord& record) {
  if (record.subject) return fmt::format("{}: {}", *record.subject, record.text);
  return record.text;
}

// The path of the running binary is named in the disk-access message. When the platform cannot
// report that path, the bare word "quarrytide" stands in its place.
std::string executable_text() {
  const auto path = sys::running_executable();
  return path ? path->string() : "quarrytide";
}

// A failure whose retry is awaited says so, with the retry's time.
std::string retrying_text(const StepKey& step, std::string error, const std::optional<Timestamp>& retry_at) {
  // Without a scheduled retry, the error text is returned exactly as given.
  if (!retry_at) return error;
  const std::string time = format_local_minute(*retry_at);
  // Snapshot steps get the backup wording. Every other step kind shares the generic retrying
  // message.
  if (std::holds_alternative<SnapshotStep>(step)) {
    return message_text_with_args("issue-backup-retrying", {{"error", error}, {"time", time}});
  }
  return message_text_with_args("issue-retrying", {{"error", error}, {"time", time}});
}

// `std::visit` needs one overload for each alternative of the issue's variant. A new issue kind
// therefore fails to compile here until it gets its sentence.
struct IssueText {
  std::string operator()(const issue::Unreadable& issue) const { return issue.error; }
  std::string operator()(const issue::CopyTargetUnusable& issue) const {
    // Flags are passed as the strings "true" and "false", which lets the catalog message choose
    // its wording from them.
    return message_text_with_args("result-unusable",
                                  {{"target", issue.target}, {"broken", issue.broken ? "true" : "false"}});
  }
  std::string operator()(const issue::PrunesOnForget& issue) const {
    // The setting's key is passed in as an argument, so the message names the variable users must
    // change.
    return message_text_with_args("issue-prunes-on-forget", {{"repo", issue.repo}, {"key", "QUARRYTIDE_PRUNE_CRON"}});
  }
  std::string operator()(const issue::SettingIgnored& issue) const {
    return message_text_with_args("issue-setting-ignored",
                                  {{"repo", issue.repo}, {"setting", display_setting_ignored(issue.setting)}});
  }
  std::string operator()(const issue::NoPassword& issue) const {
    return message_text_with_args("issue-no-password", {{"repo", issue.repo}});
  }
  std::string operator()(const issue::SameRepository& issue) const {
    return message_text_with_args("issue-same-repository", {{"target", issue.target}, {"primary", issue.primary}});
  }
  std::string operator()(const issue::Failed& issue) const {
    return retrying_text(issue.step, record_text(issue.error), issue.retry_at);
  }
  std::string operator()(const issue::CopyFailed& issue) const {
    return retrying_text(issue.step, record_text(issue.error), issue.retry_at);
  }
  std::string operator()(const issue::Warned& issue) const {
    // Warnings are joined with "; " in their order: two records give "a; b", and an empty list
    // gives an empty string.
    std::string text;
    for (const ResultRecord& warning : issue.warnings) {
      if (!text.empty()) text += "; ";
      text += record_text(warning);
    }
    return text;
  }
  std::string operator()(const issue::NeverBackedUp&) const { return message_text("issue-never-backed-up"); }
  std::string operator()(const issue::NoDiskAccess& issue) const {
    return message_text_with_args("issue-no-disk-access", {{"source", issue.source}, {"exe", executable_text()}});
  }
  std::string operator()(const issue::Missing& issue) const {
    return message_text_with_args("issue-missing", {{"repo", issue.repo}});
  }
  std::string operator()(const issue::Stale& issue) const {
    return message_text_with_args("issue-stale", {{"repo", issue.repo}});
  }
  std::string operator()(const issue::InvalidSchedule& issue) const { return issue.error; }
  std::string operator()(const issue::CommaInSource& issue) const {
    return message_text_with_args("issue-comma-in-source", {{"path", issue.path}});
  }
  std::string operator()(const issue::Undelivered& issue) const {
    return message_text_with_args("issue-undelivered", {{"error", issue.error}});
  }
  std::string operator()(const issue::InvalidCheckSubsets& issue) const {
    return message_text_with_args("issue-invalid-check-subsets",
                                  {{"repo", issue.repo}, {"key", "QUARRYTIDE_CHECK_SUBSETS"}, {"value", issue.value}});
  }
  std::string operator()(const issue::SourceUnusable& issue) const {
    // No error means the path is absent, which gets the missing message. With an error, the
    // unreadable message quotes that error.
    if (!issue.error) return message_text_with_args("issue-source-missing", {{"path", issue.path}});
    return message_text_with_args("issue-source-unreadable", {{"path", issue.path}, {"error", *issue.error}});
  }
  std::string operator()(const issue::NotifyUrl& issue) const {
    // The index is widened to a fixed 64-bit type, presumably so the catalog argument has one
    // integer type whatever the size type is.
    return message_text_with_args("issue-notify-url", {{"index", static_cast<std::uint64_t>(issue.index)},
                                                       {"file", issue.file},
                                                       {"reason", issue.reason},
                                                       {"unusable", issue.unusable ? "true" : "false"}});
  }
  std::string operator()(const issue::CannotOpen& issue) const {
    // The issue is rebuilt as an engine error so that it reads exactly as the engine's own open
    // failure does.
    return describe_engine_error(EngineError{EngineError::CannotOpen{issue.repo, issue.file, issue.cause, issue.error}});
  }
};

}  // namespace

std::string describe_issue(const Issue& issue) { return std::visit(IssueText{}, issue.value); }

std::string describe_repo_status(const RepoStatus& status) {
  // The key is built from the status's name: a name `x` looks up `repo-status-x`. The status's
  // fields are not used.
  return message_text(fmt::format("repo-status-{}", repo_status_name(status)));
}

std::string_view health_level_name(HealthLevel level) { return result_level_word(level); }

std::string_view level_emoji(HealthLevel level) {
  // `Failure` breaks out to the final return, so it gets the red circle. So does any value outside
  // the three cases.
  switch (level) {
    case HealthLevel::Success:
      return "\U0001F7E2";
    case HealthLevel::Warning:
      return "\U0001F7E1";
    case HealthLevel::Failure:
      break;
  }
  return "\U0001F534";
}

std::string describe_state_notice(const StateNotice& notice) {
  // When no ledger was carried over, the notice uses a different message. The run count is passed
  // as a signed 64-bit integer.
  return message_text_with_args(notice.ledger ? "state-notice" : "state-notice-no-ledger",
                                {{"aside", notice.aside}, {"runs", static_cast<std::int64_t>(notice.runs)}});
}

AgeText describe_issue_with_age(const Issue& issue, Timestamp now) {
  // Only a stale issue carries an age. Every other kind gets its plain sentence and no time at
  // which it changes.
  const auto* stale = std::get_if<issue::Stale>(&issue.value);
  if (!stale) return {describe_issue(issue), std::nullopt};
  // The messages say "ago" and "behind" themselves, so the age is the bare span.
  const AgeText age = span_between(stale->since.at, now);
  // The age is wrapped in the sentence for where it counts from, the last backup or the moment the
  // repository fell behind. It is then appended to the issue's own sentence through `issue-since`.
  const std::string since =
      stale->since.from == StaleSince::From::LastBackup
          ? message_text_with_args("since-last-backup", {{"age", age.text}})
          : message_text_with_args("since-behind", {{"age", age.text}});
  return {message_text_with_args("issue-since", {{"issue", describe_issue(issue)}, {"since", since}}), age.changes_at};
}

// An issue with no level of its own reads as a warning.
HealthLevel issue_line_level(const Issue& issue) { return issue_level(issue).value_or(HealthLevel::Warning); }

std::vector<BoardLine> issue_lines(const CollectionHealth& health, Timestamp now) {
  std::vector<BoardLine> lines;
  for (const Issue& issue : health.issues) {
    const HealthLevel level = issue_line_level(issue);
    // Failures log at error level and use the failure glyph. Every other level, success included,
    // gets warning styling.
    const LogLevel log_level = level == HealthLevel::Failure ? LogLevel::Error : LogLevel::Warn;
    const GlyphState glyph = level == HealthLevel::Failure ? GlyphState::Failure : GlyphState::Warning;
    // The colour helper receives the process's colour flag, so the text stays plain when the style
    // has colour off. The line's second part is left empty.
    lines.push_back({fmt::format("{} {}", colored_status_glyph(glyph),
                                 color_warning_error(style_flags().colour, log_level, describe_issue_with_age(issue, now).text)),
                     {}});
  }
  return lines;
}

}  // namespace quarrytide
