/*
 * Waits with poll(2): each entry's fd and events go into a pollfd, and any nonzero revents comes
 * back as its ready mark.
 */
#include "sys/descriptor_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace quarrytide::sys {

// The events bits are handed to poll unchanged, so the header's constant must equal POLLIN.
static_assert(readable_events == POLLIN);

bool wait_for_descriptors(std::span<WatchedDescriptor> watched, std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> polled;
  polled.reserve(watched.size());
  for (WatchedDescriptor& entry : watched) {
    entry.ready = false;
    polled.push_back({entry.fd, entry.events, 0});
  }
  // A negative timeout waits 0 ms and a huge one INT_MAX ms; no timeout gives -1, poll's endless
  // wait.
  const int timeout_ms = timeout ? static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, std::numeric_limits<int>::max())) : -1;
  // Every ready mark was cleared above, so an interrupted wait reports success with none ready.
  if (::poll(polled.data(), polled.size(), timeout_ms) < 0) return errno == EINTR;
  for (std::size_t i = 0; i < watched.size(); ++i) watched[i].ready = polled[i].revents != 0;
  return true;
}

}  // namespace quarrytide::sys
