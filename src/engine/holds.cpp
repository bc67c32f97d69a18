/*
 * Takes the locks, or holds, that a run step needs before it works on repositories, the CPU, a
 * disk or the network. `build_hold_list` turns a step's repositories into a sorted list of keyed
 * holds, and `acquire_holds` gives that list to a `HoldsCall`. The call first waits while a
 * scheduled run must not run on battery or on a metered network, then waits for the locks while
 * yielding to runs that `gives_way` puts ahead. It shows each wait in the run's live record and
 * adds its seconds to the step. The `HoldsGuard` it returns keeps the locks until it is released
 * or destroyed.
 */
#include "engine/holds.hpp"

#include <algorithm>
#include <array>

#include "base/hex.hpp"
#include "base/i18n.hpp"
#include "base/settings.hpp"
#include "base/try.hpp"
#include "engine/holds_wait_log.hpp"
#include "profiles/configuration.hpp"
#include "rustic/stats.hpp"
#include "state/live_runs.hpp"
#include "state/lock_wait.hpp"
#include "state/repo_facts.hpp"
#include "state/run_locks.hpp"
#include "sys/files.hpp"

namespace quarrytide {

// The one place where this file builds a `HoldsGuard` from its parts; `HoldsCall::run` creates its
// result through it.
class HoldsGuardAccess {
 public:
  static HoldsGuard make(std::optional<std::size_t> step, std::vector<Hold> holds, HeldLocks locks,
                         std::shared_ptr<LiveRun> live_run) {
    return HoldsGuard(step, std::move(holds), std::move(locks), std::move(live_run));
  }
};

namespace {

// Hold keys for network transfers; a hold with either key makes a scheduled wait also check for a
// metered network.
constexpr std::string_view upload = "upload";
constexpr std::string_view download = "download";

// The transfer holds of each `RepoUse`, by its value.
constexpr std::array<std::size_t, 4> transfer_counts{1, 1, 0, 2};
// Row i lists the names of the first `transfer_counts[i]` holds for the `RepoUse` value i; the
// empty names past each count are never read.
constexpr std::array<std::array<std::string_view, 2>, 4> transfer_names{{
    {{download, {}}},
    {{upload, {}}},
    {{{}, {}}},
    {{upload, download}},
}};

// How often a power or network wait reads the facts again (Linux sends a command no notice of
// their change).
constexpr auto facts_wait = std::chrono::minutes(1);

// Key and label are the same text, and the hold is always exclusive.
Hold named_hold(std::string_view name) { return Hold{std::string(name), sys::LockMode::Exclusive, std::string(name)}; }

bool is_maintenance(RunKind kind) { return kind == RunKind::Prune || kind == RunKind::Check; }

using LiveRunRecord = std::shared_ptr<const RunRecord>;

// An unset or unreadable setting counts as off.
bool read_flag(const Setting& setting) { return read_bool_setting(setting).value_or(false); }

// One call of `acquire_holds`: its hold list and what its waits show and remember.
class HoldsCall {
 public:
  // The step index and the start time are taken now, so `finish` adds the call's whole span, waits
  // included, to the step that was current when the call began.
  HoldsCall(const Configuration& configuration, const RunContext& context, std::vector<Hold> holds)
      : configuration_(configuration),
        context_(context),
        holds_(std::move(holds)),
        step_(context.sink.current_step()),
        live_run_(context.live_run),
        clock_(configuration.services->clock),
        started_(clock_->clock_now()) {}

  std::expected<HoldsGuard, StateError> run();

 private:
  [[nodiscard]] std::expected<void, StateError> wait_for_power_and_network();
  [[nodiscard]] std::expected<HeldLocks, StateError> take_locks();
  std::optional<std::size_t> waiting_run_ahead(std::span<const LiveRunRecord> live) const;
  void show_busy(const Hold& busy, std::span<const LiveRunRecord> live);
  std::optional<StopReason> stop_asked() const;
  void finish(bool taken);

