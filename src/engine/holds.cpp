#include "engine/holds.hpp"

#include "profiles/configuration.hpp"

namespace quarrytide {

HoldsGuard::HoldsGuard(std::optional<std::size_t> step, std::vector<Hold> holds, HeldLocks locks,
                       std::shared_ptr<LiveRun> live_run)
    : step_(step), holds_(std::move(holds)), locks_(std::move(locks)), live_run_(std::move(live_run)) {}

HoldsGuard::HoldsGuard(HoldsGuard&& other) noexcept
    : step_(other.step_), holds_(std::move(other.holds_)), locks_(std::move(other.locks_)),
      live_run_(std::move(other.live_run_)) {
  other.live_run_.reset();
}

HoldsGuard& HoldsGuard::operator=(HoldsGuard&& other) noexcept {
  if (this != &other) {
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
  if (live_run_) set_step_holds(*live_run_, step_, Holds{});
  live_run_.reset();
  locks_.locks.clear();
}

std::expected<HoldsGuard, StateError> acquire_holds(const Configuration&, const RunContext&, CpuHold,
                                                    std::span<const RepoHold>) {
  return std::unexpected(StateError(StateError::Stopped{StopReason::Cancelled}));
}

std::string repository_hold_id(const Configuration&, const RunContext&, const Repository& repository) {
  return repository.repository_key();
}

std::optional<std::string> read_config_id(std::string_view) { return std::nullopt; }

std::optional<Hold> disk_hold(const std::filesystem::path&, const sys::VolumeSources&) { return std::nullopt; }

std::string volume_key(std::string_view) { return {}; }

std::filesystem::path mount_folder(const std::filesystem::path& path, const sys::VolumeSources&) { return path; }

std::vector<Hold> build_hold_list(CpuHold, std::span<const IdentifiedRepo>, const sys::VolumeSources&) { return {}; }

std::vector<RunRecord> runs_waiting_for(const StateStore&, std::string_view) { return {}; }
std::vector<RunRecord> runs_using(const StateStore&, std::string_view) { return {}; }

bool gives_way(RunKind, std::int64_t, RunKind, std::int64_t) { return false; }

bool log_holds_wait(ReportedWait&, std::string_view, const RunActivity&) { return false; }

void wait_for_signal_change(ProcessSignal&, std::uint64_t, std::chrono::nanoseconds) {}

}  // namespace quarrytide
