// The errors about a profile itself, which keep it out of the loaded configuration. Each
// variant's text is the catalog message `profile-error-<variant>` formatted with its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quarrytide {

struct ProfileError {
  // A named profile has no file in the profile folders; `dirs` is their display text.
  struct NotFound {
    std::string name;
    std::string dirs;
  };
  // The profile sets `dry-run = true` under `[global]`, so its backups would save nothing.
  struct DryRun {};
  // The profile sets `dry-run-warmup = true` under `[global]`, so its restores would restore nothing.
  struct DryRunWarmup {};
  // The profile's name is "." or "..", which cannot be used as a profile or as a state key.
  struct InvalidName {
    std::string name;
  };
  // The profile's settings are not a TOML document. Only the place is kept: the text around it
  // may hold passwords.
  struct NotToml {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
  };

  // A process running as root leaves out a profile that another user could change: the file
  // (after links) or its folder is not root's or is writable by group or others. `path` is the
  // one at fault; `cause` the error when it could not be examined.
  struct OpenToOthers {
    std::string file;
    std::string path;
    std::optional<std::string> cause;
  };
  // The profile file's name is not UTF-8, so it cannot be named as a profile.
  struct NameNotUtf8 {
    std::string file;  // repaired for showing
  };

  std::variant<NotFound, DryRun, DryRunWarmup, InvalidName, NotToml, OpenToOthers, NameNotUtf8> reason;
};

std::string to_text(const ProfileError& error);

}  // namespace quarrytide
