/*
 * Works out a collection's health from the ledger at a given time. `evaluate_collection_health`
 * builds an `Evaluation` holding the time, the active runs, the backup times and the raw locations
 * to mask. It summarises the primary and each target into a `RepoSummary` with a status and step
 * states. It then gathers issues from configuration, sources, steps, schedules, settings and
 * notifications, and drops issues that only repeat a missing or unopenable repository. Finally it
 * sorts failures first, raises the level, and computes when the answer can next change.
 */
#include "health/collection_health.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

#include "base/next_change.hpp"
#include "base/settings.hpp"
#include "base/utf8_text.hpp"
#include "base/url_credentials.hpp"
#include "engine/repo_creation.hpp"
#include "engine/run_registry.hpp"
#include "engine/snapshot_listing.hpp"
#include "health/issue_text.hpp"
#include "health/notification_urls.hpp"
#include "schedule/backup_times.hpp"
#include "schedule/check_sample.hpp"
#include "schedule/failure_backoff.hpp"
#include "state/inventory.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace {

// `issue_kind_name` indexes this array by the integer value of `IssueKind`, so the order of the
// entries must follow the enum. `.at` throws for an index past the end.
constexpr std::array<std::string_view, 20> issue_kind_names{
    "unreadable", "copy-target-unusable", "prunes-on-forget", "setting-ignored", "no-password",
    "same-repository", "failed", "copy-failed", "warned", "never-backed-up",
    "no-disk-access", "missing", "stale", "invalid-schedule", "undelivered", "comma-in-source",
    "invalid-check-subsets", "source-unusable", "cannot-open", "notify-url"};

// `repo_status_name` indexes this array by the index of the `RepoStatus` variant, so entry i must
// name alternative i.
constexpr std::array<std::string_view, 10> repo_status_names{
    "missing", "copy-failing", "not-created", "not-checked", "stale", "not-backed-up", "behind", "in-sync", "unknown",
    "cannot-open"};

