#include "sys/notification.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quarrytide::sys {

std::expected<Notification, std::error_code> Notification::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return Notification(UniqueFd(fd));
}

void Notification::notify() const {
  const int saved = errno;
  const std::uint64_t one = 1;
  // The counter cannot overflow in practice; a failed write leaves a permit stored anyway.
  [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
  errno = saved;
}

bool Notification::try_take() const {
  std::uint64_t count = 0;
  // Reading resets the counter: any number of notifications is one permit.
  return ::read(fd_.get(), &count, sizeof count) == sizeof count;
}

bool Notification::wait_for(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (try_take()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd_.get(), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
}

int Notification::duplicate_fd() const { return ::dup(fd_.get()); }

}  // namespace quarrytide::sys
