// The errors about a profile itself, which keep it out of the loaded configuration. Each
// variant's text is the catalog message `profile-error-<variant>` formatted with its fields.
#pragma once

#include <cstdint>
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

  std::variant<NotFound, DryRun, InvalidName, NotToml> reason;
};

std::string to_text(const ProfileError& error);

}  // namespace quarrytide
