// The plain account to which tests that run as root hand the program, the rustic stand-in and
// their folders, and the one way they give it the executables.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quarrytide {

// "nobody": not root, so that a server it runs keeps a stop socket and folders of its own.
inline constexpr int plain_user = 65534;

// The command line that runs `program` with `arguments` as the plain user, without root's groups.
std::vector<std::string> plain_user_command(const std::string& program, std::vector<std::string> arguments = {});

// `executable` under its own name in `folder`, which is made if missing and which every account
// may read and pass: the plain user cannot be counted on to pass the folders above the build (a
// clone in a home folder of mode 0700), so what it runs comes from a folder of the test's own.
// A hard link when the file is everyone's to run and on the same file system, else a copy that
// is; never a file that the plain user may change. The folders above `folder` are the test's to
// open.
std::filesystem::path reachable_executable(const std::filesystem::path& executable, const std::filesystem::path& folder);

}  // namespace quarrytide
