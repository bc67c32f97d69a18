// `LockWait`: one thread that waits in the kernel for the lock of one lock file and lets it go at
// once, then bumps the process signal, so that whoever waits for that lock through the signal
// looks again as soon as it is free instead of at its next look. The wait belongs to its owner:
// dropping it, or raising the stop token it was started with, ends the wait at once and the
// drop joins the thread, so no waiter outlives the wait that asked for it. Owned and called by
// one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string_view>
#include <thread>

#include "state/state_error.hpp"
#include "sys/file_lock.hpp"

namespace quarrytide {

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

}  // namespace quarrytide
