/*
 * Finds the rustic executable and judges the version it reports. `locate_rustic` tries the setting
 * first, then each folder of `PATH`, then the install folder from `install_target_dir`, and
 * returns the hit as an absolute path. An elevated process skips relative `PATH` entries and any
 * file that `replaceable_by_others` flags. `rustic_version_probe` reads the last word of the
 * `--version` output. `judge_rustic_version` compares that word's version to the tested one by
 * major and minor, with `oldest_usable_rustic_version` as a floor that counts the patch too.
 */
#include "rustic/bin.hpp"

#include <fmt/core.h>


#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/i18n.hpp"
#include "base/settings.hpp"
#include "base/version.hpp"
#include "sys/child_process.hpp"
#include "sys/files.hpp"
#include "sys/platform.hpp"

namespace quarrytide {
namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Removes every leading "v", so "vv0.11.3" becomes "0.11.3".
std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

// The error_code overload makes a path that cannot be examined count as no file instead of
// throwing.
bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// `path` from our current folder; none when that folder cannot be read.
std::optional<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  return absolute;
}

}  // namespace

bool replaceable_by_others(const std::filesystem::path& path) {
  const auto unsafe_chain = [](const std::filesystem::path& start) { return sys::changeable_on_the_way_by_others(start); };
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  // A path whose absolute form fails, or whose canonical form fails (a missing file or a broken
  // link), counts as replaceable.
  if (error) return true;
  auto resolved = std::filesystem::canonical(absolute, error);
  // Both chains are checked: the folders as named above the file, and those above the resolved
  // target, so a link in a sound folder that points into an open one is still caught.
  return error || unsafe_chain(absolute.parent_path()) || unsafe_chain(resolved);
}

std::optional<std::filesystem::path> locate_rustic(const sys::Platform& platform) {
  constexpr const char* name = "rustic";
  auto from_setting = read_setting(setting::RUSTIC_BIN);
  auto in_folder = rustic_exe_in_folder();
  bool elevated = platform.is_process_elevated();
  // The setting wins without any check: no `is_file` test and no ownership test, even when
  // elevated.
  if (from_setting) return absolute_path(*from_setting);
  for (const std::filesystem::path folder : sys::path_folders()) {
    // A process that is not elevated trusts every entry; an elevated one trusts only absolute
    // entries, so an empty entry is skipped.
    bool trusted = !elevated || folder.is_absolute();
    // An empty entry is the current folder.
    std::filesystem::path candidate = folder.empty() ? std::filesystem::path(name) : folder / name;
    if (trusted && is_file(candidate) && !(elevated && replaceable_by_others(candidate))) {
      return absolute_path(candidate);
    }
  }
  // The fallback is /usr/local/bin/rustic when elevated, else ~/.local/bin/rustic.
  if (in_folder && is_file(*in_folder) && !(elevated && replaceable_by_others(*in_folder))) {
    return absolute_path(*in_folder);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> install_bin_dir() {
  auto home = sys::platform().home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "bin";
}

std::optional<std::filesystem::path> install_target_dir() {
  if (sys::platform().is_process_elevated()) return std::filesystem::path("/usr/local/bin");
  return install_bin_dir();
}

std::optional<std::filesystem::path> rustic_exe_in_folder() {
  auto folder = install_target_dir();
  if (!folder) return std::nullopt;
  return *folder / "rustic";
}

std::optional<SemanticVersion> tested_rustic_version() {
  // The static local is initialised once per process, and C++ makes that initialisation
  // thread-safe.
  static const std::optional<SemanticVersion> tested =
      parse_semantic_version(strip_leading_v(tested_rustic_version_text));
  return tested;
}

std::optional<SemanticVersion> rustic_version_probe(std::string_view output) {
  std::string_view last;
  // Splits the output at `is_white_space` and keeps the last word. For example, "rustic v0.11.3\n"
  // gives "v0.11.3", then 0.11.3. Empty or all-blank output gives none.
  size_t i = 0;
  while (i < output.size()) {
    while (i < output.size() && is_white_space(output[i])) ++i;
    size_t start = i;
    while (i < output.size() && !is_white_space(output[i])) ++i;
    if (i > start) last = output.substr(start, i - start);
  }
  if (last.empty()) return std::nullopt;
  return parse_semantic_version(strip_leading_v(last));
}

SemanticVersion oldest_usable_rustic_version() {
  // `--json-progress` and the backup's summary lines (with the new snapshots' ids) came with 0.11.3.
  SemanticVersion oldest{.major = 0, .minor = 11, .patch = 3};
  // With tested 0.12.4, `tested_line` is 0.12 with the patch left at its default, which is above
  // 0.11.3. With tested 0.11.1, the floor stays 0.11.3.
  SemanticVersion tested = tested_rustic_version().value_or(SemanticVersion{});
  SemanticVersion tested_line{.major = tested.major, .minor = tested.minor};
  return std::max(oldest, tested_line);
}

RusticVersionFit judge_rustic_version(const SemanticVersion& found, const SemanticVersion& tested) {
  // Only major and minor go into `order`. The floor comes from the build's tested version, not
  // from the parameter. With tested 0.11.x: found 0.10.9 is too old, 0.11.2 is too old (same line
  // but below 0.11.3), 0.11.5 is tested, and 0.12.0 is untested.
  auto order = std::pair(found.major, found.minor) <=> std::pair(tested.major, tested.minor);
  if (order < 0 || found < oldest_usable_rustic_version()) return RusticVersionFit::TooOld;
  if (order > 0) return RusticVersionFit::Untested;
  return RusticVersionFit::Tested;
}

std::string display_rustic_untested(const SemanticVersion& found) {
  // The warning names the tested version as major.minor only.
  SemanticVersion tested = tested_rustic_version().value_or(SemanticVersion{});
  return message_text_with_args("rustic-untested", {{"found", display_semantic_version(found)},
                                                    {"tested", fmt::format("{}.{}", tested.major, tested.minor)}});
}

}  // namespace quarrytide
