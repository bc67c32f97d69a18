/*
 * Counts wrong guesses in one Count for the whole server and one per peer, all under one mutex,
 * with times read from the injected clock. record_failure feeds both counts and keeps by_age_
 * ordered so the least recently failing peer is evicted first; wait_for answers with the longer of
 * the two waits.
 */
#include "web/guess_limit.hpp"

#include <algorithm>

#include "base/i18n.hpp"

namespace quarrytide {

std::optional<std::chrono::seconds> GuessLimit::Count::wait(Timestamp now) const {
  if (!refused_until || !(now < *refused_until)) return std::nullopt;
  const Timestamp until = *refused_until;
  const auto left = std::chrono::nanoseconds((until.seconds - now.seconds) * 1'000'000'000LL +
                                             (until.nanoseconds - now.nanoseconds));
  // The wait rounds up and never drops below first_wait: 0.2 s left gives 1 s, and 1.3 s gives 2
  // s.
  return std::max(first_wait, std::chrono::ceil<std::chrono::seconds>(left));
}

void GuessLimit::Count::fail(Timestamp now, std::size_t free) {
  // Failures count together while each follows the one before within the window.
  if (failures > 0 && !(now < last_failure + window)) {
    failures = 0;
    refused_until.reset();
  }
  last_failure = now;
  ++failures;
  if (failures >= free) {
    // With free at 5, the fifth failure waits 1 s, the sixth 2 s and the seventh 4 s; from the
    // eleventh on, 64 s is capped to longest_wait, 60 s.
    const auto doublings = std::min<std::size_t>(failures - free, 6);
    const auto wait = std::min<std::chrono::seconds>(first_wait * (1LL << doublings), longest_wait);
    refused_until = now + wait;
  }
}

std::optional<std::chrono::seconds> GuessLimit::wait_for(std::string_view peer) const {
  std::lock_guard lock(mutex_);
  const Timestamp now = clock_->clock_now();
  auto wait = all_.wait(now);
  if (const auto found = peers_.find(peer); found != peers_.end()) {
    if (const auto own = found->second.count.wait(now); own && (!wait || *own > *wait)) wait = own;
  }
  return wait;
}

void GuessLimit::record_failure(std::string_view peer) {
  std::lock_guard lock(mutex_);
  const Timestamp now = clock_->clock_now();
  all_.fail(now, free_of_all_);
  auto found = peers_.find(peer);
  if (found == peers_.end()) {
    if (peers_.size() >= peers_kept) {
      peers_.erase(by_age_.front());
      by_age_.pop_front();
    }
    found = peers_.emplace(std::string(peer), Peer{}).first;
    found->second.age = by_age_.insert(by_age_.end(), found->first);
  } else {
    // Splice moves the peer to the newest end and keeps its stored iterator valid.
    by_age_.splice(by_age_.end(), by_age_, found->second.age);
  }
  found->second.count.fail(now, free_failures);
}

void GuessLimit::record_success(std::string_view peer) {
  std::lock_guard lock(mutex_);
  const auto found = peers_.find(peer);
  if (found == peers_.end()) return;
  by_age_.erase(found->second.age);
  peers_.erase(found);
}

WebResponse too_many_tries_response(std::chrono::seconds wait) {
  auto response = plain_text_response(
      429, message_text_with_args("web-too-many-tries", {{"seconds", static_cast<std::int64_t>(wait.count())}}));
  response.headers.set("retry-after", std::to_string(wait.count()));
  return response;
}

}  // namespace quarrytide
