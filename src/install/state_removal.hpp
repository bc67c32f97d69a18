// The removal of the state folder by `uninstall --delete`. The folder is whatever the settings
// name (`QUARRYTIDE_STATE_DIR` may name the home folder), so it goes only when it holds nothing
// but the program's own entries: the state file with its "-journal", "-wal" and "-shm" files,
// "locks", "runs", "admin-token" and the stop socket. Links inside are removed, never followed.
#pragma once

#include <expected>
#include <filesystem>

#include "install/install_error.hpp"

namespace quarrytide {

// True when the folder was removed, false when there was none. `NotOurs` names the first other
// entry (in byte order) and leaves everything; `NotRemoved` when the removal fails part way.
[[nodiscard]] std::expected<bool, InstallError> remove_state_folder(const std::filesystem::path& dir);

}  // namespace quarrytide
