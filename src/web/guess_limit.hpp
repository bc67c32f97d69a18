// The limit on guessing the admin token, a login code or a bearer token. Failures are counted per
// peer address and for the whole server, while each comes within ten minutes of the one before;
// after the fifth of a peer, or the hundredth of the whole server (from any addresses: a peer may
// take a new address for each guess), further wrong guesses are refused (429) for a while: one
// second, doubling with each further failure up to a minute. While a peer's guesses are held back,
// a token it sends is refused without being compared, so that a refusal says nothing of the token;
// the owner still gets in with a session or a login code, which nobody can guess. A success clears
// the peer's count, never the whole server's. At most 4096 peers
// are kept; the one that failed longest ago goes first.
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
  static constexpr std::size_t free_failures_of_all = 100;
  static constexpr std::chrono::minutes window{10};
  static constexpr std::chrono::seconds first_wait{1};
  static constexpr std::chrono::seconds longest_wait{60};
  static constexpr std::size_t peers_kept = 4096;

  explicit GuessLimit(std::shared_ptr<const Clock> clock = system_clock(),
                      std::size_t free_of_all = free_failures_of_all)
      : clock_(std::move(clock)), free_of_all_(free_of_all) {}

  // How long a wrong guess of the peer stays refused (whole seconds, at least 1), by its own count
  // or the whole server's, or nothing when it is still answered as wrong.
  std::optional<std::chrono::seconds> wait_for(std::string_view peer) const;
  void record_failure(std::string_view peer);
  void record_success(std::string_view peer);

 private:
  struct Count {
    std::size_t failures = 0;
    Timestamp last_failure;
    std::optional<Timestamp> refused_until;

    void fail(Timestamp now, std::size_t free);
    std::optional<std::chrono::seconds> wait(Timestamp now) const;
  };
  struct Peer {
    Count count;
    std::list<std::string>::iterator age;
  };
  std::shared_ptr<const Clock> clock_;
  std::size_t free_of_all_;
  mutable std::mutex mutex_;
  Count all_;
  std::map<std::string, Peer, std::less<>> peers_;
  std::list<std::string> by_age_;  // the peer that failed longest ago first
};

// The 429 answer for a wrong guess while guesses are refused, with "retry-after".
WebResponse too_many_tries_response(std::chrono::seconds wait);

}  // namespace quarrytide
