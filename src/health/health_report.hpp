// The health of every collection at once: the report that pages, the metrics and the tray read,
// the status document's model with the installation's level, and the dismissal of a failure.
// Each report reads the ledger once and the clock once, so its entries agree with each other.
// Any thread may call these; the configuration is only read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/semver.hpp"
#include "health/collection_health.hpp"
#include "state/state_notice.hpp"

namespace quarrytide {

// Why no collection is configured: nothing ever ran here, or collections ran before and their
// profiles are gone.
enum class Unconfigured : std::uint8_t { New, Gone };

struct StatusDocument {
  Timestamp time;
  HealthLevel level = HealthLevel::Success;
  std::optional<SemanticVersion> untested;   // the rustic found, when newer than the tested one
  std::optional<Unconfigured> unconfigured;  // none when a collection exists
  // A damaged state file set aside and not yet dismissed. It leaves the level as it is: what
  // could be read was carried over, and the collections' issues say what the lost runs change.
  std::optional<StateNotice> state_notice;
  std::vector<CollectionHealth> collections;
};

// Every listed collection against one ledger read and one clock reading, then one entry per
// profile that could not be read and one per profile folder that could not be listed (one
// `unreadable` issue, a primary of status `unknown`).
std::vector<CollectionHealth> collection_health_report(const Configuration& configuration);

// The report with the installation's level, the untested rustic, the unconfigured state and the
// state file's notice; its time is read last.
StatusDocument evaluate_all_collections(const Configuration& configuration);

// `found` when its major version, or its minor version under the same major, is above the
// tested one's; patch levels and pre-releases are not compared.
std::optional<SemanticVersion> untested_rustic(const SemanticVersion& found,
                                               const std::optional<SemanticVersion>& tested);

// None as soon as one profile forms a collection; else `Gone` when the ledger holds step records,
// else `New`.
std::optional<Unconfigured> unconfigured_state(const Configuration& configuration);

// `unconfigured-new` or `unconfigured-gone` in the current language.
std::string write_unconfigured_text(Unconfigured reason);

// Dismisses the collection's `failed`, `copy-failed` or `warned` issue of that step: true when
// dismissed, false when there is no such collection or issue; the store's error unchanged.
[[nodiscard]] std::expected<bool, StateError> dismiss_collection_issue(const Configuration& configuration,
                                                                       std::string_view collection,
                                                                       const StepKey& step);

}  // namespace quarrytide
