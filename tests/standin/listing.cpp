// Read-only listings: `snapshots`, `cat`, `repoinfo`.
#include <fstream>

#include <fmt/format.h>

#include "standin.hpp"

namespace standin {
namespace {

// Reads the comma-separated RUSTIC_STANDIN_HIDE_IDS control, lowercases each prefix and drops
// empty ones: "AB,,cd" gives ab and cd.
std::vector<std::string> hidden_prefixes() {
  std::vector<std::string> prefixes;
  if (auto value = global_control("RUSTIC_STANDIN_HIDE_IDS")) {
    for (auto& prefix : split(*value, ',')) {
      for (auto& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!prefix.empty()) prefixes.push_back(prefix);
    }
  }
  return prefixes;
}

// A snapshot whose late-listing countdown is above 0 stays hidden; each listing lowers it.
bool still_late(const Repository& repository, const std::string& id) {
  fs::path file = repository.folder / "standin" / "late" / id;
  auto text = read_file(file);
  // No countdown file means the snapshot is listed.
  if (!text) return false;
  int count = 0;
  try {
    count = std::stoi(*text);
  } catch (...) {
    // Unparsable text counts as 0: the file is removed and the snapshot shown.
    count = 0;
  }
  std::error_code ignored;
  // With a file holding 2, the first listing writes 1 and hides, the second removes the file and
  // hides, the third shows the snapshot. A count of 0 or less only removes the file.
  if (count <= 1) {
    fs::remove(file, ignored);
    return count == 1;
  }
  std::ofstream(file, std::ios::trunc) << count - 1;
  return true;
}

// One text row: the first 8 id characters, the time as YYYY-MM-DD HH:MM:SS, hostname padded to 12,
// label to 10, then the paths joined by commas.
std::string table_line(const Snapshot& snapshot) {
  auto civil = civil_of(snapshot.time);
  return fmt::format("{} {:04}-{:02}-{:02} {:02}:{:02}:{:02} {:<12} {:<10} {}\n", snapshot.id.substr(0, 8), civil.year,
                     civil.month, civil.day, civil.hour, civil.minute, civil.second, snapshot.hostname(),
                     snapshot.label(), join(snapshot.paths(), ","));
}

// Counts each file of kind as one blob; size adds 32 bytes per blob to the summed file sizes, so 3
// blobs of 1000 bytes in all give data_size 1000 and size 1096.
Json blob_entry(const char* type, const Repository& repository, const std::string& kind) {
  uint64_t count = 0, size = 0;
  for (const auto& id : repository.ids_in(kind)) {
    std::error_code ignored;
    ++count;
    size += fs::file_size(repository.folder / kind / id, ignored);
  }
  Json entry;
  entry["blob_type"] = type;
  entry["count"] = count;
  entry["size"] = size + 32 * count;
  entry["data_size"] = size;
  return entry;
}

Json file_entry(const char* type, const Repository& repository, const std::string& kind) {
  uint64_t count = 0, size = 0;
  std::error_code ignored;
  // config is a single file at the top of the repository folder, not a folder of ids.
  if (kind == "config") {
    count = 1;
    size = fs::file_size(repository.folder / "config", ignored);
  } else {
    for (const auto& id : repository.ids_in(kind)) {
      ++count;
      size += fs::file_size(repository.folder / kind / id, ignored);
    }
  }
  Json entry;
  entry["tpe"] = type;
  entry["count"] = count;
  entry["size"] = size;
  return entry;
}

}  // namespace

int run_snapshots() {
  Repository repository = open_repository();
  auto all = repository.snapshots();
  std::vector<Group> groups;
  bool plain = false;
  // Named snapshots bypass filtering, hidden prefixes and the late countdown.
  if (!arguments.positionals.empty()) {
    Group group{Json::object(), {}};
    // Named snapshots still come as one group, with an empty key.
    for (const auto& id : arguments.positionals) group.snapshots.push_back(resolve_snapshot(all, id, all));
    groups.push_back(group);
  } else {
    auto hidden = hidden_prefixes();
    std::vector<Snapshot> shown;
    for (const auto& snapshot : filter_snapshots(all, LastOf::each_group)) {
      bool hide = std::any_of(hidden.begin(), hidden.end(), [&](const auto& p) { return snapshot.id.starts_with(p); });
      // still_late is evaluated first, so the countdown falls for every listed snapshot, even one
      // also hidden by prefix.
      if (still_late(repository, snapshot.id) || hide) continue;
      shown.push_back(snapshot);
    }
    groups = group_snapshots(shown, settings.group_by);
    // With no grouping the JSON is a flat array of records; named snapshots always take the
    // grouped form with an empty key.
    plain = settings.group_by.empty();
  }
  if (arguments.has("json")) {
    Json result = Json::array();
    for (const auto& group : groups) {
      Json records = Json::array();
      for (const auto& snapshot : group.snapshots) records.push_back(snapshot.with_id());
      if (plain) {
        for (auto& record : records) result.push_back(record);
      } else {
        result.push_back(Json{{"group_key", group.key}, {"snapshots", records}});
      }
    }
    out(pretty(result));
    return 0;
  }
  for (const auto& group : groups) {
    // The heading appears only for a non-empty key; every group gets its count line.
    if (!group.key.empty()) out(fmt::format("\nsnapshots for {}\n", compact(group.key)));
    for (const auto& snapshot : group.snapshots) out(table_line(snapshot));
    out(fmt::format("{} snapshot(s)\n", group.snapshots.size()));
  }
  return 0;
}

int run_cat() {
  Repository repository = open_repository();
  if (arguments.cat_object == "config") {
    out(repository.read_text("config") + "\n");
    return 0;
  }
  auto all = repository.snapshots();
  // Anything but config needs a positional id; at throws std::out_of_range without one.
  Snapshot snapshot = resolve_snapshot(all, arguments.positionals.at(0), filter_snapshots(all, LastOf::all));
  out(repository.read_text(fs::path("snapshots") / snapshot.id) + "\n");
  return 0;
}

int run_repoinfo() {
  Repository repository = open_repository();
  Json files;
  // Both sections are always built; the flags only choose which enter the result, so passing both
  // gives an empty object.
  files["repo"] = Json::array({file_entry("config", repository, "config"), file_entry("snapshot", repository, "snapshots"),
                               file_entry("tree", repository, "trees"), file_entry("data", repository, "data")});
  Json index;
  // Index sizes include the 32 bytes per blob from blob_entry, so they exceed the matching file
  // sizes above.
  index["blobs"] = Json::array({blob_entry("tree", repository, "trees"), blob_entry("data", repository, "data")});
  index["blobs_delete"] = Json::array();
  index["packs"] = Json::array();
  index["packs_delete"] = Json::array();
  Json result = Json::object();
  if (!arguments.has("only-index")) result["files"] = files;
  if (!arguments.has("only-files")) result["index"] = index;
  if (arguments.has("json")) {
    out(pretty(result));
    return 0;
  }
  if (result.contains("files")) {
    out("repository files\n");
    for (const auto& entry : files["repo"]) {
      out(fmt::format("{:<10} {:>8} {:>12}\n", entry["tpe"].get<std::string>(), entry["count"].get<uint64_t>(),
                      size_text(entry["size"].get<uint64_t>())));
    }
  }
  if (result.contains("index")) {
    out("index\n");
    for (const auto& entry : index["blobs"]) {
      out(fmt::format("{:<10} {:>8} {:>12}\n", entry["blob_type"].get<std::string>(), entry["count"].get<uint64_t>(),
                      size_text(entry["size"].get<uint64_t>())));
    }
  }
  return 0;
}

}  // namespace standin
