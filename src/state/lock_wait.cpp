/*
 * Runs the kernel waits behind `LockWait` and the pass loop of `wait_for_locks`. Each `LockWait`
 * owns one thread that blocks on one lock file and shares a `waiting` flag with its owner. A
 * process-wide counter tracks how many of these threads are still running. Each pass of
 * `wait_for_locks` notes the signal's change count, asks who goes first, tries its locks, keeps at
 * most one active waiter per busy name and sleeps on the signal for up to a second.
 */
#include "state/lock_wait.hpp"

#include <chrono>
#include <map>
#include <string>
#include <system_error>

#include "base/process_signal.hpp"
#include "base/try.hpp"
#include "state/lock_files.hpp"

namespace quarrytide {
namespace {

std::atomic<std::size_t> running_waits{0};

}  // namespace

std::expected<LockWait, StateError> LockWait::start(const std::filesystem::path& base, std::string_view name,
                                                    sys::LockMode mode, std::stop_token stop) {
  auto file = open_resource_lock_file(base, name);
  if (!file) return std::unexpected(StateError::Io{lock_file_path(base, name).string(), file.error()});
  LockWait wait;
  // Counted before the thread starts. The count is taken back either by the thread as its last
  // step or by the catch below when starting throws.
  running_waits.fetch_add(1);
  try {
    // The flag is captured as a shared pointer, so the thread can still clear it after the
    // `LockWait` has been moved.
    wait.thread_ = std::jthread([file = std::move(*file), mode, stop = std::move(stop),
                                 waiting = wait.waiting_](std::stop_token own) mutable {
      // Either token ends the wait: the owner's drop or the caller's stop.
      std::stop_source either;
      std::stop_callback on_own(own, [&] { either.request_stop(); });
      std::stop_callback on_stop(stop, [&] { either.request_stop(); });
      auto attempt = file.lock_until_stopped(mode, either.get_token());
      // The waiter only learns that the lock came free: it releases the lock and deletes the file
      // at once instead of keeping it.
      if (attempt && *attempt == sys::LockAttempt::Taken) file.close_removing();
      // Cleared before the bump, so a pass woken by that bump already sees `waiting()` as false
      // and starts a new waiter.
      waiting->store(false, std::memory_order_release);
      if (attempt && *attempt == sys::LockAttempt::Taken) ProcessSignal::instance().bump();
      running_waits.fetch_sub(1);
    });
  } catch (const std::system_error& error) {
    running_waits.fetch_sub(1);
    return std::unexpected(StateError::Io{lock_file_path(base, name).string(), error.code()});
  }
  return wait;
}

void LockWait::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace quarrytide

namespace quarrytide {

std::size_t LockWait::running_count() { return running_waits.load(); }

namespace {

// How long a pass sleeps at most before it looks again.
constexpr auto pass_wait = std::chrono::seconds(1);

}  // namespace

std::expected<HeldLocks, StateError> wait_for_locks(const BusyLockWait& wait) {
  ProcessSignal& signal = wait.signal != nullptr ? *wait.signal : ProcessSignal::instance();
  std::unique_ptr<sys::FileWatch> watcher;
  // At most one waiter per lock; declared after the watcher, so they end first.
  std::map<std::string, LockWait> waiters;
  for (;;) {
    // Read before anything is tried, so a change that lands during this pass makes the sleep at
    // the bottom return at once.
    const std::uint64_t seen = signal.changes();
    std::optional<WaitBehind> behind;
    if (wait.goes_first) behind = QT_TRY(wait.goes_first());
    if (!behind) {
      HeldLocks held;
      auto outcome = try_lock_resources(wait.folder, wait.requests, held);
      if (!outcome) return std::unexpected(StateError::Io{(wait.folder / "locks").string(), outcome.error()});
      if (std::holds_alternative<AllTaken>(*outcome)) return held;
      behind = WaitBehind{std::get<LockBusy>(*outcome), WatchBusy::Yes};
      // `held` goes here: nobody waits while holding anything.
    }
    // Made on the first pass that must wait. While it is still missing, each later pass tries
    // again.
    if (!watcher && !wait.state_file.empty()) watcher = watch_state_file(wait.state_file);
    if (behind->watch == WatchBusy::Yes) {
      const LockBusy& busy = behind->busy;
      auto found = waiters.find(busy.name);
      // A waiter that has ended, because its lock came free once or its wait failed, is replaced;
      // assigning over it drops the old one, which joins its thread. With `WatchBusy::No` no
      // waiter starts, and only the signal and the one-second bound wake the pass.
      if (found == waiters.end() || !found->second.waiting()) {
        auto started = QT_TRY(LockWait::start(wait.folder, busy.name, busy.mode, wait.stop));
        waiters.insert_or_assign(busy.name, std::move(started));
      }
    }
    // Shown once its waiter runs, so that whoever sees the wait may count on its wake.
    if (wait.show) wait.show(behind->busy);
    if (auto reason = wait.stop_asked ? wait.stop_asked() : std::nullopt) {
      return std::unexpected(StateError::Stopped{*reason});
    }
    if (wait.stop.stop_requested()) {
      return std::unexpected(StateError::Stopped{StopReason::Interrupted});
    }
    signal.wait_for_change(seen, std::chrono::steady_clock::now() + pass_wait, wait.stop);
  }
}

}  // namespace quarrytide
