// Whole-file locks between processes: flock(2) on an open file description of our own, so two
// holders in one process conflict as two processes do, and the lock ends when its holder
// closes the file or dies. A lock file is deleted only by a holder of its lock, and a locker
// checks after locking that the path still names the file it locked, opening it again when not.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string_view>
#include <utility>
#include <system_error>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

enum class LockMode { Shared, Exclusive };

enum class LockAttempt { Taken, Busy };

class LockFile {
 public:
  LockFile(LockFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::move(other.fd_)), create_(other.create_),
        remove_when_closed_(std::exchange(other.remove_when_closed_, false)) {}
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { close(); }

  // Opens the file for reading and writing, creating it (0600) when missing, never truncating.
  // A symbolic link at the path fails (`ELOOP`) in both opens.
  [[nodiscard]] static std::expected<LockFile, std::error_code> open(const std::filesystem::path& path);
  // Opens the file only when it exists.
  [[nodiscard]] static std::expected<LockFile, std::error_code> open_existing(const std::filesystem::path& path);

  // Tries the lock without waiting. When the path was replaced meanwhile (its holder deleted it),
  // this file is opened again from the path and the attempt repeated.
  [[nodiscard]] std::expected<LockAttempt, std::error_code> try_lock(LockMode mode);
  // Waits for the lock (an interrupted wait is resumed).
  [[nodiscard]] std::expected<void, std::error_code> lock(LockMode mode);
  // Waits at most about `limit` for the lock: Busy when it was not taken by then. The wait is the
  // kernel's, which queues the waiters of a file, so unlike a loop of tries a waiting locker is not
  // overtaken again and again by later ones. A timer signal of this thread ends the wait.
  [[nodiscard]] std::expected<LockAttempt, std::error_code> lock_within(LockMode mode, std::chrono::milliseconds limit);
  // Waits for the lock until it is taken or `stop` is raised: Busy when stopped first. A raised
  // stop ends a wait that already blocks at once (a signal of this thread interrupts it).
  [[nodiscard]] std::expected<LockAttempt, std::error_code> lock_until_stopped(LockMode mode, std::stop_token stop);
  void unlock();

  // Deletes the file from its folder; only a holder of its lock may.
  void remove_while_held();

  // Closes the file, and deletes it when no one else holds its lock then: a second open of the
  // file takes the lock exclusively without waiting, which fails while any other holder keeps it
  // (a process that shares this open file too, or a waiter the kernel hands it to meanwhile). A
  // waiter on a deleted file opens the path again when it gets the lock.
  void close_removing();
  // From now on the file is closed with `close_removing` when this object ends.
  void remove_when_closed() { remove_when_closed_ = true; }

  // Replaces the file's content (informative only: nothing reads it to decide anything). An
  // unchanged text is not written again, and the file is cut only when the text got shorter.
  void replace_text(std::string_view text);

  const std::filesystem::path& path() const { return path_; }

 private:
  LockFile(std::filesystem::path path, UniqueFd fd, bool create) : path_(std::move(path)), fd_(std::move(fd)), create_(create) {}
  // Ends the file (removing it first when asked to) before this object takes another's or ends.
  void close();
  // Whether the path still names the open file.
  bool still_named() const;

  std::filesystem::path path_;
  UniqueFd fd_;
  bool create_ = true;
  bool remove_when_closed_ = false;
};

}  // namespace quarrytide::sys
