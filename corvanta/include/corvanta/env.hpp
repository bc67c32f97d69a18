// The environment the library reads: the clock, the system's random generator and environment
// variables. Everything the library needs of them goes through `Environment`, so tests can fix
// the time; `system_env()` is the one process-wide `SystemEnv`, created on first use and never
// released. Implementations hold no mutable state and may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <corvanta/duration.hpp>

namespace corvanta {

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01, the epoch of `now_filetime`.
inline constexpr std::uint64_t filetime_unix_epoch = 116'444'736'000'000'000ULL;

class Environment {
 public:
  virtual ~Environment() = default;

  virtual std::string describe() const = 0;
  // The system time in 100-nanosecond ticks since 1601-01-01 00:00 UTC.
  virtual std::uint64_t now_filetime() const = 0;
  // Fills the buffer from the system's cryptographic generator. Stops the program when no
  // generator works: nothing in the library can go on without one.
  virtual void fill_random(std::span<std::byte> buffer) const = 0;
  // The variable's value; nothing when unset or not valid UTF-8.
  virtual std::optional<std::string> env_var(std::string_view name) const = 0;

  // Clock readings since 1970-01-01 UTC; 0 when the clock is set before 1970.
  std::uint64_t unix_seconds() const;
  std::uint64_t unix_millis() const;
  double unix_time_f64() const;
  Duration unix_duration() const;
  // 2n lower-case hexadecimal digits of n random bytes.
  std::string random_hex(std::size_t byte_count) const;
  // A random version-4 UUID, lower case, 8-4-4-4-12.
  std::string random_uuid() const;
};

class SystemEnv final : public Environment {
 public:
  std::string describe() const override;
  std::uint64_t now_filetime() const override;
  void fill_random(std::span<std::byte> buffer) const override;
  std::optional<std::string> env_var(std::string_view name) const override;
};

std::shared_ptr<const Environment> system_env();

}  // namespace corvanta