  const Configuration& configuration_;
  const RunContext& context_;
  std::vector<Hold> holds_;
  std::optional<std::size_t> step_;
  std::shared_ptr<LiveRun> live_run_;
  std::shared_ptr<const Clock> clock_;
  Timestamp started_;
  ReportedWait reported_;
  bool waited_ = false;
};

// A cancel of this step wins over a stop of the whole process.
std::optional<StopReason> HoldsCall::stop_asked() const {
  RunCallSink sink(context_.sink);
  if (sink.step_stop_asked()) return StopReason::Cancelled;
  if (configuration_.services->stopping()) return StopReason::Interrupted;
  return std::nullopt;
}

std::expected<void, StateError> HoldsCall::wait_for_power_and_network() {
  // Only runs started by the schedule wait for power or network; manual runs go straight to the
  // locks.
  if (!live_run_ || live_run_->trigger() != Trigger::Schedule) return {};
  const bool needs_network =
      std::ranges::any_of(holds_, [](const Hold& hold) { return hold.key == upload || hold.key == download; });
  ProcessSignal& signal = ProcessSignal::instance();
  std::optional<std::string> shown;
  for (;;) {
    // The change count is read before the facts, so a change that lands between the reading and
    // the wait still wakes the wait at once.
    const std::uint64_t seen = signal.changes();
    std::optional<std::string> reason;
    // Battery is checked first, so while on battery the shown reason is "power" even on a metered
    // network.
    if (read_flag(setting::SKIP_ON_BATTERY) && configuration_.services->platform->on_battery_power()) {
      reason = "power";
    } else if (needs_network && read_flag(setting::SKIP_ON_METERED) &&
               configuration_.services->platform->on_metered_network()) {
      reason = "unmetered";
    }
    if (!reason) return {};
    // A stop during this wait ends the call before any lock is tried.
    if (auto stop = stop_asked()) return std::unexpected(StateError::Stopped{*stop});
    // The activity and the live holds are written only when the reason changes, not on every pass
    // of the loop.
    if (reason != shown) {
      set_step_activity(context_, run_activity::WaitingFor{*reason, {}}, WithDoingLabel::No);
      set_step_holds(*live_run_, step_, Holds{{}, reason});
      shown = reason;
      waited_ = true;
    }
    // Returns on a signal change, on a stop, or after `facts_wait` at the latest, and then the
    // loop reads the facts again.
    wait_for_signal_change(signal, seen, facts_wait, configuration_.services->stop());
  }
}

// The index of the hold for which a waiting run of another process or of this one goes first.
std::optional<std::size_t> HoldsCall::waiting_run_ahead(std::span<const LiveRunRecord> live) const {
  // Without a live run this call has no kind or id to compare, so it never yields.
  if (!live_run_) return std::nullopt;
  const RunKind mine = live_run_->record().kind;
  // Holds are checked in list order, so the index returned is the first of this call's holds that
  // some run ahead is waiting for.
  for (std::size_t index = 0; index < holds_.size(); ++index) {
    for (const LiveRunRecord& shared : live) {
      const RunRecord& other = *shared;
      if (!running_step_waits_for(other, holds_[index].label)) continue;
      // The run's own records are skipped, so a run never yields to itself.
      if (other.collection == live_run_->collection() && other.id == live_run_->run_id()) continue;
      if (gives_way(mine, live_run_->run_id(), other.kind, other.id)) return index;
    }
  }
  return std::nullopt;
}

void HoldsCall::show_busy(const Hold& busy, std::span<const LiveRunRecord> live) {
  if (live_run_) set_step_holds(*live_run_, step_, Holds{{}, busy.label});
  // Each holder is one run, matched by pid, trigger, collection and kind. Each gets every busy
  // label it holds once, even where an id hold and a location hold share a label.
  std::vector<LockHolder> holders;
  for (const Hold& hold : holds_) {
    for (const LiveRunRecord& shared : live) {
      const RunRecord& run = *shared;
      if (!running_step_uses(run, hold.label)) continue;
      // Another repository of this same run holds it: the step waits for the hold, not for a run.
      if (live_run_ && run.collection == live_run_->collection() && run.id == live_run_->run_id()) continue;
      auto found = std::ranges::find_if(holders, [&](const LockHolder& holder) {
        return holder.pid == run.pid && holder.trigger == run.trigger && holder.collection == run.collection &&
               holder.kind == run.kind;
      });
      if (found == holders.end()) {
        holders.push_back(LockHolder{.trigger = run.trigger, .pid = run.pid, .collection = run.collection, .kind = run.kind});
        found = std::prev(holders.end());
      }
      if (std::ranges::find(found->locks, hold.label) == found->locks.end()) found->locks.push_back(hold.label);
    }
  }
  const RunActivity activity = run_activity::WaitingFor{busy.label, std::move(holders)};
  // The step's activity is set only when `log_holds_wait` says so, using `reported_` to remember
  // what this call already reported.
  if (log_holds_wait(reported_, context_.collection().name(), activity, context_.state.get())) {
    set_step_activity(context_, activity, WithDoingLabel::No);
  }
  waited_ = true;
}

std::expected<HeldLocks, StateError> HoldsCall::take_locks() {
  // Without a state store there is nothing to lock against, so the call holds nothing and never
  // waits.
  if (!configuration_.services->store) return HeldLocks{};
  const StateStore& store = *configuration_.services->store;
  std::vector<LockRequest> requests;
  // `holds_` is already sorted and unique by key, so every call requests its locks in the same
  // order.
  for (const Hold& hold : holds_) requests.push_back({hold.key, hold.mode, hold.label});
  // Read once a pass for both who goes first and who holds what.
  std::vector<LiveRunRecord> live;
  return wait_for_locks({
      .folder = store.folder,
      .requests = std::move(requests),
      // Woken by freed locks and by the end of another wait of this process, not by every
      // change of the state: a run ahead in another process is seen at the next look.
      .goes_first = [&]() -> std::expected<std::optional<WaitBehind>, StateError> {
        // `goes_first` refills `live` on each pass; `show` below reads the list from the latest
        // pass.
        live = live_running_runs(store);
        const std::optional<std::size_t> ahead = waiting_run_ahead(live);
        if (!ahead) return std::nullopt;
        // The run ahead is about to take the lock: watching it would only wake this wait again.
        return WaitBehind{LockBusy{holds_[*ahead].key, holds_[*ahead].mode}, WatchBusy::No};
      },
      .show = [&](const LockBusy& busy) {
        // `busy.name` must be the key of one of this call's holds; the found iterator is
        // dereferenced unchecked.
        show_busy(*std::ranges::find(holds_, busy.name, &Hold::key), live);
      },
      .stop_asked = [this] { return stop_asked(); },
      .stop = configuration_.services->stop(),
  });
}

void HoldsCall::finish(bool taken) {
  // Runs on success and on failure alike, so no waiting activity outlives the call.
  clear_step_activities(context_);
  if (!live_run_) return;
  Holds holds;
  if (taken) {
    for (const Hold& hold : holds_) {
      // Labels are deduplicated because a repository's id hold and location hold share one label.
      if (std::ranges::find(holds.in_use, hold.label) == holds.in_use.end()) holds.in_use.push_back(hold.label);
    }
  }
  set_step_holds(*live_run_, step_, holds);
  if (!waited_) return;
  // A wait that went first has ended: those behind it look again.
  ProcessSignal::instance().bump();
  if (!step_) return;
  const auto span = clock_->clock_now() - started_;
  // Clamped at zero, so a clock that moved backwards adds nothing rather than wrapping to a huge
  // count.
  const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(span).count()));
  live_run_->change_guard([&](RunGuard& guard) {
    // The index is checked because the step list may not hold this step.
    if (*step_ < guard.record.steps.size()) guard.record.steps[*step_].waited += seconds;
  });
}

