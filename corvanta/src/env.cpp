/*
 * Environment derives its Unix readings, hex randomness and UUIDs from two primitives,
 * now_filetime and fill_random. SystemEnv supplies them from clock_gettime and getrandom and reads
 * variables with getenv. system_env shares one SystemEnv across the process.
 */
#include <corvanta/env.hpp>

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "crypto.hpp"
#include "text.hpp"

namespace corvanta {

namespace {

void append_hex(std::string& out, std::span<const std::byte> bytes) {
  out += hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

[[noreturn]] void no_random_generator() {
  std::fputs("system RNG available\n", stderr);
  std::abort();
}

}  // namespace

std::uint64_t Environment::unix_seconds() const { return unix_duration().seconds; }

// Whole milliseconds, truncated: 12 s and 345,678,901 ns give 12,345.
std::uint64_t Environment::unix_millis() const {
  const Duration since = unix_duration();
  return since.seconds * 1000 + since.nanoseconds / 1'000'000;
}

double Environment::unix_time_f64() const { return unix_duration().as_seconds_f64(); }

Duration Environment::unix_duration() const {
  const std::uint64_t ticks = now_filetime();
  // A clock reading below the epoch offset gives zero instead of wrapping the unsigned
  // subtraction.
  if (ticks < filetime_unix_epoch) return Duration::zero();
  const std::uint64_t since = ticks - filetime_unix_epoch;
  return duration_of_ticks(since);
}

std::string Environment::random_hex(std::size_t byte_count) const {
  std::vector<std::byte> bytes(byte_count);
  fill_random(bytes);
  std::string out;
  append_hex(out, bytes);
  return out;
}

std::string Environment::random_uuid() const {
  std::byte bytes[16];
  fill_random(bytes);
  // Sets the version nibble to 4 and the variant bits to 10, as RFC 4122 random UUIDs require. The
  // hex is then grouped as 4-2-2-2-6 bytes into the 8-4-4-4-12 digit form.
  bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};
  bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};
  std::string out;
  const std::span<const std::byte> all(bytes);
  append_hex(out, all.subspan(0, 4));
  out += '-';
  append_hex(out, all.subspan(4, 2));
  out += '-';
  append_hex(out, all.subspan(6, 2));
  out += '-';
  append_hex(out, all.subspan(8, 2));
  out += '-';
  append_hex(out, all.subspan(10, 6));
  return out;
}

std::string SystemEnv::describe() const { return "SystemEnv"; }

std::uint64_t SystemEnv::now_filetime() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Before 1970 the count is below the epoch offset, which the Unix readings turn into 0.
  const auto seconds = static_cast<std::int64_t>(now.tv_sec);
  // The epoch offset in whole seconds is added to the Unix seconds before scaling by
  // ticks_per_second, and the nanoseconds are added in units of 100, the tick size this count
  // uses.
  const std::int64_t offset_seconds = static_cast<std::int64_t>(filetime_unix_epoch / ticks_per_second);
  if (seconds < -offset_seconds) return 0;
  return static_cast<std::uint64_t>(seconds + offset_seconds) * ticks_per_second +
         static_cast<std::uint64_t>(now.tv_nsec) / 100;
}

void SystemEnv::fill_random(std::span<std::byte> buffer) const {
  // getrandom may return fewer bytes than asked (large requests, signals): loop until full.
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0) {
      // An interrupted call is retried; any other failure aborts the process, since the function
      // has no way to report an error.
      if (errno == EINTR) continue;
      no_random_generator();
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::optional<std::string> SystemEnv::env_var(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // A value that is not valid UTF-8 reads as unset, indistinguishable from a missing variable.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::shared_ptr<const Environment> system_env() {
  // A function-local static is built once, thread-safely, and every caller shares the same
  // instance.
  static const std::shared_ptr<const Environment> instance = std::make_shared<const SystemEnv>();
  return instance;
}

}  // namespace corvanta
