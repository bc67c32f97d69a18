/*
 * Gathers the models of the home page and of one collection's page from a configuration and its
 * services. Both read the status store, turn each collection's health into a CollectionStatus
 * through collect_collection_statuses, and then reshape those statuses. The home page merges the
 * newest rows of all configured collections. The collection page may add a selected older run,
 * picks one row and expands it through run_detail and step_view into results, steps, calls and
 * log. The helpers keep no state between calls, and each page takes its platform from platform_of.
 */
#include "ui/page_models.hpp"

#include <algorithm>

#include "base/next_change.hpp"
#include "base/settings.hpp"
#include "base/time_text.hpp"
#include "engine/run_words.hpp"
#include "health/collections_report.hpp"
#include "health/health_report.hpp"
#include "profiles/collection.hpp"
#include "profiles/profile_folders.hpp"
#include "runs/board_text.hpp"
#include "runs/run_vocabulary.hpp"
#include "rustic/bin.hpp"
#include "state/ledger_store.hpp"
#include "state/run_rows.hpp"

namespace quarrytide {

namespace {

// Uses the services' own platform when one is set, and otherwise the process-wide one, so a
// configuration can stand in its own platform for the computer's.
const sys::Platform& platform_of(const Configuration& configuration) {
  return configuration.services->platform ? *configuration.services->platform : sys::platform();
}

// Unset settings count as off. Battery is tested first, so with both settings on, while on battery
// over a metered network, the reason is PowerSupply.
std::optional<WaitingReason> held_for(const sys::Platform& platform) {
  const bool battery = read_bool_setting(setting::SKIP_ON_BATTERY).value_or(false);
  const bool metered = read_bool_setting(setting::SKIP_ON_METERED).value_or(false);
  if (battery && platform.on_battery_power()) return WaitingReason::PowerSupply;
  if (metered && platform.on_metered_network()) return WaitingReason::UnmeteredNetwork;
  return std::nullopt;
}

// Queued, Skipped, Cancelled and Interrupted, and any value the switch does not list, end as
// "muted".
std::string step_class(RunStatus status) {
  switch (status) {
    case RunStatus::Running:
      return "running";
    case RunStatus::Succeeded:
      return "success";
    case RunStatus::SucceededWithWarnings:
      return "warning";
    case RunStatus::Failed:
      return "failure";
    case RunStatus::Queued:
    case RunStatus::Skipped:
    case RunStatus::Cancelled:
    case RunStatus::Interrupted:
      break;
  }
  return "muted";
}

// A subject is put before the text; for example, subject "docs" and text "3 files" give "docs: 3
// files".
ResultLine result_line(const ResultRecord& result) {
  return {std::string(result_level_word(result.level)), result.subject ? *result.subject + ": " + result.text : result.text};
}

// index is the step's position in the record. It is matched against each StepActivity's step, and
// the first match becomes the live activity.
StepView step_view(const StepRecord& step, std::size_t index, const RunRow& row) {
  StepView view;
  for (const auto& result : step.results) {
    const std::optional<std::string_view> repo = step.repo ? std::optional<std::string_view>(*step.repo) : std::nullopt;
    view.results.push_back({std::string(result_level_word(result.level)), format_step_row(step.label, repo, result)});
  }
  view.label = stored_label_text(step.label, step.words);  // in the page's language
  view.duration = format_working_span(step.started, step.finished, step.waited);
  if (step.waited != 0) view.waited = format_seconds_span(step.waited);
  // A live start is given only while the step runs, has started and its row is still working;
  // otherwise only the fixed duration is shown.
  if (step.status == RunStatus::Running && step.started && row.working_since) view.live_since = step.started;
  auto live = std::ranges::find_if(row.live, [&](const StepActivity& activity) { return activity.step == index; });
  if (live != row.live.end()) view.live = *live;
  view.in_use = step.holds.in_use;
  view.waiting_for = step.holds.waiting_for;
  view.status_text = describe_run_status(step.status);
  view.step_class = step_class(step.status);
  view.status = step.status;
  return view;
}

// When the hint names this run, only its position is kept and no log is read, because the page
// already shows those lines. Any other run reads its log from the start. A run whose record cannot
// be read gets no results, steps or calls.
RunDetail run_detail(const StateStore& store, const RunRow& row, const std::optional<LogHint>& log_hint) {
  RunDetail detail;
  detail.id = row.id;
  detail.collection = row.collection;
  detail.can_stop_live = row.working_since.has_value() && row.can_cancel;
  if (log_hint && log_hint->run == row.id) {
    detail.log.position = log_hint->position;
    detail.log_given = true;
  } else {
    detail.log = load_run_log_lines(store, row.collection, row.id, std::nullopt);
  }
  if (auto record = read_run_record(store, row.collection, row.id)) {
    for (const auto& result : record->results) detail.results.push_back(result_line(result));
    for (std::size_t i = 0; i < record->steps.size(); ++i) detail.steps.push_back(step_view(record->steps[i], i, row));
    for (const auto& call : record->calls) detail.calls.push_back(call_row(call));
  }
  return detail;
}

}  // namespace

HomePageModel load_home_page_model(const Configuration& configuration, const ListingsInProgress& listings) {
  HomePageModel model;
  const sys::Platform& platform = platform_of(configuration);
  std::vector<CollectionHealth> report = collection_health_report(configuration);
  // Read once, with no collection named, and handed to every collection's status below.
  const StatusStoreReads reads = read_status_store(configuration, std::nullopt);
  std::vector<CollectionStatus> statuses;
  std::vector<std::string> labels;
  statuses.reserve(report.size());
  labels.reserve(report.size());
  NextChange changes;
  // Each health is moved into its status, so report's elements are spent after this loop; only its
  // size is used later.
  for (CollectionHealth& health : report) {
    changes.lower(health.changes_at);
    const std::optional<Collection> collection = find_collection(configuration, health.primary.name);
    // A collection that is not found is labelled by its primary profile name and passed on as
    // null.
    labels.push_back(collection ? collection->label : health.primary.name);
    statuses.push_back(collect_collection_statuses(configuration, listings, collection ? &*collection : nullptr,
                                                   std::move(health), home_page_runs, StatusDetail::Overview, reads));
  }
  const auto folders = rustic_profile_folders(platform);
  const bool folder_known = folders && !folders->empty();
  model.rustic_folder_known = folder_known;
  // Set only when there is no collection at all: the first profile folder, or an empty string when
  // no folder is known.
  if (report.empty()) model.rustic_folder = folder_known ? folders->front().string() : std::string();

  // The newest rows of all configured collections, chosen before any is moved; equal rows keep
  // the collections' order.
  std::vector<std::pair<RunRow*, std::size_t>> newest;
  for (CollectionStatus& status : statuses) {
    if (!status.configured) continue;
    model.any_configured = true;
    // Each row is paired with its position in this list, which breaks ties in the sort below. The
    // pointers stay valid because no status gains or loses rows afterwards.
    for (RunRow& row : status.runs) newest.emplace_back(&row, newest.size());
  }
  const auto shown = std::min(newest.size(), home_page_runs);
  // Only the first shown entries are ordered: by run_row_before, and, for rows neither before the
  // other, by position. With three configured collections of ten rows each, 30 entries are ranked
  // and the first 20 are kept.
  std::ranges::partial_sort(newest, newest.begin() + static_cast<std::ptrdiff_t>(shown),
                            [](const auto& a, const auto& b) {
                              if (run_row_before(*a.first, *b.first)) return true;
                              return !run_row_before(*b.first, *a.first) && a.second < b.second;
                            });
  model.recent_runs.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) model.recent_runs.push_back(std::move(*newest[i].first));
  model.collections.reserve(statuses.size());
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    model.collections.push_back(build_collection_summary(statuses[i], labels[i]));
  }

  model.newer_rustic = untested_rustic(configuration.rustic.binary.version, tested_rustic_version());
  const auto unconfigured = unconfigured_state(configuration);
  // No unconfigured state gives 2, Unconfigured::Gone gives 1, and any other state gives 0.
  model.setup_state = !unconfigured ? 2 : *unconfigured == Unconfigured::Gone ? 1 : 0;
  model.held_for = held_for(platform);
  if (configuration.services->store) model.state_notice = read_state_notice(*configuration.services->store);
  model.now = configuration.services->now();
  model.changes_at = changes.at();
  return model;
}

