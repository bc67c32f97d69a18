/*
 * Builds run plans. `request_steps` maps each request alternative to step kinds, resolving every
 * repository name against the collection. `plan_steps` then drops forgets on repositories without
 * a keep rule and attaches to each remaining forget the indices of the copies it needs. `plan_run`
 * changes only check requests: it fills open readings through `read_check_subsets`, which may
 * write rotation settings to the store.
 */
#include "engine/run_plan.hpp"

#include <algorithm>

#include "base/try.hpp"
#include "profiles/configuration.hpp"
#include "schedule/check_subsets.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {
namespace {

bool is_forget(const StepKind& step) { return std::holds_alternative<step_kind::Forget>(step); }

// The first copy step to `target`, if any.
std::optional<std::size_t> copy_step_to(const std::vector<StepKind>& steps, const std::string& target) {
  // Only the first copy to the target counts.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (const auto* copy = std::get_if<step_kind::Copy>(&steps[i]); copy && copy->to == target) return i;
  }
  return std::nullopt;
}

std::expected<std::vector<StepKind>, EngineError> request_steps(const Request& request, const Collection& collection) {
  const std::string& primary = collection.name();
  std::vector<StepKind> steps;
  // A backup is a snapshot of the primary, followed by the copies and forgets of all targets.
  if (std::holds_alternative<request::Backup>(request)) {
    steps.push_back(step_kind::Snapshot{primary});
    std::ranges::move(plan_copy_and_forget_steps(collection), std::back_inserter(steps));
  } else if (const auto* copy = std::get_if<request::Copy>(&request)) {
    // A copy whose target is the primary copies to every target, without a snapshot.
    if (copy->target == primary) return plan_copy_and_forget_steps(collection);
    auto target = QT_TRY(find_collection_profile(collection, copy->target));
    steps.push_back(step_kind::Copy{target.profile_name()});
    steps.push_back(step_kind::Forget{target.profile_name()});
  } else if (const auto* prune = std::get_if<request::Prune>(&request)) {
    // Steps follow the request's order; the first unknown name fails the whole plan.
    for (const auto& name : prune->repos) {
      auto repository = QT_TRY(find_collection_profile(collection, name));
      steps.push_back(step_kind::Prune{repository.profile_name()});
    }
  } else if (const auto* check = std::get_if<request::Check>(&request)) {
    return plan_check_steps(collection, check->entries);
  } else if (const auto* restore = std::get_if<request::Restore>(&request)) {
    steps.push_back(step_kind::Restore{restore->options});
  } else if (const auto* test = std::get_if<request::TestRestore>(&request)) {
    std::optional<std::string> repo;
    // Without a named repository, the test restore step carries none.
    if (test->repo) repo = QT_TRY(find_collection_profile(collection, *test->repo)).profile_name();
    steps.push_back(step_kind::TestRestore{repo, test->pick});
  } else {
    // Every other alternative was handled above, so the remainder must be a re-create. A new
    // request alternative would make `std::get` throw here.
    const auto& recreate = std::get<request::Recreate>(request);
    const std::string repo = QT_TRY(find_collection_profile(collection, recreate.repo)).profile_name();
    std::optional<std::string> from;
    if (recreate.from) from = QT_TRY(find_collection_profile(collection, *recreate.from)).profile_name();
    // An absent `from` never equals `repo`, so only an explicit source naming the target itself
    // fails.
    if (from == repo) return std::unexpected(EngineError{EngineError::FromItself{repo}});
    if (repo == primary) {
      steps.push_back(step_kind::Recreate{repo, from, true});
    } else {
      // Example: re-creating b from primary a gives Recreate{a, none, false}, Recreate{b, none,
      // true}, Copy{b}, Forget{b}. `implicit_predecessor` chains these steps one after another.
      if (from == primary) from.reset();
      steps.push_back(step_kind::Recreate{primary, std::nullopt, false});
      steps.push_back(step_kind::Recreate{repo, from, true});
      steps.push_back(step_kind::Copy{repo});
      steps.push_back(step_kind::Forget{repo});
    }
  }
  return steps;
}

}  // namespace

std::expected<Repository, EngineError> find_collection_profile(const Collection& collection, std::string_view name) {
  if (const ProfileModel* profile = collection.find_repository(name)) return Repository{profile};
  return std::unexpected(EngineError{EngineError::NotARepository{std::string(name), collection.name()}});
}

std::expected<Repository, EngineError> find_collection_repository(const Collection& collection,
                                                                  const std::optional<std::string>& name) {
  // Unlike `find_collection_profile`, an unknown name here fails with `NotOfProfile`.
  if (!name) return collection.primary();
  if (const ProfileModel* profile = collection.find_repository(*name)) return Repository{profile};
  return std::unexpected(EngineError{EngineError::NotOfProfile{*name, collection.name()}});
}

