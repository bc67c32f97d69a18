// Where the state folder lies: `QUARRYTIDE_STATE_DIR` unchanged when set; else
// /var/lib/quarrytide/state for root; else quarrytide/state under the user's state folder
// ($XDG_STATE_HOME when absolute, else ~/.local/state). Nothing is created here.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "state/state_error.hpp"

namespace quarrytide {

// The facts of the machine that choose the folder.
struct StateDirFacts {
  std::optional<std::string> state_dir_setting;  // QUARRYTIDE_STATE_DIR, when set and not blank
  bool elevated = false;
  std::optional<std::string> state_home;  // XDG_STATE_HOME as set
  std::optional<std::string> home;        // the user's home folder, when one is known
};

// The facts of this process. FIXME: take the setting and elevation from the settings reader and
// the platform layer once they land.
StateDirFacts current_state_dir_facts();

// Fails with `NoHomeFolder` when the user's folder is needed and unknown.
[[nodiscard]] std::expected<std::filesystem::path, StateError> state_dir_for(const StateDirFacts& facts);
[[nodiscard]] std::expected<std::filesystem::path, StateError> state_dir();

}  // namespace quarrytide
