/*
 * Each signal changes its state under its own mutex and calls its listeners only after releasing
 * it, so a listener may read the signal again without blocking on that mutex.
 */
#include "server/signals.hpp"

#include <utility>

namespace quarrytide {

void WakeSignal::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  listeners_.call_all();
}

// Consumes the permit: two notifies before one take give true once, then false.
bool WakeSignal::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(permit_, false);
}

Subscription WakeSignal::on_notify(std::function<void()> listener) {
  std::unique_lock lock(mutex_);
  Subscription subscription = listeners_.add(listener);
  const bool stored = permit_;
  lock.unlock();
  // The stored permit is only reported here, not taken; the listener's own take consumes it.
  if (stored) listener();
  return subscription;
}

void ShutdownSignal::set() {
  {
    std::lock_guard lock(mutex_);
    // A second set finds the flag already true and returns without calling anyone.
    if (std::exchange(set_, true)) return;
  }
  listeners_.call_all();
}

bool ShutdownSignal::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

Subscription ShutdownSignal::on_set(std::function<void()> listener) {
  std::unique_lock lock(mutex_);
  // Adding under the lock means a concurrent set either finds this listener in the list or this
  // check sees the flag, never neither.
  if (!set_) return listeners_.add(std::move(listener));
  lock.unlock();
  listener();
  // Nothing was added, so the handle is empty.
  return {};
}

// Copies share this state, so a mark on any copy reaches every copy's listeners.
ChangeSignal::ChangeSignal() : state_(std::make_shared<State>()) {}

void ChangeSignal::mark_all_changed() const {
  {
    std::lock_guard lock(state_->mutex);
    // Example: counter 4 becomes 5 and all_changed_at becomes 5.
    state_->value.all_changed_at = ++state_->value.counter;
  }
  state_->listeners.call_all();
}

void ChangeSignal::mark_collection_changed(std::string_view collection) const {
  {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t counter = ++state_->value.counter;
    auto [entry, inserted] = state_->value.per_collection.try_emplace(std::string(collection), counter);
    // try_emplace keeps an existing entry, so a repeated collection is raised here to the new
    // counter.
    if (!inserted) entry->second = counter;
  }
  state_->listeners.call_all();
}

ChangeSignalValue ChangeSignal::current() const {
  std::lock_guard lock(state_->mutex);
  return state_->value;
}

Subscription ChangeSignal::on_change(std::function<void()> listener) const {
  return state_->listeners.add(std::move(listener));
}

}  // namespace quarrytide
