// Where the rustic executable is looked for, how its `--version` answer is read, and the rule
// that makes a rustic too old or untested against the version this build is tested with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/semver.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

// The located executable and what it said about itself.
struct RusticBinary {
  SemanticVersion version;
  std::filesystem::path path;
};

// The rustic executable to run, as an absolute path: `QUARRYTIDE_RUSTIC_BIN` when set (not
// examined), else the first file named "rustic" in a folder of `PATH`, else the one in the install
// folder; none when there is no such file. A relative setting or `PATH` entry is taken from our
// own current folder, before any child changes into the profile's folder. An elevated process
// searches only the absolute folders of `PATH`: an empty or relative entry names whatever folder
// it happens to run in, and root must not run a program someone else put there; for the same
// reason it passes over a file that another user could replace (the file or a folder above it is
// theirs, or open to writing by others without the sticky bit).
std::optional<std::filesystem::path> locate_rustic(const sys::Platform& platform = sys::platform());

// Whether someone but root (or ourselves) could put another program at `path`: the file, or a
// folder above it (through links too), is another user's, or writable by its group or others
// (a folder with the sticky bit excepted). A path that cannot be examined counts as such.
bool replaceable_by_others(const std::filesystem::path& path);

// The per-user tool folder: `~/.local/bin`. Absent without a home folder.
[[nodiscard]] std::optional<std::filesystem::path> install_bin_dir();

// The program's install folder: /usr/local/bin for an elevated process, else install_bin_dir.
[[nodiscard]] std::optional<std::filesystem::path> install_target_dir();

// Where rustic lives in the program's install folder; absent when that
// folder cannot be determined. Does not look at the file system.
[[nodiscard]] std::optional<std::filesystem::path> rustic_exe_in_folder();

// The version this build is tested with (from the build); absent only when it does not parse.
// Computed once per process.
[[nodiscard]] std::optional<SemanticVersion> tested_rustic_version();

// The version in the standard output of `rustic --version`: the last word, leading "v"s
// removed, read as a strict semantic version.
[[nodiscard]] std::optional<SemanticVersion> rustic_version_probe(std::string_view output);

enum class RusticVersionFit { TooOld, Tested, Untested };

// The oldest rustic the program can drive: 0.11.3, or the tested major and minor when newer.
[[nodiscard]] SemanticVersion oldest_usable_rustic_version();

// Too old: a lower major and minor than the tested one, or older than `oldest_usable_rustic_version`
// (compared to the patch). Untested: a higher major and minor. Tested: the rest.
RusticVersionFit judge_rustic_version(const SemanticVersion& found, const SemanticVersion& tested);

// The `rustic-untested` warning for a rustic newer than the tested one.
std::string display_rustic_untested(const SemanticVersion& found);

}  // namespace quarrytide
