// Deciding what each check step of a run plan reads from the repository's
// `QUARRYTIDE_CHECK_SUBSETS`. The engine, the profile model and the state store are reached
// through `CheckSubsetsSources`, so that this reader does not depend on them; their errors, and
// the engine's error for a value that is no reading, end the plan unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/settings.hpp"
#include "runs/check_reading.hpp"
#include "schedule/check_sample.hpp"

namespace quarrytide {

// One check step of a plan: the repository's profile name and its reading, none until decided.
struct CheckPlanStep {
  std::string repo;
  std::optional<CheckReading> reading;
};

template <typename Error>
struct CheckSubsetsSources {
  // The `[global.env]` of the repository's profile among the collection's profiles (the engine's
  // `find_collection_profile`), or its error.
  std::function<std::expected<const ProfileEnv*, Error>(const std::string& repo)> find_profile;
  // The collection's backup profile, read after the repository's own.
  const ProfileEnv* backup_profile = nullptr;
  // Records that the repository's checks read `subsets` subsets and answers the subset to read
  // now (the state store's `record_subsets_setting`).
  std::function<std::expected<std::uint32_t, Error>(const std::string& repo, std::uint32_t subsets)> record_subsets;
  // The plan's error for a value that is no reading (the engine's `NoSubsets` with the value).
  std::function<Error(const std::string& value)> no_subsets;
};

// Decides every undecided step in plan order; a decided step passes unchanged. The first error
// ends the plan, leaving later steps undecided.
template <typename Error>
[[nodiscard]] std::expected<void, Error> read_check_subsets(std::span<CheckPlanStep> steps,
                                                            const CheckSubsetsSources<Error>& sources) {
  for (CheckPlanStep& step : steps) {
    if (step.reading) continue;
    auto profile = sources.find_profile(step.repo);
    if (!profile) return std::unexpected(std::move(profile).error());
    const ProfileEnv* profiles[] = {*profile, sources.backup_profile};
    const std::string value = read_setting(setting::CHECK_SUBSETS, profiles).value_or("");
    const auto parsed = parse_check_subsets(value);
    if (!parsed) return std::unexpected(sources.no_subsets(value));
    if (const auto* sample = std::get_if<SampleSize>(&*parsed)) {
      step.reading = CheckReading{CheckReading::Sample{*sample}};
      continue;
    }
    const std::uint32_t subsets = std::get<std::uint32_t>(*parsed);
    if (subsets == 0) {
      step.reading = CheckReading{CheckReading::Structure{}};
      continue;
    }
    auto taken = sources.record_subsets(step.repo, subsets);
    if (!taken) return std::unexpected(std::move(taken).error());
    step.reading = CheckReading{CheckReading::Subset{*taken, subsets}};
  }
  return {};
}

}  // namespace quarrytide
