#include "engine/browse_lists.hpp"

#include <algorithm>

#include "base/time_text.hpp"

namespace quarrytide {

std::vector<std::pair<std::string, std::string>> path_crumbs(std::string_view path) {
  std::vector<std::pair<std::string, std::string>> crumbs{{"/", ""}};
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty()) crumbs.emplace_back(std::string(segment), crumbs.back().second + "/" + std::string(segment));
    start = end + 1;
  }
  return crumbs;
}

std::vector<BrowseEntry> browse_entries(std::string_view folder, std::span<const Listed> listed) {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  std::vector<BrowseEntry> entries;
  for (const Listed& entry : listed) {
    std::string_view name = entry.path;
    while (name.ends_with('/')) name.remove_suffix(1);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::optional<std::string> time;
    if (entry.mtime) time = format_local_minute(*entry.mtime);
    entries.push_back(BrowseEntry{.folder = entry.kind == ListedKind::Dir,
                                  .size = entry.size,
                                  .name = std::string(name),
                                  .path = std::string(folder) + "/" + std::string(name),
                                  .time = std::move(time)});
  }
  std::ranges::stable_sort(entries, [](const BrowseEntry& a, const BrowseEntry& b) {
    if (a.folder != b.folder) return a.folder;
    return a.name < b.name;
  });
  return entries;
}

}  // namespace quarrytide
