// The words that every view of a run shares: a status, what a running step is doing, a run of
// some process that holds what a step waits for, and the kind of change between two snapshots.
// Catalog texts in the current language; pure and safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "runs/events.hpp"
#include "runs/run_vocabulary.hpp"

namespace quarrytide {

// "queued", "running", "succeeded with warnings" …
std::string describe_run_status(RunStatus status);

// A snapshot or path as it stands; "from nas", "waiting for cli 42 (repo:1f), listing usb".
std::string describe_run_activity(const RunActivity& activity);

// "cli 42 (repo:1f, upload, running)": the trigger, the process, the locks and, when known, the
// run's status.
std::string format_lock_holder(const LockHolder& holder);

// How one path differs between two snapshots, in this order.
enum class ChangeKind : std::uint8_t { Identical, Added, Removed, Changed, Metadata, Type };

std::string describe_change(ChangeKind kind);

}  // namespace quarrytide
