#include "sys/volumes.hpp"

namespace quarrytide::sys {

std::optional<Mount> mount_of_path(const std::filesystem::path&, const VolumeSources&) { return std::nullopt; }
std::optional<std::string> volume_of_path(const std::filesystem::path&, const VolumeSources&) { return std::nullopt; }
bool is_network_path(const std::filesystem::path&, const VolumeSources&) { return false; }
bool incurs_seek_penalty(const Mount&, const VolumeSources&) { return true; }

}  // namespace quarrytide::sys