// Returns a copy of the mapped value, or none when the key is absent.
template <typename Map, typename Key>
auto find_value(const Map& map, const Key& key) -> std::optional<typename Map::mapped_type> {
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// What one evaluation shares between its steps.
struct Evaluation {
  // These members are references, so an `Evaluation` must not outlive the configuration,
  // collection and ledger it was built from.
  const Configuration& configuration;
  const Collection& collection;
  const Ledger& ledger;
  Timestamp now;
  // Active runs of the collection, which `failure_counts_now` uses to decide whether a failure
  // counts yet.
  std::vector<ActiveRun> running;
  BackupTimes backup_times;
  std::vector<std::string> locations;  // raw, for masking texts
  // Left empty at construction and filled in by `evaluate_collection_health` before any repository
  // issues read it.
  std::optional<LastStep> backup_step;

  bool reportable(const std::optional<LastStep>& step) const {
    return step && failure_counts_now(now, running, *step);
  }
  bool reportable_error(const std::optional<LastStep>& step) const {
    return reportable(step) && step->last_error.has_value();
  }
  // When a failure that does not count yet, a first one of a scheduled run, is tried again: it
  // is still told, with that time, so that no view calls the collection healthy meanwhile.
  std::optional<Timestamp> retrying(const std::optional<LastStep>& step) const {
    // Only a stored error that does not count yet gets a retry time. A counted error is told
    // through `reportable_error` instead.
    if (!step || !step->last_error || reportable(step)) return std::nullopt;
    return grace_retry_time(*step);
  }
  // A failure to tell: one that counts, or one whose retry is awaited (`retry` set).
  bool told_error(const std::optional<LastStep>& step, std::optional<Timestamp>& retry) const {
    // `retry` is overwritten on every call, so a caller that reuses one variable across steps
    // never carries a retry time over from an earlier step.
    retry = retrying(step);
    return retry || reportable_error(step);
  }

  ResultRecord masked(ResultRecord record) const {
    // Every place that can hold a location is masked: the text, the subject and each detail value.
    // Detail keys are left as they are.
    record.text = mask_locations_in(record.text, locations);
    if (record.subject) record.subject = mask_locations_in(*record.subject, locations);
    for (auto& [key, value] : record.details) value = mask_locations_in(value, locations);
    return record;
  }
  std::optional<LastStep> masked(std::optional<LastStep> step) const {
    if (!step) return step;
    if (step->last_error) step->last_error = masked(*step->last_error);
    if (step->note) step->note = masked(*step->note);
    for (ResultRecord& warning : step->warnings) warning = masked(std::move(warning));
    return step;
  }
  // Every step read from the ledger goes through masking, so no raw location reaches a summary or
  // an issue.
  std::optional<LastStep> step(const StepKey& key) const { return masked(find_value(ledger.last_steps, key)); }
};

std::vector<const ProfileModel*> setting_profiles(const Collection& collection, const ProfileModel* repository) {
  // For the primary, only its own profile is returned. For a target, the target's profile is
  // listed before the collection's profile.
  if (repository == collection.profile) return {repository};
  return {repository, collection.profile};
}

// The first owed subset, else the next in turn (0 counting as 1), when the setting is a count.
std::optional<std::uint32_t> next_subset(const std::string& setting, const std::optional<Checks>& checks) {
  if (!checks) return std::nullopt;
  const auto parsed = parse_check_subsets(setting);
  if (!parsed) return std::nullopt;
  const auto* count = std::get_if<std::uint32_t>(&*parsed);
  if (!count || *count == 0) return std::nullopt;
  // Example with the setting "10": owed {3, 7} gives 3; no owed subset and `next` 0 gives 1;
  // `next` 4 gives 4. A count of 0, or a parsed value that is not a count, gives none.
  if (!checks->owed.empty()) return *checks->owed.begin();
  return std::max<std::uint32_t>(checks->next, 1);
}

StepState step_state_of(const Evaluation& evaluation, const std::optional<LastStep>& step,
                        std::optional<Timestamp> also_done) {
  // A counted failure outranks any success, so the state stays Failing until the failure no longer
  // counts.
  if (evaluation.reportable(step)) return step_state::Failing{step->failures};
  std::optional<Timestamp> done = step ? step->last_ok : std::nullopt;
  // `also_done` is taken when it is later than `last_ok`. For example, `last_ok` at 10:00 and
  // `also_done` at 11:00 give Done at 11:00.
  if (also_done && (!done || *done < *also_done)) done = also_done;
  if (done) return step_state::Done{*done};
  return step_state::Never{};
}

// Why rustic could not open the repository at its last listing, from the stored listing's error;
// none when it was listed, when the error says it is not there, or when the missing password is
// already the collection's `no-password` issue.
std::optional<issue::CannotOpen> unopened(const Evaluation& evaluation, const Repository& repository, bool primary) {
  const auto& store = evaluation.configuration.services->store;
  if (!store) return std::nullopt;
  const SharedInventory inventory = read_inventory(*store, evaluation.collection.name(), repository.profile_name());
  // No stored inventory, or a listing that succeeded, means there is nothing to report.
  if (!inventory || inventory->result) return std::nullopt;
  const auto cause = open_failure_of(inventory->result.error());
  // A missing-password cause is dropped only when the repository really has no password, because
  // that case is already the `no-password` issue. An error that does not map to a cause is dropped
  // as well.
  if (!cause || (*cause == OpenFailure::NoPassword && !repository.has_password())) return std::nullopt;
  return issue::CannotOpen{.repo = repository.profile_name(),
                           .primary = primary,
                           .cause = *cause,
                           .error = mask_locations_in(inventory->result.error(), evaluation.locations),
                           .file = repository.profile_name() + ".toml"};
}

RepoStatus decide_status(const Evaluation& evaluation, const RepoSummary& summary, bool primary) {
  const bool copy_failing = !primary && evaluation.reportable(summary.copy);
  // The checks are ordered: missing first, then unopenable, then a failing copy, then an unchecked
  // target, then stale, then a primary never backed up, then behind, and last in sync. A missing
  // repository with no known snapshots shows a failing copy if there is one, and otherwise shows
  // not created.
  if (summary.missing) {
    if (repo_has_known_snapshots(evaluation.collection, summary.name, evaluation.ledger)) {
      return {repo_status::Missing{primary}};
    }
    if (copy_failing) return {repo_status::CopyFailing{}};
    return {repo_status::NotCreated{}};
  }
  if (summary.unopened) return {repo_status::CannotOpen{primary}};
  if (copy_failing) return {repo_status::CopyFailing{}};
  // A target with no stored lag has never had its copy state compared, so it is reported as not
  // checked before any staleness check.
  if (!primary && !summary.lag) return {repo_status::NotChecked{}};
  const std::optional<Timestamp> behind = summary.lag ? summary.lag->behind_since : std::nullopt;
  // The stale status keeps `behind_since` when it is known, so the issue can say since when the
  // repository fell behind.
  if (summary.stale_at && evaluation.now >= *summary.stale_at) return {repo_status::Stale{behind}};
  if (primary && !evaluation.backup_times.newest) return {repo_status::NotBackedUp{}};
  if (behind) return {repo_status::Behind{*behind}};
  return {repo_status::InSync{}};
}

RepoSummary summarise_repository(const Evaluation& evaluation, const ProfileModel& repository) {
  const Collection& collection = evaluation.collection;
  const Ledger& ledger = evaluation.ledger;
  // The primary is recognised by comparing addresses with the collection's profile, not by name.
  const bool primary = &repository == collection.profile;
  const std::string& name = repository.name;

  RepoSummary summary;
  summary.name = name;
  summary.prune = evaluation.step(PruneStep{name});
  summary.check = evaluation.step(CheckStep{name});
  summary.forget = evaluation.step(ForgetStep{collection.name(), name});
  if (!primary) {
    summary.copy = evaluation.step(CopyStep{collection.name(), name});
    summary.lag = find_value(ledger.lag, CopyPair{collection.name(), name});
  }
  summary.latest_snapshot = find_value(ledger.latest, name);
  summary.missing = ledger.missing.contains(name);
  // The open check runs only for a repository that is not missing, so a missing status always
  // takes precedence over a failed open.
  if (!summary.missing) summary.unopened = unopened(evaluation, Repository{&repository}, primary);

  summary.stale_at = repo_stale_at(collection, name, ledger, evaluation.backup_times.reference);
  summary.status = decide_status(evaluation, summary, primary);

  const auto profiles = setting_profiles(collection, &repository);
  summary.prune_schedule = read_collection_schedules(ScheduledStep::Prune, profiles, evaluation.now);
  summary.check_schedule = read_collection_schedules(ScheduledStep::Check, profiles, evaluation.now);
  // When neither profile sets the value, it defaults to "10".
  summary.check_subsets = read_setting(setting::CHECK_SUBSETS, profile_environments(profiles)).value_or("10");
  summary.next_subset = next_subset(summary.check_subsets, find_value(ledger.checks, name));
  if (repository.location) summary.repository = mask_location(*repository.location);

  summary.prune_state = step_state_of(evaluation, summary.prune, std::nullopt);
  summary.check_state = step_state_of(evaluation, summary.check, std::nullopt);
  // The copy state counts the repository's latest snapshot as done. For the primary, `copy` is
  // empty, so its copy state comes only from that snapshot, or is Never without one.
  summary.copy_state = step_state_of(evaluation, summary.copy, summary.latest_snapshot);
  return summary;
}

// The loaded profiles that name `target` among their copy targets, in name order.
std::vector<ProfileView> backup_profiles_of(const Configuration& configuration, std::string_view target) {
  std::vector<ProfileView> views;
  for (const auto& [name, profile] : configuration.profiles) {
    if (std::ranges::find(profile.copy_targets, target) != profile.copy_targets.end()) views.push_back(view_of(profile));
  }
  return views;
}

// The repository a step concerns: the one name, or the second of two.
const std::string& step_repository(const StepKey& key) {
  return std::visit(
      [](const auto& step) -> const std::string& {
        using Step = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, SnapshotStep>) return step.collection;
        else if constexpr (std::is_same_v<Step, CopyStep>) return step.target;
        else return step.repository;
      },
      key);
}

