#include "engine/hooked_sources.hpp"

#include "profiles/configuration.hpp"

namespace quarrytide {

std::expected<void, RunnerError> learn_hooked_source_paths(const Configuration&, const RunContext&,
                                                          const Repository&) {
  return {};
}

void learn_paths_from_repositories(const Configuration&, const RunContext&) {}

std::vector<ProfileModel> unloaded_profile_models(const Configuration&,
                                                  const std::vector<std::pair<std::string, std::filesystem::path>>&) {
  return {};
}

std::set<std::string> unhooked_path_keys(const Configuration&, const std::vector<ProfileModel>&) { return {}; }

bool is_hooked_without_path(const BackupSource&) { return false; }

const Snapshot* next_hooked_candidate(const std::vector<SnapshotGroup>&, const std::set<std::string>&,
                                      const std::vector<const BackupSource*>&, CandidatePosition&) {
  return nullptr;
}

}  // namespace quarrytide
