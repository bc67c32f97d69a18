// Random sources for tests: one that counts up from a first byte, so that every draw is known
// and differs from the last, and one that always fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <system_error>

#include "sys/random.hpp"

namespace quarrytide {

class CountingRandom final : public sys::RandomSource {
 public:
  explicit CountingRandom(std::uint8_t first = 0) : next_(first) {}
  std::expected<void, std::error_code> fill(std::span<std::uint8_t> bytes) const override {
    for (auto& byte : bytes) byte = next_++;
    return {};
  }

 private:
  mutable std::atomic<std::uint8_t> next_;
};

class FailingRandom final : public sys::RandomSource {
 public:
  std::expected<void, std::error_code> fill(std::span<std::uint8_t>) const override {
    return std::unexpected(std::make_error_code(std::errc::function_not_supported));
  }
};

}  // namespace quarrytide
