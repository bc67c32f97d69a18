/*
 * Holds the non-virtual `Platform` member and the process-wide helpers: the single `LinuxPlatform`
 * instance, the component-wise comparison of paths, and the reading of the running executable and
 * its arguments from /proc/self.
 */
#include "sys/platform.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "sys/files.hpp"

#include "sys/linux_platform.hpp"

namespace quarrytide::sys {

namespace {

// Components without empty or "." elements, so that "/etc/rustic/" and "/etc/./rustic" name
// the same folder as "/etc/rustic".
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

}  // namespace

bool Platform::has_desktop() const {
  const auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
  };
  // The session bus is asked only when the process is not elevated and a display is named, since
  // it is the costliest check.
  if (is_process_elevated() || !(named("DISPLAY") || named("WAYLAND_DISPLAY"))) return false;
  return session_bus_answers();
}

const Platform& platform() {
  // A function-local static is built once, on the first call, even when callers arrive
  // concurrently.
  static const LinuxPlatform linux_platform;
  return linux_platform;
}

bool same_folder(const std::filesystem::path& first, const std::filesystem::path& second) {
  return components(first) == components(second);
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::vector<std::string> running_arguments() {
  // Each argument ends with a NUL.
  auto bytes = read_file_bytes("/proc/self/cmdline", 1 << 20);
  std::vector<std::string> arguments;
  if (!bytes) return arguments;
  std::size_t start = 0;
  while (start < bytes->size()) {
    // `find` gives npos for a last argument without a NUL, and `min` clamps that to the end.
    const std::size_t end = std::min(bytes->find('\0', start), bytes->size());
    arguments.emplace_back(bytes->substr(start, end - start));
    start = end + 1;
  }
  // The first entry is the program's name.
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

std::string_view stop_event_name() { return "quarrytide-stop"; }

}  // namespace quarrytide::sys
