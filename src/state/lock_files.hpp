// The cross-process lock files in the state folder's `locks` folder: one small file per named
// resource (a run, a request, a repository, a disk, a transfer), held with a whole-file lock
// that ends by itself when its process ends. A holder that lets go while no one else holds the
// lock deletes the file, so that the folder keeps only the files of resources in use. Only the
// lock counts: a file's text (its holder's label) is informative. Every test and attempt is non-blocking; a blocking wait runs on a
// waiter thread of its own (`LockWait`).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "sys/file_lock.hpp"
#include "sys/file_watch.hpp"

namespace quarrytide {

// `<base>/locks/<slug>-<fnv1a64 in 16 hex digits>.lock`; the slug is the name's first 40
// characters with every one but ASCII letters, digits, "-", "." and "_" made "-", hyphens
// trimmed at both ends. Pure text work.
std::filesystem::path lock_file_path(const std::filesystem::path& base, std::string_view name);

// Opens (creating the `locks` folder and the file when missing) the lock file of `name`. Fails
// with `permission_denied` when another user owns the `locks` folder or may write into it, and
// with `ELOOP` when a symbolic link stands at the file's path.
[[nodiscard]] std::expected<sys::LockFile, std::error_code> open_resource_lock_file(const std::filesystem::path& base,
                                                                                    std::string_view name);

// Whether some live holder has the lock of `name`. A lock found free is released at once and its
// stale file deleted. A file that cannot be opened counts as not held.
bool is_lock_held(const std::filesystem::path& base, std::string_view name);

struct LockRequest {
  std::string name;
  sys::LockMode mode = sys::LockMode::Exclusive;
  std::string label;  // written into the file once taken
};

// The locks one holder has taken, in order. Dropping it releases them all, deleting the file of
// each that no one else holds.
struct HeldLocks {
  std::vector<std::pair<std::string, sys::LockFile>> locks;
  bool holds(std::string_view name) const;
};

struct LockBusy {
  std::string name;
  sys::LockMode mode = sys::LockMode::Exclusive;
};

struct AllTaken {};

using LockOutcome = std::variant<AllTaken, LockBusy>;

// Takes each request not held yet, in order, without waiting: all taken; or busy at the first
// that another holder blocks (locks taken before it stay in `held`); or an operating-system
// error.
[[nodiscard]] std::expected<LockOutcome, std::error_code> try_lock_resources(const std::filesystem::path& base,
                                                                             const std::vector<LockRequest>& requests,
                                                                             HeldLocks& held);

// All of them or none: the held locks, or busy (nothing held), or an error (nothing held).
using RunClaim = HeldLocks;
[[nodiscard]] std::expected<std::variant<RunClaim, LockBusy>, std::error_code> try_lock_all(
    const std::filesystem::path& base, const std::vector<LockRequest>& requests);

}  // namespace quarrytide

namespace quarrytide {

// Wakes every thread waiting on the process signal whenever `state_file` or its write-ahead log
// changes (the log exists while any process has the file open), for as long as the returned
// watcher lives. None when the file cannot be watched (a dry run has no state file):
// waits are bounded, so the callers then only look again later.
std::unique_ptr<sys::FileWatch> watch_state_file(const std::filesystem::path& state_file);

}  // namespace quarrytide
