// The prune and check steps: the repository's missing mark in the ledger, the skip of a missing
// repository, a target's prune postponed while copies into it are owed, the holds, the rustic
// call with its figures, and the data subset's outcome in the ledger's check cycle. Runs on the
// step's thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/engine_error.hpp"
#include "engine/run_context.hpp"
#include "profiles/collection.hpp"
#include "runs/check_reading.hpp"
#include "runs/run_result.hpp"

namespace quarrytide {

struct Configuration;

// The arguments of a check of the reading. A reading that reads nothing or more than
// everything is refused: subset n of N with n = 0, N = 0 or n > N; a sample of 0 % or above
// 100 %; 0 bytes.
[[nodiscard]] std::expected<std::vector<std::string>, EngineError> check_arguments(std::string_view repo,
                                                                                   const CheckReading& reading);

// The sizes of prune's "total prune:", "remaining:" and "unused size after prune:" lines among
// rustic's `[INFO]` lines (the size after the blob count's comma; the unused size before its
// share); none unless all three are there.
[[nodiscard]] std::optional<Freed> read_prune_figures(std::span<const std::string> info_lines);

void run_prune_step(const Configuration& configuration, const RunContext& context, const Repository& repository);
void run_check_step(const Configuration& configuration, const RunContext& context, const Repository& repository,
                    const CheckReading& reading);

}  // namespace quarrytide
