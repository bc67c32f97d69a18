// Learning the snapshot paths of hooked sources: a source whose run-before hook produces what it
// backs up, so that the profile does not say under which paths rustic records its snapshots.
// When nothing is recorded yet, the repository's snapshots are listed unfiltered and those that
// belong to no other source of any profile are assigned to the hooked sources still without a
// path, newest path sets first. What is learned goes into the source's cell of the loaded
// configuration and into the state store. Any thread may learn; the cell has its own lock.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/run_context.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "profiles/profile_folders.hpp"
#include "profiles/profile_model.hpp"
#include "rustic/cli.hpp"
#include "rustic/snapshot.hpp"

namespace quarrytide {

struct Configuration;

// Learns from one repository; nothing runs when no source of the collection lacks a path, and
// nothing is recorded when fewer distinct candidate path sets than such sources are found.
// Callers may drop the error (the profile folders cannot be scanned, the listing failed).
[[nodiscard]] std::expected<void, ConfigurationError> learn_hooked_source_paths(const Configuration& configuration,
                                                                        const RunContext& context,
                                                                        const Repository& repository);

// Learns from the primary, then each copy target, while a source still lacks a path.
void learn_paths_from_repositories(const Configuration& configuration, const RunContext& context);

// The models of the profile files that the configuration did not load, in file order; files
// that rustic or the reader refuses are left out.
std::vector<ProfileModel> unloaded_profile_models(const Configuration& configuration,
                                                  const std::vector<ProfileFile>& files);

// The path keys of every source that is not hooked, of the loaded profiles and the unloaded ones.
std::set<std::string> unhooked_path_keys(const Configuration& configuration, const std::vector<ProfileModel>& unloaded);

// Whether a source is hooked and still lacks a recorded path.
bool is_hooked_without_path(const BackupSource& source);

// Walks the candidates of the groups in rustic's order: a snapshot whose path key is not known
// and whose host is the host of one of the hooked sources. `position` (group, snapshot) moves
// past the returned one; none at the end.
struct CandidatePosition {
  std::size_t group = 0;
  std::size_t snapshot = 0;
};
const Snapshot* next_hooked_candidate(const std::vector<SnapshotGroup>& groups, const std::set<std::string>& known,
                                      const std::vector<const BackupSource*>& hooked, CandidatePosition& position);

}  // namespace quarrytide