std::expected<HoldsGuard, StateError> HoldsCall::run() {
  auto outcome = [&]() -> std::expected<HeldLocks, StateError> {
    // The power and network wait comes first, so a stop or a failure there returns before any lock
    // is requested.
    QT_TRY_VOID(wait_for_power_and_network());
    return take_locks();
  }();
  finish(outcome.has_value());
  if (!outcome) return std::unexpected(std::move(outcome).error());
  return HoldsGuardAccess::make(step_, std::move(holds_), std::move(*outcome), live_run_);
}

}  // namespace

HoldsGuard::HoldsGuard(std::optional<std::size_t> step, std::vector<Hold> holds, HeldLocks locks,
                       std::shared_ptr<LiveRun> live_run)
    : step_(step), holds_(std::move(holds)), locks_(std::move(locks)), live_run_(std::move(live_run)) {}

// The moved-from guard ends with no live run, so its own release does not clear the holds this
// guard now shows.
HoldsGuard::HoldsGuard(HoldsGuard&& other) noexcept
    : step_(other.step_), holds_(std::move(other.holds_)), locks_(std::move(other.locks_)),
      live_run_(std::move(other.live_run_)) {
  other.live_run_.reset();
}

HoldsGuard& HoldsGuard::operator=(HoldsGuard&& other) noexcept {
  if (this != &other) {
    // This guard's current holds are released before the other's are taken over.
    release();
    step_ = other.step_;
    holds_ = std::move(other.holds_);
    locks_ = std::move(other.locks_);
    live_run_ = std::move(other.live_run_);
    other.live_run_.reset();
  }
  return *this;
}

