#include "server/ui_events.hpp"

#include <algorithm>
#include <utility>

namespace quarrytide {

void UiEvents::send(UiEvent event) {
  {
    std::lock_guard lock(state_->mutex);
    state_->kept.push_back(std::move(event));
    if (state_->kept.size() > room) state_->kept.pop_front();
    ++state_->sent;
  }
  state_->listeners.call_all();
}

UiEvents::Receiver UiEvents::subscribe() const {
  std::lock_guard lock(state_->mutex);
  return Receiver(state_, state_->sent);
}

UiEvents::Receiver UiEvents::subscribe_from(std::uint64_t position) const {
  std::lock_guard lock(state_->mutex);
  return Receiver(state_, std::min(position, state_->sent));
}

std::uint64_t UiEvents::position() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

Subscription UiEvents::on_send(std::function<void()> listener) const {
  return state_->listeners.add(std::move(listener));
}

UiEvents::Received UiEvents::Receiver::receive() {
  std::lock_guard lock(state_->mutex);
  Received received;
  const std::uint64_t oldest = state_->sent - state_->kept.size();
  if (next_ < oldest) {
    received.lost = oldest - next_;
    next_ = oldest;
  }
  for (auto it = state_->kept.begin() + static_cast<std::ptrdiff_t>(next_ - oldest); it != state_->kept.end(); ++it) {
    received.events.push_back(*it);
  }
  next_ = state_->sent;
  return received;
}

}  // namespace quarrytide
