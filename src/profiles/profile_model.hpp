// What one rustic profile says, read from the TOML that `rustic show-config` prints for it: its
// repository and the key that identifies it, its backup sources and the paths rustic records for
// them, its copy targets, forget settings, `[global.env]` and hooks. The reader is pure apart
// from looking at the profile's sources and resolving a local repository's folder; several
// profiles may be read at once on different threads. A model is immutable once read, except for
// each source's `recorded_path`, which has its own lock.
#pragma once

#include <algorithm>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.hpp"
#include "profiles/profile_error.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

// Whether `names` holds `name`.
inline bool holds_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The snapshot paths recorded the last time a hook produced an entry's sources: the `paths` of
// that snapshot, as rustic listed them, in their order. The state store keeps the same list for
// the collection and the entry's configured sources, so the cell and the store map one to one (no
// joining into one text, which a comma in a path would break). Shared by every copy of the entry;
// filled by the loader, by the backup step and by learning from the repositories.
class RecordedPath {
 public:
  [[nodiscard]] std::optional<std::vector<std::string>> value() const;
  void set_value(std::optional<std::vector<std::string>> paths);

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> paths_;
};

// One usable `[[backup.snapshots]]` entry.
struct BackupSource {
  std::vector<std::string> sources;          // the string elements of `sources`, as written
  std::vector<std::string> snapshot_paths;   // what rustic records, sorted, without repeats
  std::vector<std::string> lexical_paths;    // the same without consulting the disk
  std::string host;
  std::shared_ptr<RecordedPath> recorded_path = std::make_shared<RecordedPath>();
  bool has_run_before = false;
  bool sources_present = true;               // every path source exists now

  // Hooked: a run-before hook produces what the entry backs up, so its paths are not fixed yet.
  bool is_hooked() const { return has_run_before && !sources_present; }
};

struct ProfileModel {
  std::string name;
  std::filesystem::path folder;  // relative paths of the profile are taken relative to it
  // Two profiles with equal keys reach the same repository. Holds no password or other secret:
  // it is stored in the state store and names lock files.
  std::string repository_key;
  std::vector<BackupSource> sources;
  std::vector<std::string> copy_targets;
  std::string group_by;
  std::vector<std::string> use_profiles;
  std::optional<std::string> location;
  std::optional<std::filesystem::path> local_path;
  ProfileEnv env;  // the string entries of `[global.env]`
  bool has_keep_rule = false;
  std::vector<std::string> keep_ids;  // `[forget] keep-ids`: the snapshots (id prefixes) the user pins
  bool delete_unchanged = false;
  bool prune_on_forget = false;
  bool skip_if_unchanged = false;
  bool sources_missing = false;
  bool has_password = false;
  bool repository_runs_before = false;
  bool global_runs_before = false;
  bool has_snapshot_filter = false;  // `[snapshot-filter]` sets something

  // A collection names a repository and has something to back up.
  bool is_collection() const { return location.has_value() && !sources.empty(); }
};

// One parsed TOML document of a profile. Move-only.
class ProfileTable {
 public:
  // A text that is no TOML document is `NotToml` with the place of the fault only: the parser's
  // own description can quote the profile's text, passwords included.
  [[nodiscard]] static std::expected<ProfileTable, ProfileError> parse(std::string_view text);

  ProfileTable(ProfileTable&&) noexcept;
  ProfileTable& operator=(ProfileTable&&) noexcept;
  ~ProfileTable();

  struct Document;
  const Document& document() const { return *document_; }

 private:
  explicit ProfileTable(std::unique_ptr<Document> document);
  std::unique_ptr<Document> document_;
};

// Whether the document holds a `[[backup.snapshots]]` entry of its own (a profile it uses is not
// read).
bool table_backs_up(const ProfileTable& table);

// The `[global.env]` tables of the profiles, in order: what `read_setting` reads.
std::vector<const ProfileEnv*> profile_environments(std::span<const ProfileModel* const> profiles);

// Whether the entry's `sources` are paths on this computer: not standard input ("-") and not
// an opendal location.
bool sources_are_paths(const std::vector<std::string>& sources);

// Whether a name can be a profile's: "." and ".." cannot (a file "..toml" would give ".").
bool is_usable_profile_name(std::string_view name);

// Reads one profile into its model. Refused: a name that is not usable, and a profile that sets
// `dry-run = true`. Values of the wrong TOML type count as absent. Entries that name no host get
// the platform's computer name (empty when it is unknown).
[[nodiscard]] std::expected<ProfileModel, ProfileError> read_profile_model(
    std::string_view name, const std::filesystem::path& folder, const ProfileTable& table,
    const sys::Platform& platform = sys::platform());

}  // namespace quarrytide
