// The copy steps: bringing a copy target up to date with the collection's primary (copying the
// snapshots it lacks by path set and time, creating a target that never existed, recording its
// lag and the watermarks that the primary's forget later reads), and the re-creating copy that
// brings a lost repository back from another repository of the collection. Each runs on its
// step's thread and reports through the step's context.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_context.hpp"
#include "profiles/collection.hpp"
#include "rustic/snapshot.hpp"

namespace quarrytide {

struct Configuration;

// Whether the ledger shows that the target existed: a copy to it succeeded once, its lag was
// computed from a listing, or its newest snapshot time is known. An unreadable ledger: false.
bool target_known_before(const Configuration& configuration, std::string_view collection, std::string_view target);

// The copy step of one target, to its end: `in-sync`, `copied`, `would-copy`, `primary-unavailable`
// or the step's error.
void plan_copy_step(const Configuration& configuration, const RunContext& context, const Repository& target);

// Copies the snapshots (none: nothing, only creating the destination) from `source` into
// `destination` with "--init", then proves the copy by the destination's listing. Returns the
// destination's listed copies, in the order asked, or the error's text with its causes.
[[nodiscard]] std::expected<std::vector<Snapshot>, std::string> run_copy_step(const Configuration& configuration,
                                                                              const RunContext& context,
                                                                              const Repository& destination,
                                                                              const Repository& source,
                                                                              const std::vector<Snapshot>& snapshots);

// Re-creates a copy target that cannot be listed: from `from` with all of its snapshots, or
// empty from the primary. Pushes one result.
void run_listing_then_copy(const Configuration& configuration, const RunContext& context, const Repository& target,
                           const std::optional<Repository>& from);

}  // namespace quarrytide
