// A request that the computer neither suspends nor idles into sleep while it is held: a
// "sleep:idle" inhibitor lock of systemd-logind in "block" mode, held as the descriptor logind
// hands out, so the lock ends when the object closes it or the process dies. Where no logind is
// reachable (no system bus, or no logind on it) holding nothing is the answer, not an error.
// Each holder has its own object; requests are safe from any thread.
#pragma once

#include <expected>
#include <string_view>
#include <system_error>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

class KeepAwake {
 public:
  // Holds nothing.
  KeepAwake() = default;

  // Asks logind for the lock; `why` is what logind lists as the reason. Fails with the error
  // logind answered (a refusal, say) or with that of a bus that broke off.
  [[nodiscard]] static std::expected<KeepAwake, std::error_code> request(std::string_view why);

  // Whether a lock is held; false where there is no logind.
  bool held() const { return fd_.valid(); }
  // The lock's descriptor, -1 when none is held.
  int descriptor() const { return fd_.get(); }

 private:
  explicit KeepAwake(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

}  // namespace quarrytide::sys
