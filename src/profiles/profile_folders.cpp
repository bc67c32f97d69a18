/*
 * Finds rustic's profile folders and the profile files in them. profile_folders builds the ordered
 * list without repeats from config_dirs plus an optional folder. rustic_profile_folders adds the
 * working folder, which current_profile_folder keeps from an elevated process when a folder above
 * it is open to others. scan_profile_files and find_profile_folder resolve names against that
 * list, and the first folder wins. open_profile_file and profiles_left_out_here tell an elevated
 * process which files it refuses. Every call reads the disk again, since nothing is cached.
 */
#include "profiles/profile_folders.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include "base/i18n.hpp"
#include "base/settings_file.hpp"
#include "base/utf8_text.hpp"
#include "profiles/profile_model.hpp"
#include "sys/files.hpp"

namespace quarrytide {
namespace {

constexpr std::string_view rustic_folder_name = "rustic";

// Folders are matched with sys::same_folder, not by comparing path text.
bool contains_folder(const FolderList& folders, const std::filesystem::path& folder) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const auto& known) { return sys::same_folder(known, folder); });
}

// The first occurrence stays, so a folder added later never moves ahead of an earlier one.
void append_new_folder(FolderList& folders, const std::filesystem::path& folder) {
  if (!contains_folder(folders, folder)) folders.push_back(folder);
}

// The error_code overload does not throw and gives false on failure, so an unreadable path counts
// as not a file.
bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::optional<std::filesystem::path> working_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return folder;
}

// The profile name of a folder entry: the stem of a "<name>.toml" file with a UTF-8 name; a
// profile file whose name is not UTF-8 goes to `not_utf8`.
std::optional<std::string> profile_name_of(const std::filesystem::directory_entry& entry,
                                           std::vector<std::filesystem::path>* not_utf8) {
  const auto& path = entry.path();
  auto file_name = path.filename();
  if (file_name.empty() || file_name == "..") return std::nullopt;
  // Only a final ".toml" counts: "nightly.toml" gives "nightly", "a.b.toml" gives "a.b", and
  // "nightly.toml.bak" is rejected.
  if (!file_name.has_extension() || file_name.extension() != ".toml") return std::nullopt;
  std::error_code error;
  // A failed stat counts as not a profile, the same as a folder or a special file.
  if (!entry.is_regular_file(error) || error) return std::nullopt;
  std::string stem = file_name.stem().string();
  // A stem that is not UTF-8 cannot be named on the command line. It is reported when a list is
  // given, and never returned as a name.
  if (!is_valid_utf8(stem)) {
    if (not_utf8 != nullptr) not_utf8->push_back(path);
    return std::nullopt;
  }
  return stem;
}

}  // namespace

std::optional<std::filesystem::path> current_profile_folder(const sys::Platform& platform) {
  auto folder = working_folder();
  // A process that is not elevated takes the working folder as it is. An elevated one gives it up
  // when the check above it fails or finds an offending folder.
  if (!folder || !platform.is_process_elevated()) return folder;
  auto open_to_others = sys::folder_above_open_to_others(*folder);
  if (!open_to_others || *open_to_others) return std::nullopt;
  return folder;
}

std::vector<std::pair<std::string, ProfileError>> profiles_left_out_here(const sys::Platform& platform) {
  auto folder = working_folder();
  if (!folder || !platform.is_process_elevated()) return {};
  auto open_to_others = sys::folder_above_open_to_others(*folder);
  // Here the check succeeded and found no offender, so nothing is left out. A failed check or a
  // found offender leaves out every profile file of the working folder.
  if (open_to_others && !*open_to_others) return {};
  // Without the working folder, this is the list of folders rustic looks at before it.
  auto folders = profile_folders(std::nullopt, platform);
  std::vector<std::pair<std::string, ProfileError>> left_out;
  std::error_code error;
  std::filesystem::directory_iterator entries(*folder, error);
  if (error) return {};
  // An error while listing stops the loop and keeps the entries already collected.
  for (auto entry = entries; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (error) break;
    auto name = profile_name_of(*entry, nullptr);
    // A profile of the same name in a profile folder is the one rustic reads.
    if (!name || (folders && find_profile_folder(*name, *folders))) continue;
    std::optional<std::string> cause;
    // When the check failed, no offending folder is known, so the working folder itself is
    // reported with the system error as cause.
    std::string path = valid_utf8(folder->string());
    if (!open_to_others) {
      cause = open_to_others.error().message();
    } else {
      path = valid_utf8((*open_to_others)->string());
    }
    left_out.emplace_back(*name, ProfileError{ProfileError::OpenToOthers{valid_utf8(entry->path().string()), path, cause}});
  }
  // Sorted by name, so the list comes out in the same byte order as scan_profile_files.
  std::ranges::sort(left_out, {}, &std::pair<std::string, ProfileError>::first);
  return left_out;
}

