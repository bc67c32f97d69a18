/*
 * Turns a request into a run and carries that run from queue to finish. `enqueue_request` either
 * reserves a run (for schedules and dry runs) or plans the request and registers it, unless an
 * equal unfinished run whose lock is still held already exists. `execute_request` narrows a prune
 * or check request to the repositories it takes in the shared `InflightSet`, keeps the check
 * subsets it gives up owed in the ledger, and then gets a `RunClaim` from `claim_run`. `claim_run`
 * tries the kind locks once for a reserved run; for a queued run it waits through `wait_for_turn`
 * and shows that wait in the run registry. The claim lives until `run_steps` returns.
 */
#include "engine/run_entry.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <set>
#include <stop_token>

#include "engine/holds_wait_log.hpp"
#include "engine/run_plan.hpp"
#include "engine/run_registry.hpp"
#include "engine/step_outcome.hpp"
#include "profiles/configuration.hpp"
#include "state/lock_wait.hpp"
#include "state/run_locks.hpp"
#include "state/run_rows.hpp"
#include "state/state_store.hpp"

namespace quarrytide {
namespace {

// Whether a queued or running run already does what the request asks: another one would only
// repeat it. A restore, a test restore and a re-creation are each asked for once.
bool meets_request(const Queued& other, const Request& request) {
  const RunKind kind = request_kind(request);
  // Only these four kinds can be joined; every other kind returns false here, so it is always
  // registered as a new run.
  if (kind != RunKind::Backup && kind != RunKind::Copy && kind != RunKind::Prune && kind != RunKind::Check) {
    return false;
  }
  // A record with no stored request never matches. The whole request is compared, so a prune of
  // repositories a and b does not match a prune of a alone.
  return other.request && *other.request == request;
}

// The ledger learns that a check subset owed by a run that did not check it stays owed.
void record_owed_subsets(const StateStore& store, std::string_view collection, const request::Check& check,
                         const std::function<bool(const std::string&)>& owed) {
  std::vector<LedgerChange> changes;
  for (const auto& entry : check.entries) {
    // Entries with no reading, and entries whose repository the caller does not call owed, are
    // skipped. Of the readings, only subset readings produce a change.
    if (!entry.reading || !owed(entry.repo)) continue;
    if (const auto* subset = std::get_if<CheckReading::Subset>(&entry.reading->value)) {
      changes.push_back(SubsetChecked{entry.repo, subset->n, SubsetOutcome::CheckOwed});
    }
  }
  // Each change goes to the store in its own call, as a one-element span.
  for (const auto& change : changes) save_state_or_log(store, collection, std::span(&change, 1));
}

// The error names the store's `locks` folder as its path, whatever lock file failed.
StateError lock_folder_error(const StateStore& store, std::error_code code) {
  return StateError{StateError::Io{(store.folder / "locks").string(), code}};
}

// One claim of a queued run: its attempts until it holds its kind locks or fails. A run of an
// equal request elsewhere goes first; the claim waits for that run's lock.
[[nodiscard]] std::expected<RunClaim, StateError> wait_for_turn(const Configuration& configuration,
                                                                const StateStore& store,
                                                                const Collection& collection,
                                                                const Request& request, const RunGuard& guard) {
  // This is null when the services' registry is not a `RunRegistry`, so `show` checks it before
  // use.
  const std::shared_ptr<RunRegistry> registry = run_registry(*configuration.services);
  // This lives for the whole wait and is shared by every `show` call. The registry is updated only
  // when `log_holds_wait` returns true.
  ReportedWait reported;
  // A dry-run store passes an empty state file path.
  return wait_for_locks({
      .folder = store.folder,
      .requests = kind_lock_requests(collection.name(), request),
      .state_file = store.dry_run ? std::filesystem::path() : store.folder / state_file_name,
      .goes_first = [&]() -> std::expected<std::optional<WaitBehind>, StateError> {
        // A failed lookup ends the wait with that error. When no run is found, nothing goes first;
        // otherwise the claim waits for that run's lock in exclusive mode and watches it.
        auto ahead = find_run_elsewhere(store, guard, request);
        if (!ahead) return std::unexpected(std::move(ahead.error()));
        if (!*ahead) return std::nullopt;
        return WaitBehind{LockBusy{std::move(**ahead), sys::LockMode::Exclusive}, WatchBusy::Yes};
      },
      .show = [&](const LockBusy&) {
        // On each busy callback the queued requests are listed again, so the holders shown follow
        // the queue as it changes.
        const auto unfinished = list_queued_requests(store, collection.name());
        const RunActivity activity = wait_activity(run_lock_held(store, unfinished, guard, request));
        if (log_holds_wait(reported, collection.name(), activity) && registry) {
          set_waiting_activity(*registry, collection.name(), guard.record.id, activity);
        }
      },
      .stop = configuration.services->stop(),
  });
}

}  // namespace

std::expected<Enqueued, StateError> enqueue_request(const Configuration& configuration, const StateStore& store,
                                                    const Collection& collection, Request request, Trigger trigger) {
  // Reserved runs skip both planning and the duplicate search, so a scheduled check keeps its
  // readings as given here.
  if (trigger == Trigger::Schedule || store.dry_run) {
    RunGuard reserved = reserve_run(store, collection.name(), std::move(request), trigger);
    reserved.stop = configuration.services->stop();
    return reserved;
  }
  // When planning fails, the request is registered as given. Planning comes before the comparison,
  // so a check joins only a run whose decided readings are equal.
  if (auto planned = plan_run(configuration, collection, request)) request = std::move(*planned);
  for (auto& queued : list_queued_requests(store, collection.name())) {
    const RunStatus status = queued.record.status;
    // Finished records are never joined.
    if (status != RunStatus::Queued && status != RunStatus::Running) continue;
    if (!meets_request(queued, request)) continue;
    // A queued or running record whose lock no process holds any more is passed over, and the
    // request is registered anew.
    if (!is_resource_locked(store, queued.record)) continue;
    // The first matching record, in list order, is returned.
    return AlreadyQueued{std::move(queued.record)};
  }
  auto registered = register_run(store, collection.name(), std::move(request), trigger);
  if (!registered) return std::unexpected(registered.error());
  registered->stop = configuration.services->stop();
  return std::move(*registered);
}

std::optional<RunClaim> claim_run(const Configuration& configuration, const StateStore& store,
                                  const Collection& collection, const Request& request,
                                  std::vector<RunResult>& results, const RunGuard* queued) {
  if (queued == nullptr) {
    // A reserved run makes a single attempt. A lock I/O failure becomes an `error` result, and a
    // busy lock becomes `running-already`.
    auto outcome = try_lock_all(store.folder, kind_lock_requests(collection.name(), request));
    if (!outcome) {
      results.push_back(run_result::Error{to_long_text(lock_folder_error(store, outcome.error()))});
      return std::nullopt;
    }
    if (auto* claim = std::get_if<RunClaim>(&*outcome)) return std::move(*claim);
    results.push_back(run_result::RunningAlready{});
    return std::nullopt;
  }
  // The waiting activity is cleared on both success and failure, so the registry never keeps a
  // wait that has ended.
  auto claimed = wait_for_turn(configuration, store, collection, request, *queued);
  if (const auto registry = run_registry(*configuration.services)) {
    set_waiting_activity(*registry, collection.name(), queued->record.id, std::nullopt);
  }
  if (claimed) return std::move(*claimed);
  std::string text = to_long_text(claimed.error());
  // If the stored record still exists, the failure was an interruption or a lock file. A missing
  // record means the run was taken out of the queue, which is reported as `dequeued`.
  if (read_run_record(store, collection.name(), queued->record.id)) {
    results.push_back(run_result::Error{std::move(text)});
  } else {
    results.push_back(run_result::Dequeued{std::move(text)});
  }
  return std::nullopt;
}

RequestResults execute_request(const Configuration& configuration, const Collection& collection, RunGuard guard,
                               InflightSet& inflight, const StepExecutor& execute) {
  RequestResults results{std::string(collection.name()), {}};
  guard.stop = configuration.services->stop();
  const RunKind kind = request_kind(guard.request);
  auto* prune = std::get_if<request::Prune>(&guard.request);
  auto* check = std::get_if<request::Check>(&guard.request);
  // Only a prune or check that names repositories is narrowed; an empty one goes straight to
  // claiming.
  if ((prune != nullptr && !prune->repos.empty()) || (check != nullptr && !check->entries.empty())) {
    // The word prefixes the inflight keys, so "prune:a" and "check:a" are distinct. A prune and a
    // check of one repository do not hold each other back.
    const std::string word = kind == RunKind::Prune ? "prune" : "check";
    std::vector<std::string> repos;
    if (prune != nullptr) repos = prune->repos;
    if (check != nullptr) {
      for (const auto& entry : check->entries) repos.push_back(entry.repo);
    }
    std::set<std::string> taken;
    {
      std::lock_guard lock(inflight.mutex);
      for (const auto& repo : repos) {
        // Insertion fails when the key is already taken. Example: check entries a and b while
        // "check:a" is taken gives taken = {b}. Entry a's subset is then recorded as owed and the
        // check narrowed to b. A repository listed twice is taken by its first insert and stays in
        // `taken`.
        if (inflight.taken.insert(word + ":" + repo).second) taken.insert(repo);
      }
    }
    const auto not_taken = [&](const std::string& repo) { return !taken.contains(repo); };
    if (check != nullptr) record_owed_subsets(guard.store, collection.name(), *check, not_taken);
    // When nothing is taken the run ends here with no results and without claiming locks.
    if (taken.empty()) {
      drop_run_guard(std::move(guard));
      return results;
    }
    if (prune != nullptr) std::erase_if(prune->repos, not_taken);
    if (check != nullptr) {
      std::erase_if(check->entries, [&](const request::CheckEntry& entry) { return not_taken(entry.repo); });
    }
  }
  // Copies are made because the guard is consumed later, by `run_steps` or `drop_run_guard`.
  const StateStore store = guard.store;
  const Request request = guard.request;
  // Only a record stored as `Queued` waits its turn; any other record makes the single attempt.
  std::optional<RunClaim> claim = claim_run(configuration, store, collection, request, results.results,
                                            guard.record.status == RunStatus::Queued ? &guard : nullptr);
  if (!claim) {
    // When the claim fails, every subset of the narrowed check stays owed.
    if (const auto* owed = std::get_if<request::Check>(&request)) {
      record_owed_subsets(store, collection.name(), *owed, [](const std::string&) { return true; });
    }
    drop_run_guard(std::move(guard));
    return results;
  }
  RunReport report = run_steps(configuration, collection, std::move(guard), inflight, execute);
  std::ranges::move(report.results, std::back_inserter(results.results));
  results.status = report.status;
  results.record_kept = report.record_kept;
  // The claim is released only after the steps ended and their results were gathered, so the kind
  // locks are held for the whole run.
  claim.reset();
  return results;
}

// The pair's first member is the lock label; each blocker becomes one holder, in order.
RunActivity wait_activity(const std::pair<std::string, std::vector<Blocker>>& held) {
  std::vector<LockHolder> holders;
  for (const Blocker& blocker : held.second) {
    holders.push_back(LockHolder{.trigger = blocker.trigger, .pid = blocker.pid, .locks = blocker.labels,
                                 .status = blocker.status, .collection = blocker.collection, .kind = blocker.kind});
  }
  return run_activity::WaitingFor{held.first, std::move(holders)};
}

}  // namespace quarrytide
