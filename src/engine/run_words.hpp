// The words that every view of a run shares: a status, what a running step is doing, a run of
// some process that holds what a step waits for, and the kind of change between two snapshots.
// Catalog texts in the current language; pure and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runs/events.hpp"
#include "runs/run_vocabulary.hpp"

namespace quarrytide {

// "queued", "running", "succeeded with warnings" …
std::string describe_run_status(RunStatus status);

// A snapshot or path as it stands; "from nas", "waiting for the check of offsite to end",
// "waiting for the disk of / to be free", "listing usb". A wait names the runs in the way by
// their kind and collection, and a hold nobody else has by what it stands for; never a lock's
// name or a process id.
std::string describe_run_activity(const RunActivity& activity);

// "the check of offsite": the holding run by its kind and collection; "another run of home"
// when its kind is not known.
std::string format_lock_holder(const LockHolder& holder);

// What a hold's label ("disk:/", "repo:home", "cpu", "upload", "download") stands for, as a tag
// shows it: "disk of /", "repository home", "processor". Any other label as it is.
std::string hold_label_text(std::string_view label);

// How one path differs between two snapshots, in this order.
enum class ChangeKind : std::uint8_t { Identical, Added, Removed, Changed, Metadata, Type };

std::string describe_change(ChangeKind kind);

}  // namespace quarrytide
