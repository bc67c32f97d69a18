// The notices that every open page of the web UI shows as a flash, and `UiEvents`, the channel
// that carries them: it keeps the last 16, never blocks a sender, and each receiver reads from its
// own position, learning how many it lost when it fell more than 16 behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "server/notice.hpp"
#include "server/subscription.hpp"

namespace quarrytide {

using UiEvent = Notice;

class UiEvents {
  struct State {
    std::mutex mutex;
    std::deque<UiEvent> kept;  // the newest, at most `room`
    std::uint64_t sent = 0;    // how many were ever sent
    Listeners listeners;
  };

 public:
  static constexpr std::size_t room = 16;

  struct Received {
    std::vector<UiEvent> events;  // oldest first
    std::uint64_t lost = 0;       // sent since the last look but no longer kept
  };

  class Receiver {
   public:
    // What was sent since the last look (since the subscription, the first time).
    Received receive();

   private:
    friend class UiEvents;
    Receiver(std::shared_ptr<State> state, std::uint64_t next) : state_(std::move(state)), next_(next) {}
    std::shared_ptr<State> state_;
    std::uint64_t next_;
  };

  void send(UiEvent event);
  // A receiver that reads what is sent from now on.
  Receiver subscribe() const;
  // A receiver that reads what was sent after the first `position` notices (those still kept),
  // then what is sent from now on; a position not reached yet reads from now on.
  Receiver subscribe_from(std::uint64_t position) const;
  // How many notices were ever sent: the position of the next one.
  std::uint64_t position() const;
  // The listener is called after every send.
  [[nodiscard]] Subscription on_send(std::function<void()> listener) const;

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quarrytide
