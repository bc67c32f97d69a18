// The collections overview, the web UI's home page: every collection with its repositories and
// their health and last times, the buttons that act on every collection, and the most recent
// runs; or, when nothing is configured, the set-up card alone. This renders the page's content
// from its model; the model is loaded by the server (with the configuration, the ledger and the
// platform's state) and the runs table comes rendered from the runs table's own template.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/semver.hpp"
#include "engine/step_rows.hpp"
#include "health/collection_health.hpp"
#include "health/health_report.hpp"
#include "server/waiting_reason.hpp"
#include "ui/template.hpp"

namespace quarrytide {

// One repository of a collection on the overview: the primary, then the copy targets.
struct OverviewRepository {
  RepoStatus status;
  std::string name;      // the profile name
  std::string location;  // the repository's location text
  bool remote = false;
  bool listed = false;      // a stored listing exists: the tag links to the repository page
  std::string level_class;  // the class word of its status dot
  ScheduleLabel backup_schedule;  // for a copy target its copy schedule
  ScheduleLabel check_schedule;
  ScheduleLabel prune_schedule;
  LastTime last_backup = last_time::Never{};
  LastTime last_check = last_time::Never{};
  LastTime last_prune = last_time::Never{};
};

// One collection of the configuration, or one profile that could not be read.
struct OverviewCollection {
  std::string collection;        // the name as the collection route takes it
  std::string collection_label;  // the name as shown
  std::vector<OverviewRepository> repositories;  // empty when not `configured`
  std::vector<Issue> issues;
  bool listing_wanted = false;  // the primary has no stored listing yet
  bool configured = false;      // a collection of the loaded configuration
  HealthLevel level = HealthLevel::Success;
};

struct OverviewModel {
  std::vector<OverviewCollection> collections;
  bool any_configured = false;
  bool can_create = false;                         // rustic's configuration folder is known
  std::optional<std::string> runs_table;           // the runs table's markup; none without runs
  std::optional<std::string> profiles_dir;         // present exactly when `collections` is empty
  bool setup_available = false;                    // the set-up form can save profiles there
  std::optional<SemanticVersion> untested_rustic;  // a found rustic newer than the tested one
  std::optional<Unconfigured> unconfigured;
  std::optional<WaitingReason> waiting;
  Timestamp now;  // the time the model was loaded, for the ages of issues and last times
};

// Appends the content to `out`; fails only when "base" of `values` is unusable.
[[nodiscard]] std::expected<void, TemplateError> render_collections_overview(const OverviewModel& model,
                                                                             const RenderValues& values,
                                                                             std::string& out);

// The content for the base path; a failed render is the paragraph with the failure's text.
std::string render_overview_in_layout(const OverviewModel& model, std::string_view base);

}  // namespace quarrytide
