/*
 * Writes the status document as JSON. `write_status_document` sets the time and installation
 * level, the untested-rustic, unconfigured and state-notice entries, and a `collections` array.
 * Each collection becomes `collection_json`: its issues go through `write_json_finding`, its
 * primary and targets through `write_json_collection_status`, and its active runs through
 * `write_json_activity`. Absent times and steps become JSON null, not missing keys. The finding
 * and summary writers are exported separately, so other outputs can reuse the same shapes.
 */
#include "health/status_document.hpp"

#include "base/timestamp_text.hpp"
#include "health/issue_text.hpp"
#include "health/status_json.hpp"
#include "runs/result_record_json.hpp"
#include "runs/run_vocabulary.hpp"
#include "rustic/bin.hpp"
#include "state/ledger_document.hpp"
#include "state/ledger_json.hpp"
#include "state/step_json.hpp"

namespace quarrytide {

namespace {

// Present instants become RFC 3339 text. An absent instant becomes JSON null.
Json time_json(const std::optional<Timestamp>& instant) {
  return instant ? Json(format_rfc3339(*instant)) : Json();
}

Json last_step_json(const std::optional<LastStep>& step) { return step ? write_last_step(*step) : Json(); }

Json ignored_reason_json(const IgnoredReason& reason) {
  // Two reasons are plain strings. A reason that follows profiles becomes an object, for example
  // {"follows-profiles": [...]}.
  if (std::holds_alternative<IgnoredReason::Unknown>(reason.value)) return "unknown";
  if (std::holds_alternative<IgnoredReason::EnvironmentOnly>(reason.value)) return "environment-only";
  return Json{{"follows-profiles", std::get<IgnoredReason::FollowsProfiles>(reason.value).profiles}};
}

void add_step_issue(Json& finding, const StepKey& step, const std::optional<RunStep>& by) {
  finding["step"] = step_key_text(step);
  write_run_step(finding, by);
}

// The keys of each kind besides `kind`, `level` and `text`.
struct FindingKeys {
  Json& finding;
  void operator()(const issue::Unreadable& issue) const { finding["error"] = issue.error; }
  void operator()(const issue::CopyTargetUnusable& issue) const {
    finding["broken"] = issue.broken;
    finding["target"] = issue.target;
  }
  void operator()(const issue::PrunesOnForget& issue) const { finding["repo"] = issue.repo; }
  void operator()(const issue::SettingIgnored& issue) const {
    finding["repo"] = issue.repo;
    finding["setting"] = Json{{"key", issue.setting.key}, {"why", ignored_reason_json(issue.setting.why)}};
  }
  void operator()(const issue::NoPassword& issue) const { finding["repo"] = issue.repo; }
  void operator()(const issue::SameRepository& issue) const {
    finding["primary"] = issue.primary;
    finding["target"] = issue.target;
  }
  void operator()(const issue::Failed& issue) const {
    add_step_issue(finding, issue.step, issue.by);
    finding["error"] = detail::result_record_json(issue.error);
    if (issue.retry_at) finding["retry"] = format_rfc3339(*issue.retry_at);
  }
  void operator()(const issue::CopyFailed& issue) const {
    add_step_issue(finding, issue.step, issue.by);
    finding["error"] = detail::result_record_json(issue.error);
    if (issue.retry_at) finding["retry"] = format_rfc3339(*issue.retry_at);
  }
  void operator()(const issue::Warned& issue) const {
    add_step_issue(finding, issue.step, issue.by);
    Json warnings = Json::array();
    for (const ResultRecord& warning : issue.warnings) warnings.push_back(detail::result_record_json(warning));
    finding["warnings"] = std::move(warnings);
  }
  void operator()(const issue::NeverBackedUp&) const {}
  void operator()(const issue::NoDiskAccess& issue) const { finding["source"] = issue.source; }
  void operator()(const issue::Missing& issue) const {
    finding["primary"] = issue.primary;
    finding["repo"] = issue.repo;
  }
  void operator()(const issue::Stale& issue) const {
    finding["repo"] = issue.repo;
    // The key names the reference point. A repository behind since some time writes {"since":
    // {"behind": "<RFC 3339 time>"}}.
    const char* from = issue.since.from == StaleSince::From::Behind ? "behind" : "last-backup";
    finding["since"] = Json{{from, format_rfc3339(issue.since.at)}};
  }
  void operator()(const issue::InvalidSchedule& issue) const { finding["error"] = issue.error; }
  void operator()(const issue::Undelivered& issue) const { finding["error"] = issue.error; }
  void operator()(const issue::CommaInSource& issue) const { finding["path"] = issue.path; }
  void operator()(const issue::InvalidCheckSubsets& issue) const {
    finding["repo"] = issue.repo;
    finding["value"] = issue.value;
  }
  void operator()(const issue::SourceUnusable& issue) const {
    finding["path"] = issue.path;
    // The `error` key is written only when the source exists but cannot be read. A missing source
    // has no `error` key.
    if (issue.error) finding["error"] = *issue.error;
  }
  void operator()(const issue::NotifyUrl& issue) const {
    finding["file"] = issue.file;
    finding["index"] = issue.index;
    finding["reason"] = issue.reason;
    finding["unusable"] = issue.unusable;
  }
  void operator()(const issue::CannotOpen& issue) const {
    finding["repo"] = issue.repo;
    finding["primary"] = issue.primary;
    finding["cause"] = open_failure_name(issue.cause);
    finding["error"] = issue.error;
  }
};

Json collection_json(const CollectionHealth& health) {
  Json issues = Json::array();
  for (const Issue& issue : health.issues) issues.push_back(write_json_finding(issue));
  return Json{{"title", health.title},
              {"level", health_level_name(health.level)},
              {"issues", std::move(issues)},
              {"last_backup", time_json(health.last_backup)},
              {"backup_schedule", write_json_schedule(health.backup_schedule)},
              {"snapshot", last_step_json(health.backup_step)},
              {"primary", write_json_collection_status(health.primary)},
              {"targets", write_json_collection_list(health.targets)},
              {"running", write_json_activity(health.running)}};
}

}  // namespace

Json write_json_finding(const Issue& issue) {
  Json finding = Json::object();
  finding["kind"] = issue_kind_name(issue.kind());
  // The kind comes first and the level and text last. This way the variant's own keys cannot
  // overwrite those three.
  std::visit(FindingKeys{finding}, issue.value);
  // `issue_line_level` is used here, so an issue without a level of its own, such as
  // `undelivered`, shows as a warning, as it does in the listing.
  finding["level"] = health_level_name(issue_line_level(issue));
  finding["text"] = describe_issue(issue);
  return finding;
}

Json write_json_schedule(const std::optional<StepSchedule>& schedule) {
  if (!schedule) return Json();
  Json object{{"cron", schedule->text}, {"next", time_json(schedule->next)}};
  // A schedule that failed to parse still gets its cron text and next time, plus an `error` key.
  if (schedule->error) object["error"] = *schedule->error;
  return object;
}

Json write_json_repo_state(const RepoStatus& status) {
  // Each status writes its kind. Only the missing, cannot-open, stale and behind statuses add
  // their own fields.
  Json object{{"kind", repo_status_name(status)}};
  if (const auto* missing = std::get_if<repo_status::Missing>(&status.value)) object["primary"] = missing->primary;
  if (const auto* unopened = std::get_if<repo_status::CannotOpen>(&status.value)) object["primary"] = unopened->primary;
  if (const auto* stale = std::get_if<repo_status::Stale>(&status.value)) {
    object["behind_since"] = time_json(stale->behind_since);
  }
  if (const auto* behind = std::get_if<repo_status::Behind>(&status.value)) {
    object["since"] = format_rfc3339(behind->since);
  }
  return object;
}

Json write_json_collection_status(const RepoSummary& summary) {
  Json object{{"name", summary.name},
              {"repository", summary.repository ? Json(*summary.repository) : Json()},
              {"latest_snapshot", time_json(summary.latest_snapshot)},
              {"stale_at", time_json(summary.stale_at)},
              {"missing", summary.missing},
              {"status", write_json_repo_state(summary.status)},
              {"prune_schedule", write_json_schedule(summary.prune_schedule)},
              {"check_schedule", write_json_schedule(summary.check_schedule)},
              {"check_subsets", summary.check_subsets},
              {"next_subset", summary.next_subset ? Json(*summary.next_subset) : Json()},
              {"prune", last_step_json(summary.prune)},
              {"check", last_step_json(summary.check)},
              {"forget", last_step_json(summary.forget)}};
  // `copy` and `lag` are left out entirely when absent, unlike the step keys above, which are
  // written as null.
  if (summary.copy) object["copy"] = write_last_step(*summary.copy);
  if (summary.lag) object["lag"] = write_lag(*summary.lag);
  return object;
}

Json write_json_collection_list(const std::vector<RepoSummary>& summaries) {
  Json list = Json::array();
  for (const RepoSummary& summary : summaries) list.push_back(write_json_collection_status(summary));
  return list;
}

Json write_json_activity(const std::vector<ActiveRun>& runs) {
  Json list = Json::array();
  for (const ActiveRun& run : runs) {
    Json object{{"id", run.id},
                {"kind", run_kind_word(run.kind)},
                {"label", run.label},
                {"trigger", trigger_word(run.trigger)},
                {"started", format_rfc3339(run.started)},
                {"cancelling", run.cancelling},
                {"elsewhere", run.elsewhere},
                {"activities", run.step_rows}};
    // The holds helper adds the run's in-use and waiting-for entries to the same object.
    detail::write_holds(object, Holds{.in_use = run.in_use, .waiting_for = run.waiting_for});
    list.push_back(std::move(object));
  }
  return list;
}

Json write_status_document(const StatusDocument& document) {
  Json object{{"time", format_rfc3339(document.time)}, {"level", health_level_name(document.level)}};
  if (document.untested) {
    object["untested"] = Json{{"kind", "rustic-untested"},
                              {"found", display_semantic_version(*document.untested)},
                              {"level", "warning"},
                              {"text", display_rustic_untested(*document.untested)}};
  } else {
    // `untested` is always present, as null when the rustic version is tested. `unconfigured` and
    // `state-notice` appear only when set.
    object["untested"] = nullptr;
  }
  if (document.unconfigured) {
    const bool fresh = *document.unconfigured == Unconfigured::New;
    // A new installation with nothing configured is a warning. Profiles that are gone count as a
    // failure.
    object["unconfigured"] = Json{{"kind", fresh ? "new" : "gone"},
                                  {"level", fresh ? "warning" : "failure"},
                                  {"text", write_unconfigured_text(*document.unconfigured)}};
  }
  if (document.state_notice) {
    object["state-notice"] = Json{{"kind", "state-damaged"},
                                  {"aside", document.state_notice->aside},
                                  {"runs", document.state_notice->runs},
                                  {"ledger", document.state_notice->ledger},
                                  {"level", "warning"},
                                  {"text", describe_state_notice(*document.state_notice)}};
  }
  Json collections = Json::array();
  for (const CollectionHealth& health : document.collections) collections.push_back(collection_json(health));
  object["collections"] = std::move(collections);
  // Document format version.
  object["version"] = 1;
  return object;
}

std::string status_document_text(const StatusDocument& document) {
  return write_json(write_status_document(document));
}

}  // namespace quarrytide
