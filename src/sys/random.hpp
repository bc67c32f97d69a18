// The system's random source, for tokens, login codes and sessions. Callers take a
// `RandomSource` so that tests can make it fail; the process uses the kernel's generator that
// `system_random()` returns. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace quarrytide::sys {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all of `bytes`, or fails with the operating system's error and leaves them undefined.
  [[nodiscard]] virtual std::expected<void, std::error_code> fill(std::span<std::uint8_t> bytes) const = 0;
};

// getrandom(2) from the kernel's pool: a short read continues with the rest, an interrupted call is
// retried. It blocks only before the pool is first initialised after boot.
class SystemRandom final : public RandomSource {
 public:
  [[nodiscard]] std::expected<void, std::error_code> fill(std::span<std::uint8_t> bytes) const override;
};

// The process's random source; it lives until exit.
const RandomSource& system_random();

}  // namespace quarrytide::sys
