/*
 * Works out how far a copy target lags its collection's primary. `plan_copy_sources` gives each
 * path set of the target a watermark: its newest time there, moved on past the primary snapshots
 * that the target's own forget dropped. `lacking_snapshots` compares each primary snapshot with
 * the watermark of its path set. `match_listed_snapshots` turns the same inputs into a lag entry
 * and the target's newest time, written with the step's end. `copy_key` ties a primary snapshot to
 * its copies through `original`.
 */
#include "engine/copy_watermarks.hpp"

#include <algorithm>
#include <set>

#include "engine/snapshot_groups.hpp"
#include "engine/step_outcome.hpp"
#include "profiles/configuration.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {

std::string snapshot_path_key(const Snapshot& snapshot) { return join_sorted_unique(snapshot.paths); }

std::string copy_key(const Snapshot& snapshot) {
  return snapshot.original ? snapshot.original->text : snapshot.id.text;
}

namespace {

// The copy keys of the copies that the target's own forget removed.
std::set<std::string> dropped_copy_keys(const Configuration& configuration, std::string_view collection,
                                        std::string_view target) {
  // Without a state store, or with no `dropped` entry for the pair, the set is empty. Only the
  // keys of the entry's (key, time) pairs are kept.
  std::set<std::string> keys;
  if (!configuration.services->store) return keys;
  const Ledger ledger = load_ledger(*configuration.services->store);
  auto found = ledger.dropped.find(CopyPair{std::string(collection), std::string(target)});
  if (found == ledger.dropped.end()) return keys;
  for (const auto& [key, time] : found->second) keys.insert(key);
  return keys;
}

}  // namespace

CopyWatermarks plan_copy_sources(const Configuration& configuration, std::string_view collection,
                                 std::string_view target, const std::vector<Snapshot>& primary,
                                 const std::vector<Snapshot>& target_listing) {
  const std::set<std::string> dropped = dropped_copy_keys(configuration, collection, target);

  // The newest target snapshot of each path set; of equal times the first in listing order.
  std::map<std::string, Timestamp> newest;
  for (const Snapshot& snapshot : target_listing) {
    auto [slot, inserted] = newest.try_emplace(snapshot_path_key(snapshot), snapshot.time);
    // For example, target snapshots of one path set at 09:00 and 10:00, in either order, give
    // 10:00.
    if (!inserted && snapshot.time > slot->second) slot->second = snapshot.time;
  }

  CopyWatermarks watermarks;
  for (const auto& [key, target_time] : newest) {
    Timestamp watermark = target_time;
    // With nothing dropped, the watermark is simply the target's newest time for that path set.
    if (!dropped.empty()) {
      std::vector<const Snapshot*> later;
      for (const Snapshot& snapshot : primary) {
        if (snapshot.time > target_time && snapshot_path_key(snapshot) == key) later.push_back(&snapshot);
      }
      // The walk runs from the oldest later primary snapshot and stops at the first one not
      // dropped. For a target newest at 10:00 and primary snapshots at 11:00 (dropped), 12:00
      // (kept) and 13:00 (dropped), the watermark becomes 11:00, so 12:00 and 13:00 still count as
      // lacking.
      std::ranges::stable_sort(later, {}, [](const Snapshot* snapshot) { return snapshot->time; });
      for (const Snapshot* snapshot : later) {
        if (!dropped.contains(copy_key(*snapshot))) break;
        watermark = snapshot->time;
      }
    }
    watermarks.emplace(key, watermark);
  }
  return watermarks;
}

std::vector<const Snapshot*> lacking_snapshots(const std::vector<Snapshot>& primary, const CopyWatermarks& watermarks) {
  std::vector<const Snapshot*> lacking;
  for (const Snapshot& snapshot : primary) {
    auto found = watermarks.find(snapshot_path_key(snapshot));
    // A path set missing from the target has no watermark, so every primary snapshot of it is
    // lacking.
    if (found == watermarks.end() || snapshot.time > found->second) lacking.push_back(&snapshot);
  }
  return lacking;
}

void match_listed_snapshots(const Configuration& configuration, const RunContext& context, std::string_view target,
                            const std::vector<Snapshot>& primary, const std::optional<CopyWatermarks>& watermarks) {
  if (!configuration.services->store) return;
  const StateStore& store = *configuration.services->store;
  const std::string& collection = context.collection().name();

  std::optional<Timestamp> behind_since;
  if (watermarks) {
    // With watermarks, the target is behind since its oldest lacking snapshot. When none is
    // lacking, `behind_since` stays empty.
    for (const Snapshot* snapshot : lacking_snapshots(primary, *watermarks)) {
      if (!behind_since || snapshot->time < *behind_since) behind_since = snapshot->time;
    }
  } else {
    // Without watermarks, the time taken is the newest primary snapshot's. An empty primary leaves
    // it empty.
    for (const Snapshot& snapshot : primary) {
      if (!behind_since || snapshot.time > *behind_since) behind_since = snapshot.time;
    }
  }
  // The lag and the target's newest snapshot, in one write with the step's end.
  std::vector<LedgerChange> changes{LagMeasured{.collection = collection,
                                                .target = std::string(target),
                                                .unlisted = !watermarks,
                                                .behind_since = behind_since,
                                                .checked_at = store.clock->clock_now()}};
  if (watermarks && !watermarks->empty()) {
    // The newest of all watermarks becomes the target's newest snapshot time. With no watermarks,
    // no such change is made.
    Timestamp latest = watermarks->begin()->second;
    for (const auto& [key, time] : *watermarks) latest = std::max(latest, time);
    changes.push_back(NewestSnapshot{.repository = std::string(target), .at = latest});
  }
  save_at_step_end(configuration, context, std::move(changes));
}

}  // namespace quarrytide
