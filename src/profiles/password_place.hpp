// Where a profile file keeps its repository's password: written in it (`[repository] password`)
// or in the file that `[repository] password-file` names. Only the file itself is read, not the
// profiles it uses.
#pragma once

#include <filesystem>
#include <optional>

#include "profiles/profile_model.hpp"

namespace quarrytide {

struct PasswordPlace {
  bool in_profile = false;
  std::optional<std::filesystem::path> file;  // relative names taken from `folder`
};

PasswordPlace password_place(const ProfileTable& table, const std::filesystem::path& folder);

}  // namespace quarrytide
