/*
 * Builds the status document that covers every collection. One ledger and one current time are
 * read, each collection is evaluated against them, and placeholder failure entries are appended
 * for each profile and each profile folder that could not be read. The document's level is then
 * raised by an untested rustic version and by the absence of any collection. Dismissing an issue
 * re-evaluates the collection first, so only an issue shown now can be dismissed.
 */
#include "health/health_report.hpp"

#include <algorithm>
#include <array>

#include "base/i18n.hpp"
#include "base/utf8_text.hpp"
#include "profiles/profile_folders.hpp"
#include "rustic/bin.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {

namespace {

// Without a state store the ledger is empty, so evaluation sees no history instead of failing.
Ledger configuration_ledger(const Configuration& configuration) {
  return configuration.services->store ? load_ledger(*configuration.services->store) : Ledger{};
}

CollectionHealth unreadable_entry(const std::string& name, const std::string& error) {
  CollectionHealth entry;
  entry.title = name;
  entry.level = HealthLevel::Failure;
  entry.issues.push_back({issue::Unreadable{error}});
  entry.primary.name = name;
  entry.primary.status = {repo_status::Unknown{}};
  return entry;
}

}  // namespace

// The ledger and the time are read once, so every collection is judged against the same data at
// the same instant. Entries come in order: collections, then unreadable profiles, then unreadable
// folders.
std::vector<CollectionHealth> collection_health_report(const Configuration& configuration) {
  const Ledger ledger = configuration_ledger(configuration);
  const Timestamp now = configuration.services->now();
  const std::vector<Collection> collections = list_collections(configuration);
  std::vector<CollectionHealth> report;
  report.reserve(collections.size() + configuration.problems.size() + configuration.unreadable_folders.size());
  for (const Collection& collection : collections) {
    report.push_back(evaluate_collection_health(configuration, collection, ledger, now));
  }
  for (const ProfileProblem& problem : configuration.problems) report.push_back(unreadable_entry(problem.name, problem.error));
  for (const UnreadableFolder& folder : configuration.unreadable_folders) {
    report.push_back(unreadable_entry(valid_utf8(folder.folder.string()), display_unreadable_folder(folder)));
  }
  return report;
}

// Only a newer major or minor counts, and patch releases are ignored. Against a tested 0.9.x, a
// found 0.10.0 is returned, while 0.9.7 or any older version gives none. Without a tested version
// there is never a warning.
std::optional<SemanticVersion> untested_rustic(const SemanticVersion& found,
                                               const std::optional<SemanticVersion>& tested) {
  if (!tested) return std::nullopt;
  if (found.major > tested->major || (found.major == tested->major && found.minor > tested->minor)) return found;
  return std::nullopt;
}

StatusDocument evaluate_all_collections(const Configuration& configuration) {
  StatusDocument document;
  document.collections = collection_health_report(configuration);
  document.untested = untested_rustic(configuration.rustic.binary.version, tested_rustic_version());
  document.unconfigured = unconfigured_state(configuration);
  if (configuration.services->store) document.state_notice = read_state_notice(*configuration.services->store);
  for (const CollectionHealth& entry : document.collections) document.level = std::max(document.level, entry.level);
  if (document.untested) document.level = std::max(document.level, HealthLevel::Warning);
  // No collection at all is a warning when the ledger has no history, and a failure when it has
  // some.
  if (document.unconfigured) {
    const HealthLevel floor = *document.unconfigured == Unconfigured::New ? HealthLevel::Warning : HealthLevel::Failure;
    document.level = std::max(document.level, floor);
  }
  document.time = configuration.services->now();
  return document;
}

// Loads the ledger a second time. `Gone` means steps were once recorded but no profile is a
// collection any more.
std::optional<Unconfigured> unconfigured_state(const Configuration& configuration) {
  const bool configured = std::ranges::any_of(configuration.profiles,
                                              [](const auto& entry) { return entry.second.is_collection(); });
  if (configured) return std::nullopt;
  return configuration_ledger(configuration).last_steps.empty() ? Unconfigured::New : Unconfigured::Gone;
}

std::string write_unconfigured_text(Unconfigured reason) {
  return message_text(reason == Unconfigured::New ? "unconfigured-new" : "unconfigured-gone");
}

// Returns false without changing anything when the collection or store is absent, or when no issue
// of the current health carries this step. A failure to write the store comes back as the error.
std::expected<bool, StateError> dismiss_collection_issue(const Configuration& configuration,
                                                         std::string_view name, const StepKey& step) {
  const auto collection = find_collection(configuration, name);
  if (!collection || !configuration.services->store) return false;
  const CollectionHealth health = evaluate_collection_health(
      configuration, *collection, configuration_ledger(configuration), configuration.services->now());
  const bool found = std::ranges::any_of(health.issues, [&](const Issue& issue) {
    const StepKey* key = issue_step_key(issue);
    return key && *key == step;
  });
  if (!found) return false;
  const std::array<LedgerChange, 1> change{IssueDismissed{step}};
  auto applied = apply_ledger_change(*configuration.services->store, change);
  if (!applied) return std::unexpected(std::move(applied).error());
  return true;
}

}  // namespace quarrytide
