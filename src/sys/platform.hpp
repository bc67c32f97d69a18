// The facts of the machine that the program asks about: elevation, power source, metered
// network, the computer's name, and the user's and the machine's folders. Callers reach them
// through `Platform`, so that tests can force each fact with a fake; the process uses the Linux
// implementation that `platform()` returns. Every operation is safe from any thread and none
// fails: an unanswerable question gets the harmless answer (not elevated, on mains power, not
// metered, no name, no folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/mounts.hpp"

namespace quarrytide::sys {

class Platform {
 public:
  virtual ~Platform() = default;

  // Whether the process runs with the machine's rights (root), and so uses the machine's folders.
  virtual bool is_process_elevated() const = 0;

  // Read fresh at each call; callers that wait on them ask again on a short period.
  virtual bool on_battery_power() const = 0;
  virtual bool on_metered_network() const = 0;
  // Whether the user's session bus answers a call now, so that desktop notifications can reach
  // the user.
  virtual bool session_bus_answers() const = 0;

  // Whether this process can show things on a user's desktop: it does not run as root, the
  // environment names a display (`DISPLAY` or `WAYLAND_DISPLAY`, not empty) and the session bus
  // answers. Without one, opening a folder would start no file manager a person could see.
  bool has_desktop() const;

  // The host name as the system gives it (a fully qualified name stays whole); none when it cannot
  // be read or is empty.
  [[nodiscard]] virtual std::optional<std::string> computer_name() const = 0;

  // The user's home folder; none when it cannot be determined.
  [[nodiscard]] virtual std::optional<std::filesystem::path> home_dir() const = 0;
  // Where the user's configuration lives (the folder that holds `quarrytide` and `rustic`).
  [[nodiscard]] virtual std::optional<std::filesystem::path> user_config_dir() const = 0;
  // Where the user's program state lives.
  [[nodiscard]] virtual std::optional<std::filesystem::path> user_state_dir() const = 0;
  // The machine-wide counterparts (`/etc`, `/var/lib`).
  [[nodiscard]] virtual std::optional<std::filesystem::path> machine_config_dir() const = 0;
  [[nodiscard]] virtual std::optional<std::filesystem::path> machine_state_dir() const = 0;

  // The file systems that fstab names and those mounted now, read fresh at each call.
  [[nodiscard]] virtual MountTables mount_tables() const = 0;
};

// The process's platform: the Linux implementation over the real machine. It lives until exit.
const Platform& platform();

// Whether two paths name the same folder, compared component by component ("/etc/rustic/" and
// "/etc/./rustic" are "/etc/rustic"; letter case matters). The file system is not consulted.
bool same_folder(const std::filesystem::path& first, const std::filesystem::path& second);

// The path of this process's executable file (`/proc/self/exe`); none when it cannot be read.
// Read it before the file may be replaced: afterwards the link names a deleted file.
[[nodiscard]] std::optional<std::filesystem::path> running_executable();

// This process's arguments after the program's name, as it was started (`/proc/self/cmdline`).
[[nodiscard]] std::vector<std::string> running_arguments();

// The name of the server's stop signal, which the server listens on and the installer signals.
std::string_view stop_event_name();

}  // namespace quarrytide::sys