HoldsGuard::~HoldsGuard() { release(); }

void HoldsGuard::release() {
  // Clears the holds shown in the live record first, then empties the lock list.
  if (live_run_) set_step_holds(*live_run_, step_, Holds{});
  live_run_.reset();
  locks_.locks.clear();
}

std::expected<HoldsGuard, StateError> acquire_holds(const Configuration& configuration, const RunContext& context,
                                                    CpuHold cpu, std::span<const RepoHold> repositories) {
  std::vector<IdentifiedRepo> identified;
  for (const RepoHold& hold : repositories) {
    identified.push_back({repository_hold_id(configuration, context, hold.repository), hold.repository, hold.use});
  }
  // Every repository's id is resolved first, and that may run rustic; the hold list is built only
  // after all ids are known.
  return HoldsCall(configuration, context, build_hold_list(cpu, identified)).run();
}

std::string repository_hold_id(const Configuration& configuration, const RunContext& context,
                               const Repository& repository) {
  const std::string& location = repository.repository_key();
  if (configuration.services->store) {
    // A stored id saves a rustic call. Without a store, each call asks rustic.
    if (auto stored = read_repo_ids(*configuration.services->store, location)) return *stored;
  }
  RunCallSink sink(context.sink);
  auto output = invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder,
                              {"cat", "config"}, nullptr, false);
  // Any failure to read the config falls back to the location as the hold id; `build_hold_list`
  // then adds no separate location hold.
  if (!output) return location;
  auto checked = check_rustic_outcome(std::move(*output));
  if (!checked) return location;
  auto config = read_repo_config(*checked, configuration.rustic.binary.version);
  if (!config) return location;
  if (configuration.services->store) {
    // A failed write is ignored: the next call reads the id from rustic again.
    ignore_error(record_repo_id(*configuration.services->store, location, config->id),
                 "the id is read again next time");
  }
  return config->id;
}

// The mount point as the decimal text of its 64-bit FNV-1a hash, so any mount path turns into a
// short key made only of digits.
std::string volume_key(std::string_view mount_point) { return std::to_string(fnv1a_64(mount_point)); }

std::filesystem::path mount_folder(const std::filesystem::path& path, const sys::VolumeSources& sources) {
  // A path whose volume cannot be found is returned unchanged.
  if (auto volume = sys::volume_of_path(path, sources)) return *volume;
  return path;
}