void add_configuration_issues(const Evaluation& evaluation, std::vector<Issue>& issues) {
  const Collection& collection = evaluation.collection;
  const auto repositories = collection.repositories();
  // A missing copy target is marked broken when the configuration lists a load problem under its
  // name.
  for (const std::string& target : collection.missing_targets) {
    const bool broken = std::ranges::any_of(evaluation.configuration.problems,
                                            [&](const ProfileProblem& problem) { return problem.name == target; });
    issues.push_back({issue::CopyTargetUnusable{target, broken}});
  }
  for (const Repository& repository : repositories) {
    if (repository.profile->prune_on_forget) issues.push_back({issue::PrunesOnForget{repository.profile_name()}});
  }
  for (const Repository& repository : repositories) {
    if (!repository.has_password()) issues.push_back({issue::NoPassword{repository.profile_name()}});
  }
  for (const ProfileModel* target : collection.targets) {
    // A target is flagged when its `repository_key` equals the primary's `repository_key`.
    if (target->repository_key == collection.profile->repository_key) {
      issues.push_back({issue::SameRepository{target->name, collection.name()}});
    }
  }
  for (const Repository& repository : repositories) {
    const bool primary = repository.profile == collection.profile;
    // A target's settings are checked against the backup profiles that copy into it. The primary
    // is checked against none.
    const auto backups = primary ? std::vector<ProfileView>{}
                                 : backup_profiles_of(evaluation.configuration, repository.profile_name());
    for (IgnoredSetting& ignored : classify_profile_settings(view_of(*repository.profile), backups)) {
      issues.push_back({issue::SettingIgnored{repository.profile_name(), std::move(ignored)}});
    }
  }
  for (const BackupSource& source : collection.profile->sources) {
    for (const std::string& path : source_snapshot_path(source)) {
      // Any source path that contains a comma gets its own issue.
      if (path.find(',') != std::string::npos) issues.push_back({issue::CommaInSource{path}});
    }
  }
}

