// Small things that every repository step needs: the time from the configuration's clock, the
// stop test (the step or run marked, or the process interrupted), and one ledger change sent
// alone. Safe from any step thread.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "engine/run_context.hpp"
#include "rustic/snapshot.hpp"
#include "state/ledger.hpp"

namespace quarrytide {

struct Configuration;

// The step or its run was asked to stop, or the process is being interrupted.
bool step_stopping(const RunContext& context);

// Ends the current step with `failed`: the error's text, stopped when the step is stopping.
void push_step_failure(const RunContext& context, std::string_view error);

// A snapshot as users see it: the first 8 characters of its id.
std::string short_snapshot_id(const SnapshotId& id);

// Sends one change to the ledger; a failure is logged under `name`. Nothing without a store.
void send_ledger_change(const Configuration& configuration, std::string_view name, LedgerChange change);

// Records whether the repository is missing, as its folder shows now; true when it seems created.
bool mark_missing(const Configuration& configuration, const Repository& repository);

}  // namespace quarrytide
