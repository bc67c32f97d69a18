/*
 * Each listener sits in a shared entry keyed by a rising number; cancelling erases the key and
 * marks the entry removed under the entry's lock, which call_all holds while the listener runs.
 */
#include "server/subscription.hpp"

#include <utility>
#include <vector>

namespace quarrytide {

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    // This handle's own listener is removed before it takes the other's.
    cancel_ = std::exchange(other.cancel_, {});
  }
  return *this;
}

void Subscription::reset() {
  // Emptied before the call, so a second reset does nothing.
  if (auto cancel = std::exchange(cancel_, {})) cancel();
}

Subscription Listeners::add(std::function<void()> listener) {
  auto entry = std::make_shared<Entry>();
  entry->listener = std::move(listener);
  std::uint64_t key = 0;
  {
    std::lock_guard lock(state_->mutex);
    key = state_->next++;
    state_->entries.emplace(key, entry);
  }
  // The weak reference lets a subscription outlive its list; then only the entry is marked.
  return Subscription([weak = std::weak_ptr<State>(state_), key, entry] {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->entries.erase(key);
    }
    // Recursive, so a listener resetting its own subscription relocks on its own thread.
    std::lock_guard lock(entry->mutex);
    entry->removed = true;
  });
}

void Listeners::call_all() const {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(state_->mutex);
    entries.reserve(state_->entries.size());
    // Copied under the list lock and called outside it, so a listener may add or remove listeners.
    for (const auto& [key, entry] : state_->entries) entries.push_back(entry);
  }
  for (const auto& entry : entries) {
    std::lock_guard lock(entry->mutex);
    if (!entry->removed) entry->listener();
  }
}

}  // namespace quarrytide