std::optional<Hold> disk_hold(const std::filesystem::path& path, const sys::VolumeSources& sources) {
  const auto mount = sys::mount_of_path(path, sources);
  // An unknown mount gets an exclusive hold on the path itself, so steps on that same path still
  // exclude each other.
  if (!mount) return named_hold("disk:" + path.string());
  // A volume without a seek penalty needs no disk hold, so parallel steps may share it.
  if (!sys::incurs_seek_penalty(*mount, sources)) return std::nullopt;
  // Keyed by the hashed mount point and labelled with the readable mount point.
  return Hold{"disk:" + volume_key(mount->mount_point), sys::LockMode::Exclusive, "disk:" + mount->mount_point};
}

std::vector<Hold> build_hold_list(CpuHold cpu, std::span<const IdentifiedRepo> repositories,
                                  const sys::VolumeSources& sources) {
  std::vector<Hold> holds;
  if (cpu == CpuHold::Yes) holds.push_back(named_hold("cpu"));
  for (const IdentifiedRepo& repo : repositories) {
    const auto use = static_cast<std::size_t>(repo.use);
    // `RepoUse` values 2 and up hold the repository exclusively; lower values share it.
    const sys::LockMode mode = use >= 2 ? sys::LockMode::Exclusive : sys::LockMode::Shared;
    const std::string label = "repo:" + repo.repository.profile_name();
    holds.push_back(Hold{"repo:" + repo.id, mode, label});
    // A repository is also held by its location for its whole life: a step that took its holds
    // before the id could be read (the location stands in for it) and one that holds the id must
    // still exclude each other.
    const std::string& location = repo.repository.repository_key();
    if (!location.empty() && location != repo.id) holds.push_back(Hold{"repo:" + location, mode, label});
    // Exclusive use takes neither transfer nor disk holds.
    if (repo.use == RepoUse::Exclusive) continue;
    const auto& local = repo.repository.local_path();
    // A repository with no local path or on a network path holds the transfer names of its use; a
    // local one holds its disk instead.
    if (!local || sys::is_network_path(*local, sources)) {
      for (std::size_t i = 0; i < transfer_counts[use]; ++i) holds.push_back(named_hold(transfer_names[use][i]));
    } else if (auto disk = disk_hold(*local, sources)) {
      holds.push_back(std::move(*disk));
    }
  }
  // The stable sort keeps the original order within equal keys, so `unique` keeps the first hold
  // added for each key and its mode. Example: a repository listed once as shared and then as
  // exclusive keeps only the shared hold.
  std::ranges::stable_sort(holds, {}, &Hold::key);
  auto [first, last] = std::ranges::unique(holds, {}, &Hold::key);
  holds.erase(first, last);
  return holds;
}

// A maintenance run yields to any run that is not maintenance, and to maintenance runs with a
// smaller id. Any other run yields only to runs that are not maintenance and have a smaller id.
// Example: a prune with id 5 yields to a backup with id 9, but a backup with id 5 does not yield
// to a check with id 2.
bool gives_way(RunKind mine, std::int64_t my_id, RunKind other, std::int64_t other_id) {
  if (is_maintenance(mine)) return !is_maintenance(other) || other_id < my_id;
  return !is_maintenance(other) && other_id < my_id;
}

void wait_for_signal_change(ProcessSignal& signal, std::uint64_t seen, std::chrono::nanoseconds timeout,
                            std::stop_token stop) {
  const auto now = std::chrono::steady_clock::now();
  // A timeout too large to add to now saturates at the clock's maximum instead of overflowing, so
  // it means "no deadline".
  const auto deadline = timeout >= std::chrono::steady_clock::time_point::max() - now
                            ? std::chrono::steady_clock::time_point::max()
                            : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  signal.wait_for_change(seen, deadline, std::move(stop));
}

}  // namespace quarrytide
