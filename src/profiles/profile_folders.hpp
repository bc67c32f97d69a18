// Where rustic's profiles live: the ordered profile folders (the user's rustic folder, the
// machine's, then the current folder), the scan that pairs each
// profile name with the first folder that holds its file, and the small path questions that the
// loading, the listings and the setup form share. Plain reads of the environment and the disk on
// the caller's thread; nothing is kept between calls, so a reload sees every change.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/settings_error.hpp"
#include "profiles/profile_error.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

struct ProfileModel;

// Ordered, without two entries that are the same folder component by component.
using FolderList = std::vector<std::filesystem::path>;

// One known profile: its name and the first profile folder that holds "<name>.toml".
struct ProfileFile {
  std::string name;
  std::filesystem::path folder;
  friend bool operator==(const ProfileFile&, const ProfileFile&) = default;
};

// The process's working folder as a profile folder; none when it cannot be read. An elevated
// process trusts it only when root owns it and every folder above it and nobody else can write
// them: rustic runs the hooks and password commands of the profiles it reads there.
[[nodiscard]] std::optional<std::filesystem::path> current_profile_folder(const sys::Platform& platform = sys::platform());

// The profiles of the working folder that an elevated process leaves out because another user
// could change that folder or one above it (`OpenToOthers`), by name; a name that a profile folder
// also holds is not one of them. None for a process that is not elevated.
[[nodiscard]] std::vector<std::pair<std::string, ProfileError>> profiles_left_out_here(
    const sys::Platform& platform = sys::platform());

// rustic's user folder, its machine folder, then `folder` when given, repeats dropped.
// `NoConfigDir` when no home folder is known.
[[nodiscard]] std::expected<FolderList, SettingsError> profile_folders(
    const std::optional<std::filesystem::path>& folder, const sys::Platform& platform = sys::platform());

// The folders rustic reads profiles from, in its order: the profile folders of the current
// folder. rustic reads the machine's folder whatever the process's privileges, so it is kept.
[[nodiscard]] std::expected<FolderList, SettingsError> rustic_profile_folders(
    const sys::Platform& platform = sys::platform());

// A profile folder that is there but cannot be listed, with the system's reason.
struct UnreadableFolder {
  std::filesystem::path folder;
  std::string error;
  friend bool operator==(const UnreadableFolder&, const UnreadableFolder&) = default;
};

// Every profile of rustic's profile folders, in byte order of the names; a name found in two
// folders keeps the first. Missing folders and unreadable entries are skipped silently; a folder
// that is there but cannot be listed goes to `unreadable` when given; the profile files whose
// names are not UTF-8 (no profile can be named after them) go to `not_utf8` when given.
[[nodiscard]] std::expected<std::vector<ProfileFile>, SettingsError> scan_profile_files(
    const sys::Platform& platform = sys::platform(), std::vector<std::filesystem::path>* not_utf8 = nullptr,
    std::vector<UnreadableFolder>* unreadable = nullptr);

// The text of an unreadable profile folder: what cannot be read and what to do.
std::string display_unreadable_folder(const UnreadableFolder& folder);

// Why an elevated process leaves out the profile "<name>.toml" of `folder`: the file (after
// links), its folder or `folder` is not root's or can be written by group or others, so another
// user could make root run their hooks. None when the process is not elevated or all is safe.
[[nodiscard]] std::optional<ProfileError> open_profile_file(const std::filesystem::path& folder, std::string_view name,
                                                            const sys::Platform& platform);

// Whether the profile's own file holds a `[[backup.snapshots]]` entry, read without rustic, for
// answers that cannot wait for rustic (completion). A file that cannot be read or parsed counts
// as one, so that it is offered rather than hidden.
bool profile_file_backs_up(const ProfileFile& file);

// The first profile folder, in the order of `folders`, that holds "<name>.toml" as a file. A name
// that cannot be a file directly inside a folder finds none.
[[nodiscard]] std::optional<std::filesystem::path> find_profile_folder(std::string_view name, const FolderList& folders);

// Every existing file of the profile, in the order rustic looks at them: the first is the one
// rustic reads, the others are hidden by it. Never fails.
std::vector<std::filesystem::path> locate_profile_file(const ProfileModel& profile,
                                                       const sys::Platform& platform = sys::platform());

// The display text of a folder list: the folders joined with ", ", the current folder named as
// such ("current folder", or "… or current folder"); empty for an empty list.
std::string display_profile_folders(const FolderList& folders);

// The display text of rustic's profile folders (of an empty list when they cannot be made).
std::string profile_folders_text(const sys::Platform& platform = sys::platform());

// Whether the profile's repository seems to exist: always for a remote one or when a run-before
// hook may be what makes it reachable, else when its folder holds the file `config`.
bool repository_seems_created(const ProfileModel& profile);

// The path and its resolved form: the canonical form of its nearest existing ancestor joined
// with the rest of the path; none when no ancestor resolves.
std::pair<std::filesystem::path, std::optional<std::filesystem::path>> resolve_existing_ancestor(
    const std::filesystem::path& path);

}  // namespace quarrytide