std::optional<CollectionPageModel> load_collection_page_model(const Configuration& configuration,
                                                              const ListingsInProgress& listings,
                                                              std::string_view collection,
                                                              std::optional<std::int64_t> selected,
                                                              std::optional<LogHint> log_hint, bool local_client) {
  const std::optional<Collection> found = find_collection(configuration, collection);
  // No model when the collection is not configured or there is no store to read runs from.
  if (!found || !configuration.services->store) return std::nullopt;
  const StateStore& store = *configuration.services->store;
  const StatusStoreReads reads = read_status_store(configuration, std::string(collection));
  CollectionHealth health =
      evaluate_collection_health(configuration, *found, reads.ledger, configuration.services->now());
  CollectionStatus status = collect_collection_statuses(configuration, listings, &*found, std::move(health),
                                                        collection_page_runs, StatusDetail::Page, reads);

  CollectionPageModel model;
  model.runs_not_shown = status.runs_left_out;
  // A run older than the rows read is still shown when it is asked for by its id.
  const auto has_row = [&](std::int64_t id) {
    return std::ranges::any_of(status.runs, [&](const RunRow& row) { return row.id == id; });
  };
  // This applies only when some runs were left out, a run is selected, and that run is not among
  // the rows read. Its record becomes a row, the rows are re-sorted, and the left-out count drops
  // by one. A record that cannot be read changes nothing.
  if (selected && model.runs_not_shown > 0 && !has_row(*selected)) {
    if (auto record = read_run_record(store, status.health.primary.name, *selected)) {
      const std::vector<RunRecord> older{std::move(*record)};
      auto rows = build_run_rows(store, status.health.primary.name, found->label, older, {});
      status.runs.insert(status.runs.end(), rows.begin(), rows.end());
      sort_run_rows(status.runs);
      --model.runs_not_shown;
    }
  }

  const RunRow* chosen = nullptr;
  for (const RunRow& row : status.runs) {
    // With a selection, the row with that id is chosen; without one, the first row in sorted order
    // that is not queued. A selected id that matches no row leaves nothing chosen and no run
    // detail.
    if (selected ? row.id == *selected : !row.queued) {
      chosen = &row;
      break;
    }
  }
  // The folder buttons need both a browser on this computer and a desktop on the server's
  // platform.
  model.local_client = local_client && platform_of(configuration).has_desktop();
  if (chosen != nullptr) model.run = run_detail(store, *chosen, log_hint);
  // The rows are copied, because status is still read below for the summary and the sources.
  model.rows = status.runs;
  for (RunRow& row : model.rows) row.selected = chosen != nullptr && row.id == chosen->id;
  model.summary = build_collection_summary(status, found->label);
  model.sources = collection_page_rows(status);
  model.profile_path = status.profile_path;
  model.exposed_passwords = exposed_passwords_of(configuration, status.health);
  model.can_notify = status.notify_configured;
  model.primary_presence = status.primary_presence;
  model.nothing_to_restore = restore_hint(model.summary.repositories);
  model.now = configuration.services->now();
  model.changes_at = status.health.changes_at;
  return model;
}

}  // namespace quarrytide
