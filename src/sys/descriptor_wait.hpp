// The wait of an event loop over several descriptors (a bus connection, a notification, a quit
// signal): until one of them is ready or a timeout passes.
#pragma once

#include <chrono>
#include <optional>
#include <span>

namespace quarrytide::sys {

// The events of a descriptor to wait for, in the bits that a bus library hands out for its
// connection (sd_bus_get_events); `readable_events` for a descriptor that is read.
inline constexpr short readable_events = 0x1;

struct WatchedDescriptor {
  int fd = -1;  // -1: not watched
  short events = readable_events;
  bool ready = false;  // set by the wait: the descriptor has one of its events (or an error or hang-up)
};

// Waits until a descriptor of `watched` is ready or `timeout` passes (none: without end), and
// marks the ready ones. An interruption by a signal ends the wait with none ready. False when the
// wait itself failed.
[[nodiscard]] bool wait_for_descriptors(std::span<WatchedDescriptor> watched,
                                        std::optional<std::chrono::milliseconds> timeout);

}  // namespace quarrytide::sys
