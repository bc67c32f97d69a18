/*
 * Tests read_check_subsets, which fills in each plan step that has no reading from
 * QUARRYTIDE_CHECK_SUBSETS. The value comes from the repository's profile first, then from the
 * backup profile. Plan supplies the callbacks: find_profile maps repository names to profiles,
 * record_subsets logs the subset count and answers with the subset to check, and no_subsets builds
 * the error for a value that cannot be read. The tests cover plain counts that become subsets,
 * numbers too large for 32 bits that become byte samples, percentages in hundredths, byte sizes
 * with units, and "all". They also check that a step with a reading stays as it is, and that an
 * unknown repository stops the read at that step.
 */
#include "schedule/check_subsets.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

// The plan's error in these tests: what ended it.
struct PlanError {
  std::string what;
  friend bool operator==(const PlanError&, const PlanError&) = default;
};

// Builds a reading that checks subset n of a total of "of" subsets.
CheckReading subset(std::uint32_t n, std::uint32_t of) { return {CheckReading::Subset{n, of}}; }
CheckReading sample(SampleSize size) { return {CheckReading::Sample{size}}; }
// Percentages are held in hundredths of a percent, so "2.5%" becomes 250.
CheckReading percent(std::uint32_t hundredths) { return sample({SampleSize::Percent{hundredths}}); }
CheckReading bytes(std::uint64_t count) { return sample({SampleSize::Bytes{count}}); }

// A collection with a backup profile and one copy target "offsite"; the state store answers
// subset 3 and records what it was told.
struct Plan {
  ProfileEnv backup;
  ProfileEnv offsite;
  std::vector<std::pair<std::string, std::uint32_t>> recorded;

  // The callbacks capture this, so they read the current backup and offsite maps and append to
  // recorded.
  std::expected<void, PlanError> read(std::span<CheckPlanStep> steps) {
    CheckSubsetsSources<PlanError> sources{
        .find_profile = [this](const std::string& repo) -> std::expected<const ProfileEnv*, PlanError> {
          if (repo == "home") return &backup;
          if (repo == "offsite") return &offsite;
          return std::unexpected(PlanError{"not a repository: " + repo});
        },
        .backup_profile = &backup,
        .record_subsets = [this](const std::string& repo, std::uint32_t subsets) -> std::expected<std::uint32_t, PlanError> {
          recorded.emplace_back(repo, subsets);
          // This answer becomes the first field of every Subset reading, which is why the expected
          // readings are subset(3, n).
          return 3;
        },
        .no_subsets = [](const std::string& value) { return PlanError{"no subsets: " + value}; },
    };
    return read_check_subsets(steps, sources);
  }
};

TEST(CheckSubsets, ValuesBecomeReadings) {
  struct Case {
    // An unset value stands for the default 10 subsets.
    std::optional<std::string> value;  // none: unset, the default 10
    std::optional<CheckReading> want;  // none: NoSubsets with the value
  };
  // "4294967296" is one more than the 32-bit maximum, so it is read as a byte sample. "0.125%" is
  // 12.5 hundredths and rounds up to 13. A percentage must be above 0 and at most 100. Units
  // ignore case, with GiB = 2^30 and GB = 10^9. Leading spaces are accepted but a trailing space
  // is not. "20EiB" is more than 2^64 bytes (about 16 EiB) and is rejected. Only lowercase "all"
  // is recognised.
  const Case cases[] = {
      {std::nullopt, subset(3, 10)},
      {"0", CheckReading{CheckReading::Structure{}}},
      {"+7", subset(3, 7)},
      {"4294967295", subset(3, 4294967295u)},
      {"4294967296", bytes(4294967296)},
      {"100%", percent(10000)},
      {"2.5%", percent(250)},
      {" 12.5 %", percent(1250)},
      {"0.125%", percent(13)},
      {"0%", std::nullopt},
      {"100.01%", std::nullopt},
      {"-5%", std::nullopt},
      {"x%", std::nullopt},
      {"2GiB", bytes(2147483648)},
      {"2 GB", bytes(2000000000)},
      {"1.5kib", bytes(1536)},
      {"3 b", bytes(3)},
      {"0B", std::nullopt},
      {"20EiB", std::nullopt},
      {"2 GB ", std::nullopt},
      {"all", sample({SampleSize::All{}})},
      {"All", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"ten", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string label = c.value.value_or("(unset)");
    Plan plan;
    if (c.value) plan.backup["QUARRYTIDE_CHECK_SUBSETS"] = *c.value;
    // A single home step with no reading yet, which read_check_subsets has to fill in.
    std::vector<CheckPlanStep> steps{{"home", std::nullopt}};
    const auto read = plan.read(steps);
    if (!c.want) {
      // Rejected values must end the whole read with the no_subsets error, not leave the step
      // empty.
      EXPECT_EQ(read, std::unexpected(PlanError{"no subsets: " + *c.value})) << label;
      continue;
    }
    ASSERT_TRUE(read) << label << ": " << read.error().what;
    EXPECT_EQ(steps[0].reading, c.want) << label;
  }
}

TEST(CheckSubsets, RepositoryProfileFirstThenTheBackupProfile) {
  Plan plan;
  plan.backup["QUARRYTIDE_CHECK_SUBSETS"] = "5%";
  // An empty setting in the repository's profile counts as unset.
  plan.offsite["QUARRYTIDE_CHECK_SUBSETS"] = "";
  std::vector<CheckPlanStep> steps{{"offsite", std::nullopt}, {"home", subset(1, 2)}};
  ASSERT_TRUE(plan.read(steps));
  EXPECT_EQ(steps[0].reading, percent(500)) << "an empty entry falls through to the backup profile";
  EXPECT_EQ(steps[1].reading, subset(1, 2)) << "a decided step passes unchanged";

  plan.offsite["QUARRYTIDE_CHECK_SUBSETS"] = "4";
  steps = {{"offsite", std::nullopt}};
  ASSERT_TRUE(plan.read(steps));
  EXPECT_EQ(steps[0].reading, subset(3, 4));
  // Only the plain count 4 reached record_subsets: the percentage read and the step that already
  // had a reading never called it.
  EXPECT_EQ(plan.recorded, (std::vector<std::pair<std::string, std::uint32_t>>{{"offsite", 4}}));
}

TEST(CheckSubsets, AnUnknownRepositoryEndsThePlan) {
  Plan plan;
  std::vector<CheckPlanStep> steps{{"home", std::nullopt}, {"elsewhere", std::nullopt}, {"offsite", std::nullopt}};
  EXPECT_EQ(plan.read(steps), std::unexpected(PlanError{"not a repository: elsewhere"}));
  // The read stops at "elsewhere", so "offsite", which comes after it, keeps no reading.
  EXPECT_FALSE(steps[2].reading.has_value());
}

}  // namespace
}  // namespace quarrytide