void add_repository_issues(const Evaluation& evaluation, const RepoSummary& summary, bool primary,
                           std::vector<Issue>& issues) {
  std::optional<Timestamp> retry;
  // Forget, prune and check each add a Failed issue when their error is told. After that, at most
  // one of Missing, CannotOpen, CopyFailed or Stale is added, because each of them returns early.
  for (const auto* step : {&summary.forget, &summary.prune, &summary.check}) {
    if (!evaluation.told_error(*step, retry)) continue;
    const StepKey key = step == &summary.forget ? StepKey{ForgetStep{evaluation.collection.name(), summary.name}}
                        : step == &summary.prune ? StepKey{PruneStep{summary.name}}
                                                 : StepKey{CheckStep{summary.name}};
    issues.push_back({issue::Failed{key, *(*step)->last_error, (*step)->by, retry}});
  }
  if (const auto* missing = std::get_if<repo_status::Missing>(&summary.status.value)) {
    issues.push_back({issue::Missing{summary.name, missing->primary}});
    return;
  }
  if (summary.unopened) {
    issues.push_back({*summary.unopened});
    return;
  }
  if (!primary && evaluation.told_error(summary.copy, retry)) {
    issues.push_back(
        {issue::CopyFailed{CopyStep{evaluation.collection.name(), summary.name}, *summary.copy->last_error,
                           summary.copy->by, retry}});
    return;
  }
  const auto* stale = std::get_if<repo_status::Stale>(&summary.status.value);
  if (!stale) return;
  // A primary overdue because its last backup failed: the failure is told, and the server runs.
  const auto& backup = evaluation.backup_step;
  // A primary that is overdue only because its last backup failed gets no stale issue, since that
  // failure is already told as its own issue.
  if (primary && backup && backup->failures > 0 && backup->last_error) return;
  // A stale status with a `behind_since` time reports that time. A stale primary without one falls
  // back to the last backup's reference time. A stale target without one gets no stale issue.
  if (stale->behind_since) {
    issues.push_back({issue::Stale{summary.name, {StaleSince::From::Behind, *stale->behind_since}}});
  } else if (primary && evaluation.backup_times.reference) {
    issues.push_back({issue::Stale{summary.name, {StaleSince::From::LastBackup, *evaluation.backup_times.reference}}});
  }
}

