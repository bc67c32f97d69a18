// Where the state folder lies: `QUARRYTIDE_STATE_DIR` unchanged when set; else quarrytide/state
// under the machine's state folder (/var/lib) for an elevated process, or under the user's
// ($XDG_STATE_HOME, else ~/.local/state). Nothing is created here.
#pragma once

#include <expected>
#include <filesystem>

#include "state/state_error.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

// Fails with `NoHomeFolder` when the user's folder is needed and unknown.
[[nodiscard]] std::expected<std::filesystem::path, StateError> state_dir(
    const sys::Platform& platform = sys::platform());

}  // namespace quarrytide