std::optional<ProfileError> open_profile_file(const std::filesystem::path& folder, std::string_view name,
                                              const sys::Platform& platform) {
  if (!platform.is_process_elevated()) return std::nullopt;
  // The file that rustic, started in `folder`, reads.
  auto folders = profile_folders(folder, platform);
  if (!folders) return std::nullopt;
  auto holder = find_profile_folder(name, *folders);
  if (!holder) return std::nullopt;
  // The profile path as rustic opens it, before links are followed; it is the `file` of every
  // refusal.
  const std::filesystem::path file = *holder / (std::string(name) + ".toml");
  const auto refused = [&](const std::filesystem::path& path, std::optional<std::string> cause) {
    return ProfileError{ProfileError::OpenToOthers{valid_utf8(file.string()), valid_utf8(path.string()), std::move(cause)}};
  };
  std::error_code error;
  // canonical follows every link. A failure, such as a dangling link, refuses the profile with the
  // system message.
  const std::filesystem::path target = std::filesystem::canonical(file, error);
  if (error) return refused(file, error.message());
  // Checked from the outside in, so the refusal names the outermost changeable path: the holder
  // folder, then the real file's folder, then the real file.
  for (const auto& path : {*holder, target.parent_path(), target}) {
    auto changeable = sys::changeable_by_others(path);
    if (!changeable) return refused(path, changeable.error().message());
    if (*changeable) return refused(path, std::nullopt);
  }
  // Whoever may rename a folder above could put another file in its place.
  for (const auto& folder : {*holder, target.parent_path()}) {
    auto above = sys::folder_above_open_to_others(folder);
    if (!above) return refused(folder, above.error().message());
    // The found value is the folder above that others may change, and it is reported as the path
    // at fault.
    if (*above) return refused(**above, std::nullopt);
  }
  return std::nullopt;
}

std::expected<FolderList, SettingsError> profile_folders(const std::optional<std::filesystem::path>& folder,
                                                         const sys::Platform& platform) {
  // Any failure of config_dirs is reported as NoConfigDir; its own error is not kept.
  auto configuration_folders = config_dirs(rustic_folder_name, platform);
  if (!configuration_folders) return std::unexpected(SettingsError{SettingsError::NoConfigDir{}});
  FolderList folders;
  for (const auto& configuration_folder : *configuration_folders) append_new_folder(folders, configuration_folder);
  // The extra folder comes last, so the configuration folders always take precedence. It is
  // dropped when it is the same as one of them.
  if (folder) append_new_folder(folders, *folder);
  return folders;
}

std::expected<FolderList, SettingsError> rustic_profile_folders(const sys::Platform& platform) {
  // When current_profile_folder gives none, only the configuration folders are listed.
  return profile_folders(current_profile_folder(platform), platform);
}

std::expected<std::vector<ProfileFile>, SettingsError> scan_profile_files(const sys::Platform& platform,
                                                                          std::vector<std::filesystem::path>* not_utf8,
                                                                          std::vector<UnreadableFolder>* unreadable) {
  auto folders = rustic_profile_folders(platform);
  if (!folders) return std::unexpected(folders.error());
  // The map keeps names in byte order. try_emplace keeps the folder seen first, and folders are
  // visited in precedence order, so "home.toml" in both the user folder and the working folder
  // keeps the user folder.
  std::map<std::string, std::filesystem::path> known;
  const auto note_unreadable = [&](const std::filesystem::path& folder, const std::error_code& error) {
    // A folder that does not exist, or is not a folder, is normal and stays silent. Any other
    // error is reported.
    const bool absent = error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
    if (!absent && unreadable != nullptr) unreadable->push_back({folder, error.message()});
  };
  for (const auto& folder : *folders) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
      note_unreadable(folder, error);
      continue;
    }
    for (auto entry = entries; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      // A failure partway through stops listing this folder. The names already found in it are
      // kept.
      if (error) {
        note_unreadable(folder, error);
        break;
      }
      if (auto name = profile_name_of(*entry, not_utf8)) known.try_emplace(std::move(*name), folder);
    }
  }
  std::vector<ProfileFile> files;
  files.reserve(known.size());
  for (auto& [name, folder] : known) files.push_back({name, folder});
  return files;
}

