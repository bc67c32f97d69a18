#include "state/lock_wait.hpp"

#include <system_error>

#include "base/process_signal.hpp"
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
  running_waits.fetch_add(1);
  try {
    wait.thread_ = std::jthread([file = std::move(*file), mode, stop = std::move(stop),
                                 waiting = wait.waiting_](std::stop_token own) mutable {
      // Either token ends the wait: the owner's drop or the caller's stop.
      std::stop_source either;
      std::stop_callback on_own(own, [&] { either.request_stop(); });
      std::stop_callback on_stop(stop, [&] { either.request_stop(); });
      auto attempt = file.lock_until_stopped(mode, either.get_token());
      if (attempt && *attempt == sys::LockAttempt::Taken) file.close_removing();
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

}  // namespace quarrytide
