// What the two main pages show, gathered so that the templates only format: the home page (every
// collection, the most recent runs, hints for a fresh installation) and one collection's page
// (its status, its runs and the detail of one selected run), each with when what it was loaded
// from next reads differently with time alone. Both read the configuration they are
// given and the store, the run registry and the platform of its services; neither writes
// anything but the removal of stale run lock files of queued runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/semver.hpp"
#include "ui/cell_values.hpp"
#include "profiles/configuration.hpp"
#include "server/listings_in_progress.hpp"
#include "state/state_notice.hpp"
#include "ui/repository_rows.hpp"
#include "ui/run_log_lines.hpp"
#include "ui/run_table_rows.hpp"
#include "ui/waiting_reason.hpp"

namespace quarrytide {

struct HomePageModel {
  std::vector<CollectionView> collections;  // in the health report's order
  bool any_configured = false;
  bool rustic_folder_known = false;
  std::vector<RunRow> recent_runs;           // of configured collections; queued first; at most 20
  std::optional<std::string> rustic_folder;  // only when there is no collection at all
  std::optional<SemanticVersion> newer_rustic;
  std::uint8_t setup_state = 0;  // 2: a collection exists; 1: the ledger records steps; 0: neither
  std::optional<WaitingReason> held_for;  // why scheduled runs are held back now
  std::optional<StateNotice> state_notice;  // a damaged state file set aside, until dismissed
  Timestamp now;                          // when it was loaded: the ages of issues and times
  std::optional<Timestamp> changes_at;    // the earliest `changes_at` of the collections' health
};

inline constexpr std::size_t home_page_runs = 20;

HomePageModel load_home_page_model(const Configuration& configuration, const ListingsInProgress& listings);

struct ResultLine {
  std::string level;  // "success", "warning" or "failure"
  std::string text;
  friend bool operator==(const ResultLine&, const ResultLine&) = default;
};

struct StepView {
  std::vector<ResultLine> results;
  std::string label;
  std::string duration;
  std::string waited;
  std::optional<Timestamp> live_since;
  std::optional<StepActivity> live;
  std::vector<std::string> in_use;
  std::optional<std::string> waiting_for;
  std::string status_text;
  std::string step_class;  // "muted", "running", "success", "warning" or "failure"
  RunStatus status = RunStatus::Queued;
};

struct RunDetail {
  std::int64_t id = 0;
  std::string collection;
  bool can_stop_live = false;
  std::vector<ResultLine> results;
  std::vector<StepView> steps;
  std::vector<CallRow> calls;
  LogViewPage log;
  bool log_given = false;  // the caller's position was used and no log was read
};

struct CollectionPageModel {
  std::optional<RunDetail> run;
  CollectionView summary;
  std::vector<RunRow> rows;
  bool local_client = false;  // this computer's browser, and a desktop to show folders on
  std::vector<SourceRow> sources;
  std::optional<std::string> profile_path;
  std::vector<std::string> exposed_passwords;  // problem lines of passwords other accounts can read
  bool can_notify = false;  // the collection sets notification addresses
  PrimaryPresence primary_presence = PrimaryPresence::Present;
  bool nothing_to_restore = false;  // repository rows, and none of them has snapshots
  std::uint64_t runs_not_shown = 0;  // stored runs older than the rows read
  Timestamp now;                     // when it was loaded: the ages of issues and times
  std::optional<Timestamp> changes_at;  // the `changes_at` of the collection's health
};

// The collection page reads at most this many of the newest runs, besides the unfinished ones
// and a selected older run.
inline constexpr std::uint64_t collection_page_runs = 1000;

// A run whose log the page already shows, and the position after its lines.
struct LogHint {
  std::int64_t run = 0;
  std::uint64_t position = 0;
};

// None when the collection is not configured. `local_client` offers the folder buttons only when
// the server also has a desktop to show them on.
std::optional<CollectionPageModel> load_collection_page_model(const Configuration& configuration,
                                                              const ListingsInProgress& listings,
                                                              std::string_view collection,
                                                              std::optional<std::int64_t> selected,
                                                              std::optional<LogHint> log_hint, bool local_client);

}  // namespace quarrytide