void add_schedule_issues(const CollectionHealth& health, std::vector<Issue>& issues) {
  std::vector<std::string> errors;
  auto gather = [&](const std::optional<StepSchedule>& schedule) {
    if (schedule && schedule->error) errors.push_back(*schedule->error);
  };
  gather(health.backup_schedule);
  for (const RepoSummary* summary : {&health.primary}) {
    gather(summary->prune_schedule);
    gather(summary->check_schedule);
  }
  for (const RepoSummary& summary : health.targets) {
    gather(summary.prune_schedule);
    gather(summary.check_schedule);
  }
  // The errors are sorted and deduplicated, so one bad schedule shared by several steps or
  // repositories gives a single issue.
  if (errors.size() > 1) {
    std::ranges::sort(errors);
    errors.erase(std::unique(errors.begin(), errors.end()), errors.end());
  }
  for (std::string& error : errors) issues.push_back({issue::InvalidSchedule{std::move(error)}});
}

void add_check_subsets_issue(const RepoSummary& summary, std::vector<Issue>& issues) {
  // Any value that does not parse, including the "10" default when it fails to parse, is reported
  // with the raw setting text.
  if (!parse_check_subsets(summary.check_subsets)) {
    issues.push_back({issue::InvalidCheckSubsets{summary.name, summary.check_subsets}});
  }
}

void add_notify_url_issues(const Evaluation& evaluation, std::vector<Issue>& issues) {
  // Notification URLs are read only from the collection's own profile environment.
  const ProfileEnv* profiles[] = {&evaluation.collection.profile->env};
  const auto urls = read_setting(setting::NOTIFY_URLS, profiles);
  if (!urls) return;
  for (NotificationUrlProblem& problem : notification_url_problems(*urls)) {
    issues.push_back({issue::NotifyUrl{.file = evaluation.collection.name() + ".toml",
                                       .index = problem.index,
                                       .reason = std::move(problem.reason),
                                       .unusable = problem.unusable}});
  }
}

void add_undelivered_issue(const Evaluation& evaluation, std::vector<Issue>& issues) {
  const ProfileEnv* profiles[] = {&evaluation.collection.profile->env};
  if (!read_setting(setting::NOTIFY_URLS, profiles) || !evaluation.configuration.services->store) return;
  auto notified = read_notified(*evaluation.configuration.services->store, evaluation.collection.name());
  // A delivery problem is reported only when the stored record shows at least one failure and has
  // an error text.
  if (!notified || notified->failures == 0 || !notified->error) return;
  issues.push_back({issue::Undelivered{*notified->error}});
}

// The collection's sources that are not there or cannot be read now, looked at on the disk; a
// source that a run-before hook makes is left to the hook.
void add_source_issues(const Collection& collection, std::vector<Issue>& issues) {
  for (const BackupSource& source : collection.profile->sources) {
    // Hooked sources are skipped, and so are sources that are not paths, because only paths can be
    // checked on the disk.
    if (source.is_hooked() || !sources_are_paths(source.sources)) continue;
    for (const std::string& written : source.sources) {
      // A relative source is resolved against the profile's folder. An absolute one replaces the
      // folder, which is how `operator/` behaves.
      const std::filesystem::path path = collection.profile->folder / written;
      const auto readable = sys::check_readable(path);
      if (readable) continue;
      const std::error_code& error = readable.error();
      // A source that is missing, or that has a non-directory in its path, carries no reason. Any
      // other read error carries the system's message.
      const bool missing = error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
      issues.push_back({issue::SourceUnusable{valid_utf8(path.string()),
                                              missing ? std::nullopt : std::optional<std::string>(error.message())}});
    }
  }
}

// Drops the step issues of missing repositories (and copies, when the primary is missing).
void drop_issues_of_missing(const std::string& primary, std::vector<Issue>& issues) {
  std::set<std::string> missing;
  for (const Issue& issue : issues) {
    if (const auto* found = std::get_if<issue::Missing>(&issue.value)) missing.insert(found->repo);
  }
  if (missing.empty()) return;
  // Only issues that carry a step key are dropped. Copy issues go when the primary is missing, and
  // any step issue goes whose repository is missing.
  std::erase_if(issues, [&](const Issue& issue) {
    const StepKey* step = issue_step_key(issue);
    if (!step) return false;
    if (std::holds_alternative<CopyStep>(*step) && missing.contains(primary)) return true;
    return missing.contains(step_repository(*step));
  });
}

