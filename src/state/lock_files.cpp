/*
 * Maps a resource name to its lock file in the state folder, then takes, tests and releases
 * whole-file locks there without ever blocking. `lock_file_path` is pure text work.
 * `open_resource_lock_file` builds on it and refuses a `locks` folder that other users can change.
 * `try_lock_resources` tries each request in turn and appends what it takes to a `HeldLocks`;
 * `try_lock_all` wraps it so that a busy or failed attempt leaves nothing held. `watch_state_file`
 * turns changes to the state file into bumps of the process signal that lock waits sleep on.
 */
#include "state/lock_files.hpp"

#include <fmt/core.h>

#include "base/hex.hpp"
#include "base/process_signal.hpp"
#include "sys/files.hpp"

namespace quarrytide {
namespace {

// Only these ASCII characters pass into a slug; every other character, including every non-ASCII
// one, becomes a single "-".
bool is_kept(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The length of the UTF-8 sequence that starts with `lead` (1 for anything unexpected).
size_t utf8_length(unsigned char lead) {
  // Decided on the lead byte alone: a continuation byte (0x80 to 0xBF) met as a lead counts as a
  // one-byte character, which `is_kept` then rejects.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::filesystem::path lock_file_path(const std::filesystem::path& base, std::string_view name) {
  std::string slug;
  size_t characters = 0;
  // Counts characters, not bytes, so the slug has at most 40 entries. The length is clipped to the
  // bytes left, so a sequence cut short at the end cannot step past `name`. Example: "my run/α"
  // gives "my-run--", since the space, the slash and the two-byte α each become one "-".
  for (size_t i = 0; i < name.size() && characters < 40; ++characters) {
    auto lead = static_cast<unsigned char>(name[i]);
    size_t length = std::min(utf8_length(lead), name.size() - i);
    slug += (length == 1 && is_kept(lead)) ? name[i] : '-';
    i += length;
  }
  size_t first = slug.find_first_not_of('-');
  // Only the ends are trimmed, so "my-run--" becomes "my-run" and inner runs of "-" stay. A name
  // with no kept character gives an empty slug, so the file name starts with "-". The hash of the
  // whole name keeps apart names that share a slug.
  slug = first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('-') - first + 1);
  return base / "locks" / fmt::format("{}-{:016x}.lock", slug, fnv1a_64(name));
}

std::expected<sys::LockFile, std::error_code> open_resource_lock_file(const std::filesystem::path& base,
                                                                      std::string_view name) {
  const std::filesystem::path path = lock_file_path(base, name);
  const std::filesystem::path folder = path.parent_path();
  if (auto made = sys::create_private_directories(folder); !made) return std::unexpected(made.error());
  // Another user who could change the folder could swap a lock file under its holder.
  auto foreign = sys::changeable_by_others(folder);
  if (!foreign) return std::unexpected(foreign.error());
  if (*foreign) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  return sys::LockFile::open(path);
}

bool is_lock_held(const std::filesystem::path& base, std::string_view name) {
  auto file = sys::LockFile::open_existing(lock_file_path(base, name));
  if (!file) return false;
  auto attempt = file->try_lock(sys::LockMode::Exclusive);
  // Busy is the only answer that counts as held; a failed attempt reports false without deleting
  // anything.
  if (attempt && *attempt == sys::LockAttempt::Busy) return true;
  // Taken (or an error): its holder is gone. A holder may delete the stale file.
  if (attempt) file->remove_while_held();
  return false;
}

bool HeldLocks::holds(std::string_view name) const {
  for (const auto& [held_name, file] : locks) {
    if (held_name == name) return true;
  }
  return false;
}

std::expected<LockOutcome, std::error_code> try_lock_resources(const std::filesystem::path& base,
                                                               const std::vector<LockRequest>& requests,
                                                               HeldLocks& held) {
  for (const LockRequest& request : requests) {
    // A name already in `held`, whether taken on an earlier pass or repeated in `requests`, is
    // skipped rather than locked twice.
    if (held.holds(request.name)) continue;
    auto file = open_resource_lock_file(base, request.name);
    if (!file) return std::unexpected(file.error());
    auto attempt = file->try_lock(request.mode);
    if (!attempt) return std::unexpected(attempt.error());
    if (*attempt == sys::LockAttempt::Busy) return LockBusy{request.name, request.mode};
    file->replace_text(request.label);
    // A resource's file lives only while someone holds or waits for it.
    file->remove_when_closed();
    held.locks.emplace_back(request.name, std::move(*file));
  }
  return AllTaken{};
}

std::expected<std::variant<RunClaim, LockBusy>, std::error_code> try_lock_all(const std::filesystem::path& base,
                                                                              const std::vector<LockRequest>& requests) {
  HeldLocks held;
  auto outcome = try_lock_resources(base, requests, held);
  if (!outcome) return std::unexpected(outcome.error());
  // Returning here drops the local `held`, which releases every lock taken before the busy one.
  if (auto* busy = std::get_if<LockBusy>(&*outcome)) return *busy;
  return held;
}


}  // namespace quarrytide

namespace quarrytide {

std::unique_ptr<sys::FileWatch> watch_state_file(const std::filesystem::path& state_file) {
  std::vector<std::filesystem::path> paths{state_file};
  // A commit in write-ahead-log mode writes only the log; the file itself changes at checkpoints.
  const std::filesystem::path log = state_file.string() + "-wal";
  std::error_code code;
  // `symlink_status` does not follow links, so the log is watched only when a regular file stands
  // at its path at this moment.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(log, code))) paths.push_back(log);
  auto watch = sys::FileWatch::create(paths, [] { ProcessSignal::instance().bump(); });
  if (!watch) return nullptr;
  return std::move(*watch);
}

}  // namespace quarrytide
