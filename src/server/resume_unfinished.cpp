/*
 * Runs the start-up steps in a fixed order against the store and the server's callbacks. It then
 * restarts each settled web request through `start_run` and drops its queued row only after that
 * start succeeded.
 */
#include "server/resume_unfinished.hpp"

#include <vector>

#include "base/try.hpp"
#include "runs/events.hpp"
#include "state/resume.hpp"
#include "state/run_store.hpp"

namespace quarrytide {

namespace {

void log_not_restarted(const Queued& run, const std::string& error) {
  emit_server_event(run.record.collection, server_event::NotRestarted{run.record.label, error});
}

}  // namespace

std::expected<void, StateError> resume_unfinished(const StateStore& store, const ResumeServices& services) {
  if (services.log_configuration_warnings) services.log_configuration_warnings();
  // A count that cannot be read is passed over silently, as is a count of zero; only a positive
  // count is reported.
  if (auto unreadable = count_unreadable_runs(store); unreadable && *unreadable > 0) {
    emit_server_event(std::nullopt, server_event::RunsUnread{*unreadable});
  }
  if (services.start_missing_listings) services.start_missing_listings();
  close_interrupted_runs(store);

  // Web requests keep their rows until their new runs are registered, so none is lost.
  const std::vector<Queued> restarted = QT_TRY(settle_queued_runs(store, SettleWeb::Keep));
  for (const auto& run : restarted) {
    auto started = services.start_run(run.record.collection, *run.request, Trigger::Web);
    if (!started) {
      log_not_restarted(run, started.error());
      continue;
    }
    // Reached only after the new run was accepted. A failure to discard is logged with the same
    // event as a failed start, and the row then stays in the store.
    if (auto discarded = discard_queued_run(store, run.record.collection, run.record.id); !discarded) {
      log_not_restarted(run, to_long_text(discarded.error()));
    }
  }
  return {};
}

}  // namespace quarrytide
