/*
 * Builds command lines that hand a program to the plain user through setpriv, and places
 * executables where that user can reach them. An executable already in the folder is returned at
 * once, so repeated calls reuse the first link or copy.
 */
#include "support/plain_user.hpp"

#include <system_error>

namespace quarrytide {

namespace fs = std::filesystem;

std::vector<std::string> plain_user_command(const std::string& program, std::vector<std::string> arguments) {
  const std::string id = std::to_string(plain_user);
  // setpriv comes first, then the ids, then the program, so the caller's arguments follow the
  // program unchanged; id 65534 gives --reuid=65534 --regid=65534.
  arguments.insert(arguments.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", program});
  return arguments;
}

fs::path reachable_executable(const fs::path& executable, const fs::path& folder) {
  constexpr fs::perms everyones = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
  fs::create_directories(folder);
  fs::permissions(folder, everyones);
  const fs::path placed = folder / executable.filename();
  if (fs::exists(placed)) return placed;
  // A link costs nothing where a copy of an executable with its debugging sections costs many
  // megabytes a test.
  std::error_code not_linked;
  const fs::perms mode = fs::status(executable).permissions();
  const bool others_write = (mode & (fs::perms::group_write | fs::perms::others_write)) != fs::perms::none;
  // A hard link shares the file's mode, so one is tried only when the source is already readable
  // and runnable by all and writable by no group or other. A failed link, for example across file
  // systems, is ignored and leads to the copy.
  if ((mode & everyones) == everyones && !others_write) fs::create_hard_link(executable, placed, not_linked);
  if (!fs::exists(placed)) {
    fs::copy_file(executable, placed);
    fs::permissions(placed, everyones);
  }
  return placed;
}

}  // namespace quarrytide
