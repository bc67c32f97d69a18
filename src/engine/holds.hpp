// The holds of a step: the named cross-process locks that a step takes before a rustic call, so
// that steps of this and of other processes never use one repository, one spinning disk, one
// network direction or the processor's heavy work at the same time. `acquire_holds` takes every
// hold of a call at once or none (and then waits, showing what it waits for and who holds it),
// and a scheduled run first waits for mains power and an unmetered network when the settings ask
// for it. Every step calls it on its own thread; the returned guard releases the locks when the
// piece of work that asked for them ends. The lock files stay in the state folder's `locks`
// folder; only the locks come and go.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/process_signal.hpp"
#include "engine/live_run.hpp"
#include "engine/run_context.hpp"
#include "profiles/collection.hpp"
#include "runs/events.hpp"
#include "runs/run_vocabulary.hpp"
#include "state/lock_files.hpp"
#include "state/run_record.hpp"
#include "state/state_error.hpp"
#include "state/state_store.hpp"
#include "sys/volumes.hpp"

namespace quarrytide {

struct Configuration;

// How one call uses one repository. The values index the transfer tables below.
enum class RepoUse : std::uint8_t {
  Read = 0,           // shared; "download"
  Write = 1,          // shared; "upload"
  Exclusive = 2,      // exclusive; no transfer
  ExclusiveBoth = 3,  // exclusive; "upload" and "download"
};

// Whether a call also holds "cpu" (the backup itself and the prune).
enum class CpuHold : std::uint8_t { No, Yes };

// One named lock of a call's hold list. Two holds with one key are one lock in every process of
// the same state folder; the label is written into the lock file while held and shown in the
// step's `Holds`.
struct Hold {
  std::string key;  // "repo:<id>", "repo:<location>", "disk:<volume key>", "upload", "download", "cpu"
  sys::LockMode mode = sys::LockMode::Exclusive;
  std::string label;  // "repo:<profile>", "disk:<mount folder>", or the key itself
  friend bool operator==(const Hold&, const Hold&) = default;
};

// One repository of a call and how the call uses it.
struct RepoHold {
  Repository repository;
  RepoUse use = RepoUse::Read;
};

// What a successful `acquire_holds` hands back. Dropping it first sets the step's `Holds` to
// nothing used and nothing awaited, then closes every lock file, which releases the locks. It
// must not outlive the run context it was taken for. Move-only.
class HoldsGuard {
 public:
  HoldsGuard(HoldsGuard&& other) noexcept;
  HoldsGuard& operator=(HoldsGuard&& other) noexcept;
  HoldsGuard(const HoldsGuard&) = delete;
  HoldsGuard& operator=(const HoldsGuard&) = delete;
  ~HoldsGuard();

  // The holds taken, in the order taken (sorted by key).
  const std::vector<Hold>& holds() const { return holds_; }

 private:
  friend class HoldsGuardAccess;
  HoldsGuard(std::optional<std::size_t> step, std::vector<Hold> holds, HeldLocks locks,
             std::shared_ptr<LiveRun> live_run);
  void release();

  std::optional<std::size_t> step_;
  std::vector<Hold> holds_;
  HeldLocks locks_;
  std::shared_ptr<LiveRun> live_run_;
};

// Takes every hold of the call, waiting as long as one is busy. Before any lock, a step of a
// scheduled run waits for mains power (`QUARRYTIDE_SKIP_ON_BATTERY`) and, when the call holds a
// transfer, for an unmetered network (`QUARRYTIDE_SKIP_ON_METERED`); a stop or the process's
// interruption during that wait ends the call before any lock is tried. A stop is looked at only
// while waiting: free locks are taken even for a stopped step. While a lock is busy the
// step shows `waiting_for` the busy hold's label and its holders, and gives way to older waiting
// runs (maintenance runs give way to every other kind). Errors: `Stopped` (cancelled for a stop of
// the step or run, interrupted for the process) within about a second of the stop, or `Io` with
// the lock file's path (or the `locks` folder's) when a lock file cannot be opened or locked.
// The whole seconds spent waiting are added to the step's `waited`.
[[nodiscard]] std::expected<HoldsGuard, StateError> acquire_holds(const Configuration& configuration,
                                                                  const RunContext& context, CpuHold cpu,
                                                                  std::span<const RepoHold> repositories);

// The repository's id for its hold: the one stored under its location key, else the one read
// from `rustic cat config` (then stored), else the location key itself (nothing stored, so a
// later call asks again). Never fails.
std::string repository_hold_id(const Configuration& configuration, const RunContext& context,
                               const Repository& repository);

// The disk hold of a local repository path, or none for a disk that does not spin. With no
// known volume, key and label are "disk:" and the path.
[[nodiscard]] std::optional<Hold> disk_hold(const std::filesystem::path& path,
                                            const sys::VolumeSources& sources = {});

// The FNV-1a 64 hash of the mount point's text, in decimal.
std::string volume_key(std::string_view mount_point);

// The highest ancestor of `path` (the path included) on the same volume as the path: the mount
// point for an existing path; the path itself when its volume is unknown.
std::filesystem::path mount_folder(const std::filesystem::path& path, const sys::VolumeSources& sources = {});

// One repository with the id its hold uses.
struct IdentifiedRepo {
  std::string id;
  Repository repository;
  RepoUse use = RepoUse::Read;
};

// The call's hold list: "cpu" when asked, then per repository its holds (by id, and by location
// key when that differs from the id, both in the same mode) and its transfer holds (remote or on
// a network file system) or its disk hold (a local spinning disk); sorted by key in byte order,
// of equal keys the first kept.
std::vector<Hold> build_hold_list(CpuHold cpu, std::span<const IdentifiedRepo> repositories,
                                  const sys::VolumeSources& sources = {});

// Whether a waiting run of kind `mine` and id `my_id` gives way to another waiting run: a
// maintenance run (prune, check) to any other kind and to an older maintenance run; any other
// run only to an older run that is no maintenance run.
bool gives_way(RunKind mine, std::int64_t my_id, RunKind other, std::int64_t other_id);

// Waits until the signal's change counter differs from `seen`, `stop` is raised or `timeout` has
// passed.
void wait_for_signal_change(ProcessSignal& signal, std::uint64_t seen, std::chrono::nanoseconds timeout,
                            std::stop_token stop = {});

}  // namespace quarrytide