std::optional<std::filesystem::path> find_profile_folder(std::string_view name, const FolderList& folders) {
  // Empty names, names with '/', and "." or ".." are refused, so name + ".toml" always stays a
  // single entry directly inside a folder.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  std::string file_name = std::string(name) + ".toml";
  for (const auto& folder : folders) {
    if (is_file(folder / file_name)) return folder;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> locate_profile_file(const ProfileModel& profile, const sys::Platform& platform) {
  // The profile's own folder comes after the configuration folders. rustic's folders are appended
  // next and repeats are dropped. A list that cannot be built becomes empty, so this never fails.
  FolderList folders = profile_folders(profile.folder, platform).value_or(FolderList{});
  for (const auto& folder : rustic_profile_folders(platform).value_or(FolderList{})) append_new_folder(folders, folder);
  std::vector<std::filesystem::path> files;
  std::string file_name = profile.name + ".toml";
  for (const auto& folder : folders) {
    if (is_file(folder / file_name)) files.push_back(folder / file_name);
  }
  return files;
}

std::string display_profile_folders(const FolderList& folders) {
  auto here = working_folder();
  std::string others;
  bool dropped = false;
  for (const auto& folder : folders) {
    // The working folder is left out of the joined text and named by a message instead. For
    // example, [/etc/rustic, cwd] gives profile-dirs-or-here with dirs "/etc/rustic".
    if (here && sys::same_folder(folder, *here)) {
      dropped = true;
      continue;
    }
    if (!others.empty()) others += ", ";
    others += valid_utf8(folder.string());
  }
  // A list that held only the working folder gives profile-here; an empty list gives empty text.
  if (others.empty()) return folders.empty() ? std::string() : message_text("profile-here");
  if (dropped) return message_text_with_args("profile-dirs-or-here", {{"dirs", others}});
  return others;
}

std::string display_unreadable_folder(const UnreadableFolder& folder) {
  return message_text_with_args("profile-folder-unreadable",
                                {{"dir", valid_utf8(folder.folder.string())}, {"error", folder.error}});
}

std::string profile_folders_text(const sys::Platform& platform) {
  return display_profile_folders(rustic_profile_folders(platform).value_or(FolderList{}));
}

bool profile_file_backs_up(const ProfileFile& file) {
  // Reads at most 1 MiB. When read_file_bytes gives nothing, or parsing fails, the profile is
  // counted as backing up.
  constexpr std::size_t profile_size_limit = 1 << 20;
  auto text = sys::read_file_bytes(file.folder / (file.name + ".toml"), profile_size_limit);
  if (!text) return true;
  auto table = ProfileTable::parse(*text);
  return !table || table_backs_up(*table);
}

bool repository_seems_created(const ProfileModel& profile) {
  // A run-before hook may be what makes the repository reachable, so it is assumed to exist. So is
  // a repository with no local path, whether remote or without a location.
  if (profile.repository_runs_before || profile.global_runs_before) return true;
  if (!profile.local_path) return true;
  return is_file(*profile.local_path / "config");
}

std::pair<std::filesystem::path, std::optional<std::filesystem::path>> resolve_existing_ancestor(
    const std::filesystem::path& path) {
  // Climbs parent by parent until canonical succeeds. For example, /srv/new/repo, where /srv links
  // to /data and new is absent, gives /data joined with "new/repo", which is /data/new/repo.
  std::filesystem::path ancestor = path;
  while (true) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(ancestor, error);
    if (!error) {
      if (ancestor == path) return {path, canonical};
      return {path, canonical / path.lexically_relative(ancestor)};
    }
    // Stops at a root or an empty path, where no parent is left to try.
    if (!ancestor.has_relative_path() || ancestor.parent_path() == ancestor) return {path, std::nullopt};
    ancestor = ancestor.parent_path();
  }
}

}  // namespace quarrytide
