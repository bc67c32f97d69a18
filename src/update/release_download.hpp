// Release downloads: every fetch of a release file (https only, 64 MiB at most, through
// Corvanta's HTTP client), the reading of one executable out of a release archive, and the
// placing of a downloaded executable beside the one it replaces.
//
// Placing never writes through a name someone else could have prepared: the new file is staged
// as "<name>.partial" in the target's own folder (a leftover removed first, created exclusively
// without following links, mode 0755, flushed to disk), checked by the caller, then renamed over
// the target and the folder flushed, so that a crash leaves the old or the new file, never half
// of one. Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/semver.hpp"
#include "update/update_error.hpp"

namespace quarrytide {

// What our releases are built for, and the targets whose builds run here too.
inline constexpr std::string_view release_target = "x86_64-unknown-linux-gnu";
inline constexpr std::string_view release_compatible_target = "x86_64-unknown-linux-musl";
inline constexpr std::string_view release_manifest_name = "dist-manifest.json";

// The largest response body fetched, and the largest file taken out of an archive (whatever
// the archive's header claims).
inline constexpr std::uint64_t largest_release_download = 64ull << 20;
inline constexpr std::uint64_t largest_packed_file = 256ull << 20;

// The body of a 2xx answer to a GET of `url`. `Download` when the exchange fails (an address
// that is not https included), `Status` for any other status.
[[nodiscard]] std::expected<std::string, DownloadError> fetch_release_url(std::string_view url);

enum class ArchiveFormat { Zip, TarGz };

// The bytes of the first regular file of the archive whose path's last component is exactly
// `name`. Links, folders and other names are passed over; an unreadable archive ends the search.
// `NoExecutable` when none is found, `TooLarge` for one longer than `largest_packed_file`.
[[nodiscard]] std::expected<std::string, DownloadError> extract_packed_file(std::string_view archive_url,
                                                                          std::string_view bytes,
                                                                          std::string_view name,
                                                                          ArchiveFormat format);

// Where `target` is staged: "<target>.partial".
std::filesystem::path partial_path(const std::filesystem::path& target);

// Writes `bytes` as the staged file of `target`, creating the folder when missing. On failure
// nothing stays staged.
[[nodiscard]] std::expected<std::filesystem::path, PlaceError> stage_executable(const std::filesystem::path& target,
                                                                              std::string_view bytes);

// The same with a copy of the file at `source`.
[[nodiscard]] std::expected<std::filesystem::path, PlaceError> stage_copy(const std::filesystem::path& target,
                                                                        const std::filesystem::path& source);

// Renames the staged file over `target` and flushes the folder. With `keep_old`, the old file is
// first hard-linked under that name (a leftover of that name replaced).
[[nodiscard]] std::expected<void, PlaceError> replace_with_staged(const std::filesystem::path& staged,
                                                                const std::filesystem::path& target,
                                                                const std::optional<std::filesystem::path>& keep_old);

// The standard output of `program --version`, run for at most ten seconds; the start's error
// when it cannot run.
[[nodiscard]] std::expected<std::string, std::error_code> version_output(const std::filesystem::path& program);

// Why the staged program does not do: it cannot run, or its `--version` answer does not end with
// `expected`. None when it does.
[[nodiscard]] std::optional<std::string> staged_version_refusal(const std::filesystem::path& staged,
                                                                const SemanticVersion& expected);

}  // namespace quarrytide
