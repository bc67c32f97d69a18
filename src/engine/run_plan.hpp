// Run plans: a run's `Request` becomes an ordered list of steps, each a `StepKind` with the steps
// it needs. `plan_run` settles what the request leaves open (the reading of each check entry
// that names none, which moves the repository's check rotation in the state store);
// `plan_steps` turns the planned request and the collection into the steps. Repositories are
// named by profile name and compared byte for byte. Pure apart from `plan_run`'s store write.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/engine_error.hpp"
#include "engine/step_kind.hpp"
#include "profiles/collection.hpp"
#include "state/request.hpp"
#include "state/state_error.hpp"

namespace quarrytide {

struct PlannedStep {
  StepKind kind;
  std::vector<std::size_t> needs;  // indices of earlier steps that must succeed first
  friend bool operator==(const PlannedStep&, const PlannedStep&) = default;
};

// The primary when `name` is its profile name, else the copy target of that name; else
// `NotARepository` naming it and the collection.
[[nodiscard]] std::expected<Repository, EngineError> find_collection_profile(const Collection& collection,
                                                                              std::string_view name);

// The primary without a name; else as `find_collection_profile`, failing with `NotOfProfile`.
[[nodiscard]] std::expected<Repository, EngineError> find_collection_repository(
    const Collection& collection, const std::optional<std::string>& name);

// For each usable copy target a copy then a forget; a copy for each unusable one; last the
// forget of the primary.
std::vector<StepKind> plan_copy_and_forget_steps(const Collection& collection);

// A check step per entry, in order: each name resolved, each reading present (`NoSubset`).
[[nodiscard]] std::expected<std::vector<StepKind>, EngineError> plan_check_steps(
    const Collection& collection, const std::vector<request::CheckEntry>& entries);

// Why a request could not be planned: the engine's error, or the state store's while the check
// rotation was moved on.
using PlanError = std::variant<EngineError, StateError>;
std::string to_long_text(const PlanError& error);

struct Configuration;

// The request with every check entry's reading decided; other requests unchanged.
[[nodiscard]] std::expected<Request, PlanError> plan_run(const Configuration& configuration,
                                                         const Collection& collection, const Request& request);

// The steps of a planned request, after the forget filter (a forget stays only on a repository
// with a forget policy), with their needs. The first failed resolution fails the whole plan.
[[nodiscard]] std::expected<std::vector<PlannedStep>, EngineError> plan_steps(const Request& request,
                                                                               const Collection& collection);

// The step that step `index` waits for besides its needs: in a backup the first step, in a
// re-create the one before it; none otherwise.
std::optional<std::size_t> implicit_predecessor(const Request& request, std::size_t index);

}  // namespace quarrytide