// Drops the failed steps that only say again why a repository cannot be opened: the repository's
// own issue tells it.
void drop_issues_told_by_unopened(std::vector<Issue>& issues) {
  std::vector<std::string> told;
  for (const Issue& issue : issues) {
    // An issue counts as a repeat when the described CannotOpen text appears inside a failed
    // step's or copy's error text.
    if (std::holds_alternative<issue::CannotOpen>(issue.value)) told.push_back(describe_issue(issue));
  }
  if (told.empty()) return;
  std::erase_if(issues, [&](const Issue& issue) {
    const ResultRecord* error = nullptr;
    if (const auto* failed = std::get_if<issue::Failed>(&issue.value)) error = &failed->error;
    if (const auto* copy = std::get_if<issue::CopyFailed>(&issue.value)) error = &copy->error;
    return error != nullptr && std::ranges::any_of(told, [&](const std::string& text) {
             return error->text.find(text) != std::string::npos;
           });
  });
}

// See `CollectionHealth::changes_at`. An overdue time or a retry that has passed has already
// changed what the health says.
std::optional<Timestamp> health_changes_at(const CollectionHealth& health, Timestamp now) {
  NextChange changes;
  // A time at or before `now` is ignored, because that change has already shown in the health.
  // Schedule `next` times are passed to `lower` without this check.
  const auto lower_ahead = [&](std::optional<Timestamp> at) {
    if (at && *at > now) changes.lower(at);
  };
  const auto lower_retry = [&](const std::optional<LastStep>& step) {
    if (step) lower_ahead(grace_retry_time(*step));
  };
  if (health.backup_schedule) changes.lower(health.backup_schedule->next);
  lower_retry(health.backup_step);
  std::vector<const RepoSummary*> summaries{&health.primary};
  for (const RepoSummary& target : health.targets) summaries.push_back(&target);
  for (const RepoSummary* summary : summaries) {
    lower_ahead(summary->stale_at);
    for (const auto* schedule : {&summary->prune_schedule, &summary->check_schedule}) {
      if (*schedule) changes.lower((*schedule)->next);
    }
    // The retry times of all step kinds can move the next change, including a copy on the primary,
    // whose summary has no copy step.
    for (const auto* step : {&summary->forget, &summary->prune, &summary->check, &summary->copy}) lower_retry(*step);
  }
  return changes.at();
}

}  // namespace

const StepKey* issue_step_key(const Issue& issue) {
  if (const auto* failed = std::get_if<issue::Failed>(&issue.value)) return &failed->step;
  if (const auto* copy = std::get_if<issue::CopyFailed>(&issue.value)) return &copy->step;
  if (const auto* warned = std::get_if<issue::Warned>(&issue.value)) return &warned->step;
  return nullptr;
}

// `.at` throws for a kind whose value is outside the array.
std::string_view issue_kind_name(IssueKind kind) { return issue_kind_names.at(static_cast<std::size_t>(kind)); }

std::optional<HealthLevel> issue_level(const Issue& issue) {
  // Each kind is a bit in the failure and warning masks. Kinds in neither mask fall through, and
  // Missing and CannotOpen then rank by whether their repository is the primary. Any other kind
  // has no level.
  const auto bit = std::uint32_t{1} << static_cast<unsigned>(issue.kind());
  if (failure_issue_mask & bit) return HealthLevel::Failure;
  if (warning_issue_mask & bit) return HealthLevel::Warning;
  if (const auto* missing = std::get_if<issue::Missing>(&issue.value)) {
    return missing->primary ? HealthLevel::Failure : HealthLevel::Warning;
  }
  if (const auto* unopened = std::get_if<issue::CannotOpen>(&issue.value)) {
    return unopened->primary ? HealthLevel::Failure : HealthLevel::Warning;
  }
  return std::nullopt;
}

std::string_view repo_status_name(const RepoStatus& status) { return repo_status_names.at(status.value.index()); }

