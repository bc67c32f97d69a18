/*
 * Checks the environment interface: clock readings converted from a filetime count to Unix
 * seconds, milliseconds, a Duration and a floating-point value; random hex and UUID text built
 * from a fake byte source; the system environment's clock, randomness and variable lookup; and the
 * per-scope warning collector. FakeEnv supplies settable filetime and random byte values, and
 * repeated system_env calls compare equal.
 */
#include <corvanta/env.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "support/fake_env.hpp"
#include "warnings.hpp"

namespace corvanta {
namespace {

TEST(Environment, ClockReadingsSinceUnixEpoch) {
  testing::FakeEnv env;
  // 15,000,000,000 ticks being 1500 s means ticks of 100 ns, so 1,234,567 ticks are 0.1234567 s;
  // milliseconds truncate to 1,500,123 and the duration keeps 123,456,700 ns.
  env.filetime = filetime_unix_epoch + 15'000'000'000ULL + 1'234'567;  // 1500 s + 0.1234567 s
  EXPECT_EQ(env.unix_seconds(), 1500u);
  EXPECT_EQ(env.unix_millis(), 1'500'123u);
  EXPECT_EQ(env.unix_duration(), (Duration{1500, 123'456'700}));
  EXPECT_DOUBLE_EQ(env.unix_time_f64(), 1500.1234567);
  // One tick before the Unix epoch makes every reading zero rather than wrapping around.
  env.filetime = filetime_unix_epoch - 1;
  EXPECT_EQ(env.unix_seconds(), 0u);
  EXPECT_EQ(env.unix_millis(), 0u);
  EXPECT_EQ(env.unix_time_f64(), 0.0);
  EXPECT_EQ(env.unix_duration(), Duration::zero());
}

TEST(Environment, RandomTexts) {
  testing::FakeEnv env;
  EXPECT_EQ(env.random_hex(0), "");
  // random_hex(n) yields 2n hex digits, two per random byte.
  EXPECT_EQ(env.random_hex(4), "abababab");
  env.random_byte = std::byte{0xFF};
  // Even with every byte 0xFF, the version digit is 4 and the variant digit b, because those bits
  // are set regardless of the random bytes.
  EXPECT_EQ(env.random_uuid(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(SystemEnv, ReadsTheRealSystem) {
  const auto env = system_env();
  EXPECT_EQ(env, system_env());
  EXPECT_EQ(env->describe(), "SystemEnv");
  EXPECT_GT(env->unix_seconds(), 1'700'000'000u);
  const std::string uuid = env->random_uuid();
  ASSERT_EQ(uuid.size(), 36u);
  // Position 14 is the version digit of a UUID.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_NE(env->random_hex(16), env->random_hex(16));
  // Past 32 MiB one getrandom call fills at most part of the buffer: all of it must be filled.
  std::vector<std::byte> large((32 << 20) + (1 << 16));
  env->fill_random(large);
  constexpr std::size_t block = 4096;
  // Checking each 4 KiB block for one nonzero byte shows no part of the buffer was left unfilled,
  // since random data makes an all-zero block vanishingly unlikely.
  for (std::size_t start = 0; start < large.size(); start += block) {
    const auto end = large.begin() + static_cast<std::ptrdiff_t>(std::min(start + block, large.size()));
    ASSERT_TRUE(std::any_of(large.begin() + static_cast<std::ptrdiff_t>(start), end,
                            [](std::byte b) { return b != std::byte{0}; }))
        << "4 KiB of zeros at " << start;
  }
  ::setenv("CORVANTA_TEST_VARIABLE", "v\xFF", 1);
  // A value that is not valid UTF-8 reads as absent, while a valid non-ASCII value is returned as
  // set.
  EXPECT_EQ(env->env_var("CORVANTA_TEST_VARIABLE"), std::nullopt);
  ::setenv("CORVANTA_TEST_VARIABLE", "välue", 1);
  EXPECT_EQ(env->env_var("CORVANTA_TEST_VARIABLE"), "välue");
  ::unsetenv("CORVANTA_TEST_VARIABLE");
  EXPECT_EQ(env->env_var("CORVANTA_TEST_VARIABLE"), std::nullopt);
}

TEST(RecordWarning, FilesOncePerCollectorAndDropsWithoutOne) {
  // With no collector in scope, the warning is dropped.
  record_warning("lost");
  auto first = std::make_shared<WarningCollector>();
  auto second = std::make_shared<WarningCollector>();
  {
    WarningScope scope(first);
    record_warning("same");
    record_warning("other");
    record_warning("same");
    {
      // The inner scope replaces the outer collector until it ends and tracks its own duplicates,
      // so same is filed there too.
      WarningScope inner(second);
      record_warning("same");
    }
    record_warning("after inner");
  }
  record_warning("lost again");
  // take returns warnings in the order first filed, one per distinct text, and empties the
  // collector.
  EXPECT_EQ(first->take(), (std::vector<std::string>{"same", "other", "after inner"}));
  EXPECT_EQ(second->take(), (std::vector<std::string>{"same"}));
  EXPECT_TRUE(first->take().empty());
}

}  // namespace
}  // namespace corvanta
