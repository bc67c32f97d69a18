// The icon file of a desktop notification: where the D-Bus service keeps it (the user's runtime
// or cache folder) and the step that makes sure the file holds the icon before the notification
// names it. The file is written only when it is missing or holds other bytes, into a folder that
// is private to the user; a failed write is a warning, never a failed delivery.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <corvanta/asset.hpp>
#include <corvanta/plan.hpp>

namespace corvanta {

class Environment;

// The icon moved into "corvanta" under `XDG_RUNTIME_DIR`, else `XDG_CACHE_HOME`, else `HOME`
// "/.cache" (each only when it is an absolute path); unchanged when none is set or the icon names
// a file of the app identity's own.
[[nodiscard]] IconFile desktop_icon_path(IconFile icon, const Environment& env);

// Shows the notification, naming the icon file or none.
using ShowNotification = std::move_only_function<Plan(std::optional<std::string> icon_path)>;

// Makes the icon's folder (private to the user), reads the file and writes it when it differs,
// then shows the notification. Without bytes to write the icon's path is named as it is; without
// an icon, or when its folder is not private, the notification names none. A failed write is
// logged and recorded as a warning and the file is still named.
[[nodiscard]] Plan notification_icon_file(std::optional<IconFile> icon, ShowNotification show);

}  // namespace corvanta
