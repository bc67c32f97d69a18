// An environment with a clock the test sets and fixed random bytes.
#pragma once

#include <map>
#include <string>

#include <corvanta/env.hpp>

namespace corvanta::testing {

// A test environment whose clock the test moves by hand and whose random bytes never change.
class FakeEnv final : public Environment {
 public:
  // Starts at the Unix epoch, so a fresh FakeEnv reads as zero Unix seconds until a test moves it.
  std::uint64_t filetime = filetime_unix_epoch;
  // std::less<> lets find take a string_view without building a std::string; an unset name gives
  // nullopt.
  std::map<std::string, std::string, std::less<>> variables;
  std::byte random_byte{0xAB};

  // Converts whole seconds since the Unix epoch to ticks past filetime_unix_epoch, for example
  // 1'700'000'000 seconds becomes filetime_unix_epoch plus 1'700'000'000 times ticks_per_second.
  void set_unix_seconds(std::uint64_t seconds) { filetime = filetime_unix_epoch + seconds * ticks_per_second; }

  std::string describe() const override { return "FakeEnv"; }
  std::uint64_t now_filetime() const override { return filetime; }
  // Every byte of any buffer becomes random_byte, so the output is the same on each run.
  void fill_random(std::span<std::byte> buffer) const override {
    for (std::byte& b : buffer) b = random_byte;
  }
  std::optional<std::string> env_var(std::string_view name) const override {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
};

}  // namespace corvanta::testing
