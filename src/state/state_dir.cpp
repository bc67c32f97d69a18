/*
 * Resolves where the state folder lies, preferring the setting over the platform's folders.
 */
#include "state/state_dir.hpp"

#include "base/settings.hpp"

namespace quarrytide {

std::expected<std::filesystem::path, StateError> state_dir(const sys::Platform& platform) {
  // A set value is used as given, unchecked.
  if (auto setting = read_setting(setting::STATE_DIR)) return std::filesystem::path(*setting);
  std::filesystem::path base;
  if (platform.is_process_elevated()) {
    base = platform.machine_state_dir().value_or("/var/lib");
  } else {
    // Without a known home folder this fails even when the platform reports a user state folder.
    if (!platform.home_dir()) return std::unexpected(StateError::NoHomeFolder{});
    auto user_state = platform.user_state_dir();
    if (!user_state) return std::unexpected(StateError::NoHomeFolder{});
    base = *user_state;
  }
  return base / "quarrytide" / "state";
}

}  // namespace quarrytide
