/*
 * Implements the kernel-backed random source and the single process-wide instance that every
 * caller of system_random shares.
 */
#include "sys/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace quarrytide::sys {

std::expected<void, std::error_code> SystemRandom::fill(std::span<std::uint8_t> bytes) const {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

const RandomSource& system_random() {
  // A function-local static is built once, on the first call, and its initialisation is
  // thread-safe.
  static const SystemRandom random;
  return random;
}

}  // namespace quarrytide::sys
