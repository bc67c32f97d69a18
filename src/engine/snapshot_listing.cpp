#include "engine/snapshot_listing.hpp"

#include "profiles/configuration.hpp"

namespace quarrytide {

namespace {
RunnerError not_built() { return RunnerError{RusticError{RusticError::NoStatus{}}}; }
}  // namespace

std::expected<std::vector<Snapshot>, RunnerError> list_repo_snapshots(const Configuration&, const RunContext&,
                                                                     const Repository&) {
  return std::unexpected(not_built());
}

std::expected<std::vector<SnapshotGroup>, RunnerError> collect_snapshot_groups(const Configuration&, CallSink&,
                                                                              const Repository&,
                                                                              std::vector<std::string>) {
  return std::unexpected(not_built());
}

std::vector<std::string> source_snapshot_path(const BackupSource& source) { return source.snapshot_paths; }
std::vector<std::string> clone_current_path_list(const BackupSource& source) { return source.lexical_paths; }
void set_source_snapshot_path(const BackupSource&, std::vector<std::string>) {}

SourceSnapshots source_snapshots_in_group(const BackupSource&, std::string_view, std::string_view,
                                          const SnapshotGroup&) {
  return {};
}

}  // namespace quarrytide
