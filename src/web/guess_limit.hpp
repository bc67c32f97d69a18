// The limit on guessing the admin token, a login code or a bearer token. Failures are counted per
// peer address while each comes within ten minutes of the one before; after the fifth, the peer
// is refused (429) for a while before it may try again: one second, doubling with each further
// failure up to a minute. A success clears the peer's count. At most 4096 peers are kept; the one
// that failed longest ago goes first.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

class GuessLimit {
 public:
  static constexpr std::size_t free_failures = 5;
  static constexpr std::chrono::minutes window{10};
  static constexpr std::chrono::seconds first_wait{1};
  static constexpr std::chrono::seconds longest_wait{60};
  static constexpr std::size_t peers_kept = 4096;

  explicit GuessLimit(std::shared_ptr<const Clock> clock = system_clock()) : clock_(std::move(clock)) {}

  // How long the peer must still wait (whole seconds, at least 1), or nothing when it may try.
  std::optional<std::chrono::seconds> wait_for(std::string_view peer) const;
  void record_failure(std::string_view peer);
  void record_success(std::string_view peer);

 private:
  struct Peer {
    std::size_t failures = 0;
    Timestamp last_failure;
    std::optional<Timestamp> refused_until;
    std::list<std::string>::iterator age;
  };
  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Peer, std::less<>> peers_;
  std::list<std::string> by_age_;  // the peer that failed longest ago first
};

// The 429 answer for a peer that must wait, with "retry-after".
WebResponse too_many_tries_response(std::chrono::seconds wait);

}  // namespace quarrytide
