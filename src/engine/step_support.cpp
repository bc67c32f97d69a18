/*
 * Helpers that each repository step calls: the stop test, a ledger write of one change, recording
 * whether a repository is missing as its folder shows now, pushing a failure result, and the short
 * snapshot id.
 */
#include "engine/step_support.hpp"

#include <span>

#include "engine/step_kind.hpp"
#include "engine/step_outcome.hpp"
#include "profiles/configuration.hpp"
#include "profiles/profile_folders.hpp"

namespace quarrytide {

bool step_stopping(const RunContext& context) {
  RunCallSink sink = context.sink;
  // The step counts as stopping when either its own sink asks it to stop or the run scope's stop
  // token has been requested.
  return sink.step_stop_asked() || context.scope->stop.stop_requested();
}

void send_ledger_change(const Configuration& configuration, std::string_view name, LedgerChange change) {
  if (!configuration.services->store) return;
  // Wraps the single change in a span of one element so it goes through the same one-transaction
  // path as batches.
  save_state_or_log(*configuration.services->store, name, std::span(&change, 1));
}

bool mark_missing(const Configuration& configuration, const Repository& repository) {
  const bool created = repository_seems_created(*repository.profile);
  // The ledger stores missing as the opposite of "seems created", and the caller gets "seems
  // created" back.
  send_ledger_change(configuration, repository.profile_name(), RepositoryMissing{repository.profile_name(), !created});
  return created;
}

void push_step_failure(const RunContext& context, std::string_view error) {
  const auto step = current_planned_step(context);
  push_step_result(context, step_label_text(step ? &*step : nullptr, error, step_stopping(context)));
}

// `substr` returns the whole id when it has 8 characters or fewer.
std::string short_snapshot_id(const SnapshotId& id) { return id.text.substr(0, 8); }

}  // namespace quarrytide
