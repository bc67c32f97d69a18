// Opening a URL or a folder in the user's desktop: `xdg-open` with the target as its one
// argument, never through a shell. Blocks the calling thread for at most `desktop_open_limit`.
#pragma once

#include <chrono>
#include <string_view>

namespace quarrytide {

// Past this the opener's process group is killed and the opening counts as failed.
inline constexpr std::chrono::seconds desktop_open_limit{20};

// True when `xdg-open` accepted the target (it ended with status 0). Otherwise the server event
// `not-opened` is logged with the reason (no `xdg-open` on PATH, its start error, its exit status
// or the time limit) and the result is false.
bool open_on_desktop(std::string_view target, std::chrono::milliseconds limit = desktop_open_limit);

}  // namespace quarrytide
