// Writing the rustic profiles of a new collection from a posted setup form: the form is checked
// completely first, then its backup profile (and, with a copy target, the copy target's profile)
// is written into rustic's profile folder. The profiles hold passwords: each file is created
// 0600, written whole under a temporary name and linked into place without ever replacing an
// existing file; on a failure the call removes every file it placed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/settings_error.hpp"
#include "health/notification_urls.hpp"
#include "setup/profile_text.hpp"
#include "setup/setup_form.hpp"

namespace quarrytide::sys {
class Platform;
}

namespace quarrytide {

// A refused form. Text: the catalog message "setup-error-" and the variant in kebab case
// (`Schedule` and `Notify` show the wrapped error's text).
struct SetupError {
  struct Name {};
  struct Relative {
    std::string path;
  };
  struct NoSources {};
  struct NoPrimary {};
  struct Schedule {
    SettingsError error;
  };
  struct NoCustom {};
  struct Notify {
    NotifyError error;
  };
  struct Incomplete {
    RepoRole role;
    std::string field;  // the field's short name
  };
  struct NotAChoice {
    RepoRole role;
    std::string field;
    std::string choices;  // the allowed values joined with ", "
  };
  struct NoDir {};
  struct Exists {
    std::filesystem::path path;
  };
  struct Inside {};
  struct NotEmpty {
    std::string folder;
  };

  std::variant<Name, Relative, NoSources, NoPrimary, Schedule, NoCustom, Notify, Incomplete, NotAChoice, NoDir,
               Exists, Inside, NotEmpty>
      value;
};

[[nodiscard]] std::string display_setup_error(const SetupError& error);
[[nodiscard]] std::string debug_setup_error(const SetupError& error);

// A file-system failure while the profiles are written.
struct SetupFileError {
  std::filesystem::path path;
  std::error_code code;
};

// What `write_setup_profile` fails with: a refused form or a file-system failure.
struct SetupWriteError {
  std::variant<SetupError, SetupFileError> value;
};

[[nodiscard]] std::string to_text(const SetupWriteError& error);

struct SetupWriteOptions {
  // The machine's facts (home folder, computer name); the real platform when null.
  const sys::Platform* platform = nullptr;
  // Called with each profile file's path just before it is linked into place; an error stops
  // the call there as a file-system failure. Tests use it to fail half way.
  std::function<std::expected<void, std::error_code>(const std::filesystem::path&)> before_place;
};

// The profile name of a role: the trimmed name alone without a copy target, else the name, "-"
// and the location's suffix ("-copy" added to the copy target's when both suffixes are equal).
[[nodiscard]] std::string format_new_profile_names(const SetupForm& form, RepoRole role);

// The files that a save of the form writes, the backup profile's first ("photos-local.toml",
// "photos-local-copy.toml"); none while its name is not one a save takes.
[[nodiscard]] std::vector<std::string> new_profile_files(const SetupForm& form);

// The role's `repository`, `password` and, when it has an entry, `options` into `table`.
void fill_repository_table(const SetupForm& form, RepoRole role, SetupTable& table,
                           const sys::Platform& platform);

// Whether `folder` can hold a new repository for these sources: `Inside` when it and a source
// are nested either way (as typed or resolved), `NotEmpty` when it holds entries but no file
// "config"; none otherwise (a folder that cannot be read included).
[[nodiscard]] std::optional<SetupError> check_folder_location(const std::string& folder,
                                                              const std::vector<std::string>& sources);

// Checks the form, then writes its profiles into `folder` (created 0700 with missing parents);
// gives the folder written into.
[[nodiscard]] std::expected<std::filesystem::path, SetupWriteError> write_setup_profile(
    const SetupForm& form, const std::optional<std::filesystem::path>& folder, const SetupWriteOptions& options = {});

}  // namespace quarrytide
