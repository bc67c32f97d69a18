/*
 * Builds the views for browsing a snapshot: breadcrumbs for a path, a paging window, a compact
 * folder index, and one sorted page of a folder. SnapshotListing is filled by add and then sealed
 * by finish. Names sit back to back in one character buffer, folder 0 is the top folder, and after
 * finish each folder's entries and sorted subfolders are contiguous runs. finish builds the
 * subfolder order that find_folder searches and clears the build state, so lookups need finish to
 * have run, and add cannot follow it.
 */
#include "engine/browse_lists.hpp"

#include <algorithm>
#include <numeric>

#include "base/time_text.hpp"

namespace quarrytide {

// "a/b" gives ("/", ""), ("a", "/a"), ("b", "/a/b"); empty segments from leading, doubled or
// trailing slashes are skipped.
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

// A start past the end is clamped to total, which gives an empty window. next_from is set only
// when rows remain after the window.
RowWindow row_window(std::size_t total, std::size_t from) {
  RowWindow window;
  window.first = std::min(from, total);
  window.end = window.first + std::min(browse_page_rows, total - window.first);
  window.rows_not_shown = total - window.end;
  if (window.end < total) window.next_from = window.end;
  return window;
}

// Returns the name's offset in the shared buffer; names have no separators, so each one is found
// by offset and size.
std::uint32_t SnapshotListing::keep_name(std::string_view name) {
  const auto at = static_cast<std::uint32_t>(names_.size());
  names_.insert(names_.end(), name.begin(), name.end());
  return at;
}

std::string_view SnapshotListing::name_of(const Folder& folder) const {
  return {names_.data() + folder.name_at, folder.name_size};
}

// Creates the folders above first: "a/b" made from nothing gives "" at 0, "a" at 1 and "a/b" at 2.
// The empty path is the top folder, which keeps no name.
std::uint32_t SnapshotListing::folder_at(std::string_view path) {
  if (const auto found = folder_index_.find(path); found != folder_index_.end()) return found->second;
  Folder folder;
  if (!path.empty()) {
    const auto slash = path.rfind('/');
    // The folder above first, so that the top folder is the first one.
    folder_at(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    folder.name_at = keep_name(name);
    folder.name_size = static_cast<std::uint32_t>(name.size());
  }
  const auto index = static_cast<std::uint32_t>(folders_.size());
  folders_.push_back(folder);
  folder_index_.emplace(std::string(path), index);
  return index;
}

void SnapshotListing::add(std::string_view path, EntryKind kind, std::uint64_t size, std::optional<Timestamp> mtime) {
  const auto slash = path.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A folder's entries mostly come one after another.
  if (folders_.empty() || parent != last_folder_path_) {
    last_folder_ = folder_at(parent);
    last_folder_path_ = parent;
  }
  const Added added{.folder = last_folder_, .name_at = keep_name(name), .name_size = static_cast<std::uint32_t>(name.size())};
  added_.push_back(added);
  entries_.push_back(FolderEntry{.mtime = mtime, .size = size, .kind = kind});
  // A directory entry is also registered as a folder, sharing its name with the entry, unless a
  // deeper path already created it.
  if (kind == EntryKind::Dir && !folder_index_.contains(path)) {
    folders_.push_back(Folder{.name_at = added.name_at, .name_size = added.name_size});
    folder_index_.emplace(std::string(path), static_cast<std::uint32_t>(folders_.size() - 1));
  }
}

void SnapshotListing::finish() {
  // Each folder's entries side by side, in the order they were added.
  for (const Added& added : added_) ++folders_[added.folder].entry_count;
  std::uint32_t next = 0;
  for (Folder& folder : folders_) {
    folder.first_entry = next;
    next += folder.entry_count;
    folder.entry_count = 0;
  }
  std::vector<FolderEntry> placed(entries_.size());
  // Shrunk before the views below are taken, since they point into this buffer and would dangle if
  // it moved.
  names_.shrink_to_fit();
  for (std::size_t i = 0; i < added_.size(); ++i) {
    Folder& folder = folders_[added_[i].folder];
    FolderEntry& entry = placed[folder.first_entry + folder.entry_count++];
    entry = entries_[i];
    entry.name = std::string_view(names_.data() + added_[i].name_at, added_[i].name_size);
  }
  entries_ = std::move(placed);

  // Each folder's subfolders by name, found through the folder above each.
  std::vector<std::uint32_t> above(folders_.size(), 0);
  for (const auto& [path, index] : folder_index_) {
    if (index == 0) continue;
    const auto slash = path.rfind('/');
    above[index] =
        folder_index_.find(slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash))->second;
  }
  // Every folder but the top, sorted by parent and then by name, so each folder's children form
  // one sorted run.
  subfolders_.resize(folders_.empty() ? 0 : folders_.size() - 1);
  std::iota(subfolders_.begin(), subfolders_.end(), std::uint32_t{1});
  std::ranges::sort(subfolders_, [&](std::uint32_t a, std::uint32_t b) {
    if (above[a] != above[b]) return above[a] < above[b];
    return name_of(folders_[a]) < name_of(folders_[b]);
  });
  for (std::size_t i = 0; i < subfolders_.size(); ++i) {
    Folder& up = folders_[above[subfolders_[i]]];
    // A folder's first child is the position where its run starts.
    if (up.subfolder_count++ == 0) up.first_subfolder = static_cast<std::uint32_t>(i);
  }
  folders_.shrink_to_fit();

  // The build state is freed; the entries' names rely only on the names buffer.
  added_ = {};
  folder_index_ = {};
  last_folder_path_ = {};
}

// Walks down from the top folder, finding each segment among the sorted children of the current
// folder by binary search. Each segment must match a child's name exactly, and the empty path
// gives the top folder.
const SnapshotListing::Folder* SnapshotListing::find_folder(std::string_view path) const {
  if (folders_.empty()) return nullptr;
  const Folder* folder = folders_.data();
  std::size_t start = 0;
  while (!path.empty() && start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    const auto first = subfolders_.begin() + folder->first_subfolder;
    const auto last = first + folder->subfolder_count;
    const auto found = std::lower_bound(first, last, segment, [&](std::uint32_t index, std::string_view name) {
      return name_of(folders_[index]) < name;
    });
    if (found == last || name_of(folders_[*found]) != segment) return nullptr;
    folder = &folders_[*found];
    start = end + 1;
  }
  return folder;
}

std::optional<std::span<const FolderEntry>> SnapshotListing::folder(std::string_view path) const {
  const Folder* found = find_folder(path);
  if (found == nullptr) return std::nullopt;
  // The entries are contiguous because finish grouped them by folder.
  return std::span(entries_).subspan(found->first_entry, found->entry_count);
}

bool SnapshotListing::has_folder(std::string_view path) const { return find_folder(path) != nullptr; }

// Counts the object and the capacities of the buffers that remain after finish.
std::uint64_t SnapshotListing::bytes() const {
  return sizeof(*this) + names_.capacity() + folders_.capacity() * sizeof(Folder) +
         entries_.capacity() * sizeof(FolderEntry) + subfolders_.capacity() * sizeof(std::uint32_t);
}

// Directories come first, then entries by name, with ties kept in their original order. Only the
// first skip plus limit positions are sorted: 100 entries with skip 40 and limit 20 sort 60
// positions and return positions 40 to 59.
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
    // The time is left empty when the entry has no mtime.
    if (entry.mtime) time = format_local_minute(*entry.mtime);
    std::string path(folder);
    path += '/';
    path += entry.name;
    rows.push_back(BrowseEntry{.kind = entry.kind,
                               .size = entry.size,
                               .name = std::string(entry.name),
                               .path = std::move(path),
                               .time = std::move(time)});
  }
  return rows;
}

}  // namespace quarrytide
