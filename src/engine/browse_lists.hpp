// What the snapshot browser shows of one folder of a snapshot: the crumbs of its path and its
// entries, folders first, names in byte order. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rustic/stats.hpp"

namespace quarrytide {

// ("/", "") and then each segment with the path up to it: "/a/b" gives ("/", ""), ("a", "/a"),
// ("b", "/a/b"). Empty segments add nothing.
std::vector<std::pair<std::string, std::string>> path_crumbs(std::string_view path);

struct BrowseEntry {
  bool folder = false;
  std::uint64_t size = 0;
  std::string name;
  std::string path;                 // the folder's path without trailing "/", "/", the name
  std::optional<std::string> time;  // local time to the minute, when the listing has one
  friend bool operator==(const BrowseEntry&, const BrowseEntry&) = default;
};

// The folder's listed entries (each named by the last segment of its listed path), folders
// first, then by name byte by byte; the sort is stable.
std::vector<BrowseEntry> browse_entries(std::string_view folder, std::span<const Listed> listed);

}  // namespace quarrytide