std::vector<StepKind> plan_copy_and_forget_steps(const Collection& collection) {
  std::vector<StepKind> steps;
  for (const ProfileModel* target : collection.targets) {
    steps.push_back(step_kind::Copy{target->name});
    steps.push_back(step_kind::Forget{target->name});
  }
  // Missing targets get a copy but no forget, since the forget filter would drop a forget on an
  // unknown repository.
  for (const auto& name : collection.missing_targets) steps.push_back(step_kind::Copy{name});
  steps.push_back(step_kind::Forget{collection.name()});
  return steps;
}

std::expected<std::vector<StepKind>, EngineError> plan_check_steps(const Collection& collection,
                                                                   const std::vector<request::CheckEntry>& entries) {
  std::vector<StepKind> steps;
  for (const auto& entry : entries) {
    // A reading left open reaches this point only when `plan_run` was not applied to the request.
    if (!entry.reading) return std::unexpected(EngineError{EngineError::NoSubset{entry.repo}});
    auto repository = QT_TRY(find_collection_profile(collection, entry.repo));
    steps.push_back(step_kind::Check{repository.profile_name(), *entry.reading});
  }
  return steps;
}

std::string to_long_text(const PlanError& error) {
  if (const auto* engine = std::get_if<EngineError>(&error)) return to_long_text(*engine);
  return to_long_text(std::get<StateError>(error));
}

std::expected<Request, PlanError> plan_run(const Configuration& configuration, const Collection& collection,
                                           const Request& request) {
  const auto* check = std::get_if<request::Check>(&request);
  // A request that is not a check is returned unchanged.
  if (check == nullptr) return request;
  std::vector<CheckPlanStep> steps;
  for (const auto& entry : check->entries) steps.push_back({entry.repo, entry.reading});
  CheckSubsetsSources<PlanError> sources{
      .find_profile = [&](const std::string& repo) -> std::expected<const ProfileEnv*, PlanError> {
        auto repository = find_collection_profile(collection, repo);
        if (!repository) return std::unexpected(PlanError{repository.error()});
        return &repository->profile->env;
      },
      .backup_profile = &collection.profile->env,
      .record_subsets = [&](const std::string& repo, std::uint32_t subsets) -> std::expected<std::uint32_t, PlanError> {
        // With no store, each repository is treated as having one subset, and nothing is written.
        if (!configuration.services->store) return 1;
        auto taken = record_subsets_setting(*configuration.services->store, repo, subsets);
        if (!taken) return std::unexpected(PlanError{taken.error()});
        return *taken;
      },
      .no_subsets = [](const std::string& value) { return PlanError{EngineError{EngineError::NoSubsets{value}}}; },
  };
  QT_TRY_VOID(read_check_subsets<PlanError>(steps, sources));
  request::Check planned;
  // Entries come back in their original order, now carrying decided readings.
  for (auto& step : steps) planned.entries.push_back({std::move(step.repo), step.reading});
  return Request{std::move(planned)};
}

std::expected<std::vector<PlannedStep>, EngineError> plan_steps(const Request& request, const Collection& collection) {
  auto kinds = QT_TRY(request_steps(request, collection));
  // Forgets are filtered before any needs are computed, so needs index the filtered list.
  std::erase_if(kinds, [&](const StepKind& step) {
    if (!is_forget(step)) return false;
    const ProfileModel* profile = collection.find_repository(std::get<step_kind::Forget>(step).repo);
    return profile == nullptr || !profile->has_keep_rule;
  });
  std::vector<PlannedStep> plan;
  for (const auto& kind : kinds) {
    PlannedStep step{kind, {}};
    if (const auto* forget = std::get_if<step_kind::Forget>(&kind)) {
      if (forget->repo != collection.name()) {
        // Example: primary a with targets b (keep rule) and c (no keep rule) gives Snapshot a (0),
        // Copy b (1), Forget b (2), Copy c (3), Forget a (4). Forget b needs [1], and Forget a
        // needs [1, 3].
        if (auto copy = copy_step_to(kinds, forget->repo)) step.needs.push_back(*copy);
      } else {
        // A copy target whose profile is missing owes snapshots that nobody can tell apart, so
        // its failed copy holds the forget back as any failed copy does.
        for (const ProfileModel* target : collection.targets) {
          if (auto copy = copy_step_to(kinds, target->name)) step.needs.push_back(*copy);
        }
        for (const std::string& target : collection.missing_targets) {
          if (auto copy = copy_step_to(kinds, target)) step.needs.push_back(*copy);
        }
      }
    }
    plan.push_back(std::move(step));
  }
  return plan;
}

std::optional<std::size_t> implicit_predecessor(const Request& request, std::size_t index) {
  // In a backup every later step waits for the snapshot at index 0. In a re-create each step waits
  // for the one before it.
  if (index == 0) return std::nullopt;
  if (std::holds_alternative<request::Backup>(request)) return 0;
  if (std::holds_alternative<request::Recreate>(request)) return index - 1;
  return std::nullopt;
}

}  // namespace quarrytide
