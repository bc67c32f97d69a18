#include "sys/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>

#include "sys/last_error.hpp"

namespace quarrytide::sys {
namespace {

std::expected<UniqueFd, std::error_code> open_fd(const std::filesystem::path& path, bool create) {
  // A link planted at the path is refused: the holder would otherwise write its target.
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

int flock_operation(LockMode mode) { return mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH; }

void on_lock_timer(int) {}

// The real-time signal that ends a bounded wait. Its handler is installed once, without
// SA_RESTART, so that a waiting flock returns with EINTR; nothing else uses the signal.
int lock_timer_signal() {
  static const int signal_number = [] {
    const int number = SIGRTMIN + 2;
    struct sigaction action {};
    action.sa_handler = on_lock_timer;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
    return number;
  }();
  return signal_number;
}

timespec timespec_of(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

// A timer that signals the calling thread once `limit` has passed, and again every 10 ms after
// that, so that a signal that came just before the wait began is followed by one that ends it.
class WaitTimer {
 public:
  // Signals the calling thread, or the thread `thread` when given.
  static std::expected<WaitTimer, std::error_code> start(std::chrono::milliseconds limit,
                                                         std::optional<pid_t> thread = std::nullopt) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = lock_timer_signal();
    // glibc 2.36 names no field for SIGEV_THREAD_ID's thread: this is the one timer_create reads.
    event._sigev_un._tid = thread.value_or(::gettid());
    timer_t timer{};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return std::unexpected(last_error());
    itimerspec when{};
    when.it_value = timespec_of(std::max(limit, std::chrono::milliseconds(1)));
    when.it_interval = timespec_of(std::chrono::milliseconds(10));
    if (::timer_settime(timer, 0, &when, nullptr) != 0) {
      const auto error = last_error();
      ::timer_delete(timer);
      return std::unexpected(error);
    }
    return WaitTimer(timer);
  }
  WaitTimer(WaitTimer&& other) noexcept : timer_(other.timer_), armed_(other.armed_) { other.armed_ = false; }
  WaitTimer& operator=(WaitTimer&&) = delete;
  ~WaitTimer() {
    if (armed_) ::timer_delete(timer_);
  }

 private:
  explicit WaitTimer(timer_t timer) : timer_(timer), armed_(true) {}
  timer_t timer_;
  bool armed_;
};

}  // namespace

std::expected<LockFile, std::error_code> LockFile::open(const std::filesystem::path& path) {
  auto fd = open_fd(path, true);
  if (!fd) return std::unexpected(fd.error());
  return LockFile(path, std::move(*fd), true);
}

std::expected<LockFile, std::error_code> LockFile::open_existing(const std::filesystem::path& path) {
  auto fd = open_fd(path, false);
  if (!fd) return std::unexpected(fd.error());
  return LockFile(path, std::move(*fd), false);
}

bool LockFile::still_named() const {
  struct stat open_file {}, named {};
  if (::fstat(fd_.get(), &open_file) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

std::expected<LockAttempt, std::error_code> LockFile::try_lock(LockMode mode) {
  while (true) {
    if (::flock(fd_.get(), flock_operation(mode) | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return LockAttempt::Busy;
      return std::unexpected(last_error());
    }
    if (still_named()) return LockAttempt::Taken;
    // The previous holder deleted the file after we opened it: lock the file the path names now.
    auto fd = open_fd(path_, create_);
    if (!fd) return std::unexpected(fd.error());
    fd_ = std::move(*fd);
  }
}

std::expected<void, std::error_code> LockFile::lock(LockMode mode) {
  while (true) {
    if (::flock(fd_.get(), flock_operation(mode)) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (still_named()) return {};
    auto fd = open_fd(path_, create_);
    if (!fd) return std::unexpected(fd.error());
    fd_ = std::move(*fd);
  }
}

std::expected<LockAttempt, std::error_code> LockFile::lock_within(LockMode mode, std::chrono::milliseconds limit) {
  auto attempt = try_lock(mode);
  if (!attempt || *attempt == LockAttempt::Taken) return attempt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto timer = WaitTimer::start(limit);
  if (!timer) return std::unexpected(timer.error());
  while (true) {
    if (::flock(fd_.get(), flock_operation(mode)) != 0) {
      if (errno != EINTR) return std::unexpected(last_error());
      if (std::chrono::steady_clock::now() >= deadline) return LockAttempt::Busy;
      continue;
    }
    if (still_named()) return LockAttempt::Taken;
    auto fd = open_fd(path_, create_);
    if (!fd) return std::unexpected(fd.error());
    fd_ = std::move(*fd);
  }
}

std::expected<LockAttempt, std::error_code> LockFile::lock_until_stopped(LockMode mode, std::stop_token stop) {
  auto attempt = try_lock(mode);
  if (!attempt || *attempt == LockAttempt::Taken) return attempt;
  lock_timer_signal();
  const pid_t self = ::gettid();
  // Armed by the stop, on the stopping thread: it signals this thread at once and every 10 ms after
  // that, so a stop that came just before the wait began still ends it. Declared before the
  // callback, whose end waits for a callback that runs meanwhile, so it outlives any use of it.
  std::optional<WaitTimer> timer;
  std::stop_callback on_stop(stop, [&] {
    if (auto started = WaitTimer::start(std::chrono::milliseconds(0), self)) timer.emplace(std::move(*started));
  });
  while (true) {
    if (stop.stop_requested()) return LockAttempt::Busy;
    if (::flock(fd_.get(), flock_operation(mode)) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (still_named()) return LockAttempt::Taken;
    auto fd = open_fd(path_, create_);
    if (!fd) return std::unexpected(fd.error());
    fd_ = std::move(*fd);
  }
}

void LockFile::unlock() { ::flock(fd_.get(), LOCK_UN); }

void LockFile::remove_while_held() { ::unlink(path_.c_str()); }

void LockFile::close_removing() {
  if (!fd_.valid()) return;
  auto other = open_fd(path_, false);
  fd_.reset();
  if (!other) return;
  struct stat opened {}, named {};
  if (::flock(other->get(), LOCK_EX | LOCK_NB) != 0) return;
  if (::fstat(other->get(), &opened) == 0 && ::stat(path_.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino) {
    remove_while_held();
  }
}

void LockFile::close() {
  if (remove_when_closed_) close_removing();
  fd_.reset();
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    create_ = other.create_;
    remove_when_closed_ = std::exchange(other.remove_when_closed_, false);
  }
  return *this;
}

void LockFile::replace_text(std::string_view text) {
  // Most labels are written again unchanged: read first, and write only what differs.
  std::string current(text.size() + 1, '\0');
  std::size_t read = 0;
  while (read < current.size()) {
    ssize_t n = ::pread(fd_.get(), current.data() + read, current.size() - read, static_cast<off_t>(read));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    read += static_cast<size_t>(n);
  }
  if (read == text.size() && std::string_view(current.data(), read) == text) return;
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::pwrite(fd_.get(), text.data() + written, text.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
  // Cut only what the old text had beyond the new one.
  if (read > text.size() && ::ftruncate(fd_.get(), static_cast<off_t>(text.size())) != 0) return;
}

}  // namespace quarrytide::sys
