// Whole-file reading, and files that may hold secrets: created 0600 in folders created 0700,
// replaced whole through a temporary file in the same folder, and judged for whether someone
// other than the process's own user could change them. Also the folders that another program may
// create for a path, to be removed again, and folders named by environment variables. Failures
// carry the operating system's error code.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarrytide::sys {

// The folder that the environment variable `name` names, when it is an absolute path; none when it
// is unset, empty or relative (a relative folder would depend on the working folder).
[[nodiscard]] std::optional<std::filesystem::path> absolute_path_variable(const char* name);

// The user's runtime folder, `$XDG_RUNTIME_DIR`, under the same rule.
[[nodiscard]] std::optional<std::filesystem::path> runtime_folder();

// The bytes of a regular file of at most `limit` bytes. Anything else fails without waiting: a
// device, a pipe or a folder with `invalid_argument`, a longer file with `file_too_large`.
[[nodiscard]] std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                                          std::size_t limit);

// Creates `folder` and its missing parents, each new one with mode 0700. Existing folders keep
// their mode.
[[nodiscard]] std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& folder);

// Replaces `path` with `contents`: writes a new file of mode 0600 beside it, flushes it to disk
// and renames it over the old one, so that a reader sees either the old or the new content and a
// failure leaves the old file as it was. The folder must exist.
[[nodiscard]] std::expected<void, std::error_code> replace_private_file(const std::filesystem::path& path,
                                                                        std::string_view contents);

// The same with the file's mode given: for files that others may read (0644), never for secrets.
[[nodiscard]] std::expected<void, std::error_code> replace_file_with_mode(const std::filesystem::path& path,
                                                                          std::string_view contents, unsigned mode);

// Creates `path` with `contents` and mode 0600 unless something has that name: the content is
// written and flushed under a temporary name first and then linked into place, so that a failure
// leaves no partial file. An existing `path` fails with `file_exists` and stays as it was.
// `before_place`, when given, runs just before the link with `path`; its error ends the creation.
using BeforePlace = std::function<std::expected<void, std::error_code>(const std::filesystem::path&)>;
[[nodiscard]] std::expected<void, std::error_code> create_private_file(const std::filesystem::path& path,
                                                                       std::string_view contents,
                                                                       const BeforePlace& before_place = {});

// Whether a user other than the process's effective user can change the file or folder: it is
// writable by its group or by everyone, or another user owns it. A missing path is not.
[[nodiscard]] std::expected<bool, std::error_code> changeable_by_others(const std::filesystem::path& path);

// Whether the process can read the file or folder at `path` now (a folder: list and enter it),
// following links: nothing, or why not (`no_such_file_or_directory` when it is not there).
[[nodiscard]] std::expected<void, std::error_code> check_readable(const std::filesystem::path& path);

// The first folder from `folder` up to "/" whose entries a user other than the process's
// effective user could rename or replace: one that another user owns, or that its group or
// everyone may write without the sticky bit. None when there is no such folder.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::error_code> folder_above_open_to_others(
    const std::filesystem::path& folder);

// Whether the process's effective user owns the file at `path`; a link is judged itself, never
// followed. A missing path fails with `no_such_file_or_directory`.
[[nodiscard]] std::expected<bool, std::error_code> owned_by_process_user(const std::filesystem::path& path);

// Creates the single folder `folder` with mode 0700, or takes an existing one when it is a real
// folder (not a link) owned by the process's effective user. Anything else there fails, so that
// another user cannot have the process write into a folder of theirs.
[[nodiscard]] std::expected<void, std::error_code> create_owned_private_folder(const std::filesystem::path& folder);

// What `keep_file_private` does when the file is missing.
enum class WhenMissing { Create, Skip };

// Keeps the file at `path` private to its owner: created with mode 0600 when missing (with
// `WhenMissing::Create`; with `Skip` a missing file is no error), and narrowed to 0600 when its
// group or others have any access. Never follows a link at the path: one fails with `ELOOP`;
// anything but a regular file fails with `invalid_argument`.
[[nodiscard]] std::expected<void, std::error_code> keep_file_private(const std::filesystem::path& path,
                                                                     WhenMissing missing);

// Narrows the existing folder to mode 0700 when its group or others have any access.
[[nodiscard]] std::expected<void, std::error_code> keep_folder_private(const std::filesystem::path& folder);

// Removes `path` with everything under it. Links are removed, never followed. Errors are ignored.
void remove_tree_without_following(const std::filesystem::path& path);

// `path` and those of its parents that do not exist now, innermost first: the folders that a
// command which prepares `path` may create.
[[nodiscard]] std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& path);

// Removes each of `folders`, in order, that is an empty folder: what a command created for
// nothing goes again, while a folder that something was put into stays, and so does a link that
// took a folder's place. Errors are ignored.
void remove_empty_folders(const std::vector<std::filesystem::path>& folders);

// Removes `folder` when it is empty; true when it is gone now (removed, or never there), false
// when it holds something or cannot be removed.
[[nodiscard]] bool remove_folder_if_empty(const std::filesystem::path& folder);

// Whether accounts other than the owner may read the file: its group or everyone may read it and
// pass through every folder above it. False when something on the way cannot be read.
[[nodiscard]] bool readable_by_others(const std::filesystem::path& path);

// Whether `folder` or one of the folders above it (or the file itself, when given one) could be
// changed by an account other than root and this process's user: owned by another account, or
// writable by group or others without the sticky bit of a shared folder. True when one cannot be
// read.
[[nodiscard]] bool changeable_on_the_way_by_others(const std::filesystem::path& start);

// Whether `folder` and each folder above it are root's and closed to others (a sticky folder such
// as /tmp does not count as open); a link counts as its target's chain. False when one cannot be
// read.
[[nodiscard]] bool root_owned_all_the_way(const std::filesystem::path& folder);

// Appends `line` and a line feed to `file` (created 0644 when missing, never through a link) and
// flushes it to disk.
[[nodiscard]] std::expected<void, std::error_code> append_line_durably(const std::filesystem::path& file,
                                                                      std::string_view line);

// Writes `contents` to a new file `path` of `mode` whatever the umask (a file of that name goes
// first; never through a link) and flushes it to disk. A failure removes the file.
[[nodiscard]] std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                                  std::string_view contents, unsigned mode);

// Flushes the entries of `folder` (a rename or link made in it) to disk.
[[nodiscard]] std::expected<void, std::error_code> flush_folder(const std::filesystem::path& folder);

// Makes `path` a private file (0600, never through a link) whose first `size` bytes have blocks of
// their own on disk, not a hole, so that removing it later gives that room back. A file that cannot
// get them all is removed again.
[[nodiscard]] std::expected<void, std::error_code> reserve_file_blocks(const std::filesystem::path& path,
                                                                       std::uint64_t size);

// Whether this process may write into `path` as its permissions stand.
[[nodiscard]] bool writable_by_process(const std::filesystem::path& path);

// The process's id.
int current_process_id();

}  // namespace quarrytide::sys
