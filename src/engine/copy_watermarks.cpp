#include "engine/copy_watermarks.hpp"

#include "profiles/configuration.hpp"

namespace quarrytide {

std::string snapshot_path_key(const Snapshot&) { return {}; }
std::string copy_key(const Snapshot& snapshot) { return snapshot.id.text; }

CopyWatermarks plan_copy_sources(const Configuration&, std::string_view, std::string_view,
                                 const std::vector<Snapshot>&, const std::vector<Snapshot>&) {
  return {};
}

std::vector<const Snapshot*> lacking_snapshots(const std::vector<Snapshot>&, const CopyWatermarks&) { return {}; }

void match_listed_snapshots(const Configuration&, const RunContext&, std::string_view, const std::vector<Snapshot>&,
                            const std::optional<CopyWatermarks>&) {}

}  // namespace quarrytide
