// `LockWait`: one thread that waits in the kernel for the lock of one lock file and lets it go at
// once, then bumps the process signal, so that whoever waits for that lock through the signal
// looks again as soon as it is free instead of at its next look. The wait belongs to its owner:
// dropping it, or raising the stop token it was started with, ends the wait at once and the
// drop joins the thread, so no waiter outlives the wait that asked for it. Owned and called by
// one thread.
//
// `wait_for_locks` is the one loop around it: every wait for busy locks (a queued run's claim,
// a step's holds, a join) tries its locks, shows what it waits for, and sleeps on the process
// signal with a waiter watching the busy lock, until it holds them all or is stopped. Each
// caller brings its own "who goes first" and "what to show". It runs on the calling thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "state/lock_files.hpp"
#include "state/state_error.hpp"
#include "sys/file_lock.hpp"

namespace quarrytide {

class ProcessSignal;

class LockWait {
 public:
  // Opens the lock file of `name` under `base` and starts the thread, which waits in `mode` until
  // the lock is free, `stop` is raised or the wait is dropped. `Io` with the lock file's path
  // when the file cannot be opened or the thread cannot start.
  [[nodiscard]] static std::expected<LockWait, StateError> start(const std::filesystem::path& base,
                                                                 std::string_view name, sys::LockMode mode,
                                                                 std::stop_token stop = {});

  LockWait(LockWait&&) noexcept = default;
  LockWait& operator=(LockWait&&) noexcept = default;
  // Stops the wait and joins the thread.
  ~LockWait() = default;

  // Whether the thread still waits: false once the lock was found free, the wait failed or it
  // was stopped.
  [[nodiscard]] bool waiting() const { return waiting_->load(std::memory_order_acquire); }

  // Ends the wait at once and joins the thread.
  void stop();

  // How many waiter threads of the process are running now.
  [[nodiscard]] static std::size_t running_count();

 private:
  LockWait() : waiting_(std::make_shared<std::atomic<bool>>(true)) {}

  std::shared_ptr<std::atomic<bool>> waiting_;
  std::jthread thread_;
};

// Whether a wait behind another also watches the busy lock in the kernel: yes for a lock its
// holder keeps while it works; no for a lock that a waiter going first is about to take, whose
// watching would wake the wait again and again.
enum class WatchBusy : std::uint8_t { No, Yes };

// Another who goes first: the lock this pass waits behind without trying its own.
struct WaitBehind {
  LockBusy busy;
  WatchBusy watch = WatchBusy::Yes;
};

// One wait for busy locks and what its caller brings to it.
struct BusyLockWait {
  std::filesystem::path folder;  // the state folder, whose `locks` folder holds the lock files
  std::vector<LockRequest> requests;
  // Watched for changes while waiting; nothing is watched when empty.
  std::filesystem::path state_file;
  // Asked first on every pass: another who goes first, or none (then the requests are tried).
  // What a pass shows should be read here, once a pass.
  std::function<std::expected<std::optional<WaitBehind>, StateError>()> goes_first;
  // Shows the lock the pass waits for; called on every pass that does not take the locks.
  std::function<void(const LockBusy&)> show;
  // A stop of the caller's own, looked at before `stop`.
  std::function<std::optional<StopReason>()> stop_asked;
  std::stop_token stop;  // the process's stop (the services' token)
  ProcessSignal* signal = nullptr;  // the process's when none
};

// Takes every request at once, waiting as long as one is busy or another goes first; a pass
// looks again when the process signal changes (a freed lock, a changed state file) or after
// about a second. A stop is looked at only while waiting: free locks are taken even when
// stopped. Errors: what `goes_first` returns; `Stopped` (the caller's reason, else
// interrupted); `Io` with the `locks` folder when a lock cannot be tried, or with a lock file's
// path when its waiter cannot start. Nothing is held while waiting, and every waiter the wait
// started ends with it.
[[nodiscard]] std::expected<HeldLocks, StateError> wait_for_locks(const BusyLockWait& wait);

}  // namespace quarrytide
