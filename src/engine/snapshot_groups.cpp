#include "engine/snapshot_groups.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log_record_json.hpp"

namespace quarrytide {

namespace {

constexpr std::uint64_t mebibyte = 1048576;

std::string kebab_name(std::string_view name) {
  std::string result;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i != 0) result += '-';
      result += static_cast<char>(c - 'A' + 'a');
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

std::string join_sorted_unique(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return fmt::format("{}", fmt::join(texts, ","));
}

std::vector<ShrunkGroup> find_shrunk_group(std::span<const std::string> keys,
                                           std::span<const SnapshotView> snapshots) {
  std::vector<ShrunkGroup> groups;
  for (const auto& key : keys) {
    std::vector<const SnapshotView*> members;
    for (const auto& snapshot : snapshots) {
      if (join_sorted_unique(snapshot.paths) == key) members.push_back(&snapshot);
    }
    if (members.empty()) continue;
    const SnapshotView* newest = members.front();
    for (const auto* member : members) {
      if (member->time >= newest->time) newest = member;
    }
    if (!newest->size) continue;
    ShrunkGroup group{key, {}};
    for (const auto* member : members) {
      if (member->size && *member->size >= mebibyte && *member->size / 100 > *newest->size) {
        group.older.push_back(*member);
      }
    }
    if (!group.older.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

GroupSelection select_group_snapshots(std::optional<std::string_view> group_host,
                                      std::span<const SnapshotView> snapshots,
                                      std::string_view first_key, std::string_view second_key,
                                      std::string_view host) {
  GroupSelection selection;
  selection.of_host = group_host && *group_host == host;
  for (const auto& snapshot : snapshots) {
    auto key = join_sorted_unique(snapshot.paths);
    if (key == first_key || key == second_key) selection.snapshots.push_back(snapshot);
  }
  return selection;
}

std::string upgrade_request_v1(std::string_view request_json) {
  auto value = nlohmann::json::parse(request_json, nullptr, false);
  if (value.is_discarded()) return std::string(request_json);
  if (value.is_string()) {
    auto name = value.get<std::string>();
    value = name == "Recreate" ? "re-create" : kebab_name(name);
  } else if (value.is_object() && value.size() == 1) {
    auto name = value.begin().key();
    auto content = value.begin().value();
    if ((name == "Check" || name == "TestRestore") && content.is_array() && content.size() >= 2 &&
        content[1].is_string()) {
      content[1] = kebab_name(content[1].get<std::string>());
    } else if ((name == "Check" || name == "TestRestore") && content.is_array() &&
               content.size() >= 2 && content[1].is_object() && content[1].size() == 1) {
      auto inner_name = content[1].begin().key();
      auto inner = content[1].begin().value();
      content[1] = nlohmann::json{{kebab_name(inner_name), std::move(inner)}};
    }
    value = nlohmann::json{{name == "Recreate" ? "re-create" : kebab_name(name), std::move(content)}};
  }
  return detail::compact_json(value);
}

}  // namespace quarrytide
