#include "engine/browse_lists.hpp"

#include <algorithm>
#include <numeric>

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

RowWindow row_window(std::size_t total, std::size_t from) {
  RowWindow window;
  window.first = std::min(from, total);
  window.end = window.first + std::min(browse_page_rows, total - window.first);
  window.rows_not_shown = total - window.end;
  if (window.end < total) window.next_from = window.end;
  return window;
}

std::vector<BrowseEntry> browse_entries(std::string_view folder, std::span<const FolderEntry> entries,
                                        std::size_t limit, std::size_t skip) {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto before = [&](std::size_t a, std::size_t b) {
    const bool a_dir = entries[a].kind == EntryKind::Dir;
    const bool b_dir = entries[b].kind == EntryKind::Dir;
    if (a_dir != b_dir) return a_dir;
    if (entries[a].name != entries[b].name) return entries[a].name < entries[b].name;
    return a < b;
  };
  const std::size_t first = std::min(skip, entries.size());
  const std::size_t end = first + std::min(limit, entries.size() - first);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(end), order.end(), before);
  std::vector<BrowseEntry> rows;
  rows.reserve(end - first);
  for (std::size_t i = first; i < end; ++i) {
    const FolderEntry& entry = entries[order[i]];
    std::optional<std::string> time;
    if (entry.mtime) time = format_local_minute(*entry.mtime);
    rows.push_back(BrowseEntry{.kind = entry.kind,
                               .size = entry.size,
                               .name = entry.name,
                               .path = std::string(folder) + "/" + entry.name,
                               .time = std::move(time)});
  }
  return rows;
}

}  // namespace quarrytide