CollectionHealth evaluate_collection_health(const Configuration& configuration, const Collection& collection,
                                            const Ledger& ledger, Timestamp now) {
  Evaluation evaluation{.configuration = configuration, .collection = collection, .ledger = ledger, .now = now,
                        .running = {}, .backup_times = newest_backup_times(collection, ledger), .locations = {},
                        .backup_step = std::nullopt};
  for (const Repository& repository : collection.repositories()) {
    if (repository.location()) evaluation.locations.push_back(*repository.location());
  }
  // Active runs are collected only when both a store and a run registry exist. Without them,
  // `running` stays empty.
  if (const auto registry = run_registry(*configuration.services); configuration.services->store && registry) {
    evaluation.running = collect_active_runs(*configuration.services->store, *registry, collection.name());
  }

  CollectionHealth health;
  health.title = collection.name();
  health.backup_step = evaluation.step(SnapshotStep{collection.name()});
  // This is copied into the evaluation before the summaries and repository issues read it, so the
  // stale-backup test in `add_repository_issues` can see it.
  evaluation.backup_step = health.backup_step;
  health.primary = summarise_repository(evaluation, *collection.profile);
  for (const ProfileModel* target : collection.targets) health.targets.push_back(summarise_repository(evaluation, *target));
  health.last_backup = evaluation.backup_times.reference;
  const ProfileModel* backup_profiles[] = {collection.profile};
  health.backup_schedule = read_collection_schedules(ScheduledStep::Backup, backup_profiles, now);
  health.running = evaluation.running;

  std::vector<Issue>& issues = health.issues;
  add_configuration_issues(evaluation, issues);
  add_source_issues(collection, issues);
  const std::optional<LastStep>& backup = health.backup_step;
  std::optional<Timestamp> retry;
  // `retry` is set here when the backup failure still awaits its retry, and it goes into the
  // Failed issue.
  const bool backup_told = evaluation.told_error(backup, retry);
  if (backup_told) {
    issues.push_back({issue::Failed{SnapshotStep{collection.name()}, *backup->last_error, backup->by, retry}});
  }
  if (backup && !backup->warnings.empty()) {
    issues.push_back({issue::Warned{SnapshotStep{collection.name()}, backup->warnings, backup->by}});
  }
  // The collection counts as never backed up only when no backup exists, no backup failure is
  // already told, and a stored inventory shows the primary was listed.
  if (!evaluation.backup_times.newest && !backup_told && configuration.services->store &&
      read_inventory(*configuration.services->store, collection.name(), collection.name())) {
    issues.push_back({issue::NeverBackedUp{}});
  }
  add_repository_issues(evaluation, health.primary, true, issues);
  for (const RepoSummary& target : health.targets) add_repository_issues(evaluation, target, false, issues);
  add_schedule_issues(health, issues);
  for (const RepoSummary* summary : {&health.primary}) add_check_subsets_issue(*summary, issues);
  for (const RepoSummary& target : health.targets) add_check_subsets_issue(target, issues);
  add_notify_url_issues(evaluation, issues);
  add_undelivered_issue(evaluation, issues);
  // The drop passes run after every issue has been added, because they look across the whole list.
  drop_issues_of_missing(collection.name(), issues);
  drop_issues_told_by_unopened(issues);
  // Passing no extra issues still sorts the list and raises the level.
  add_collection_issues(health, {});
  health.changes_at = health_changes_at(health, now);
  return health;
}

void add_collection_issues(CollectionHealth& health, std::vector<Issue> more) {
  std::vector<Issue>& issues = health.issues;
  std::ranges::move(more, std::back_inserter(issues));
  // The stable sort puts failures first and keeps the order in which issues were added within each
  // group.
  std::ranges::stable_sort(issues, [](const Issue& a, const Issue& b) {
    auto rank = [](const Issue& issue) { return issue_level(issue) == HealthLevel::Failure ? 0 : 1; };
    return rank(a) < rank(b);
  });
  for (const Issue& issue : issues) {
    // The level is only ever raised from its current value, so any issues already in the list
    // count toward it.
    if (const auto level = issue_level(issue); level && *level > health.level) health.level = *level;
  }
}

}  // namespace quarrytide
