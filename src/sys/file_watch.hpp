// A watcher of file-system changes (inotify) with a thread of its own that calls back on every
// change other than a read. The watch ends when the watcher is destroyed; the callback runs on
// the watcher's thread and must be quick and safe to call from there. The plain form only says
// that something changed; the detailed form names the paths and the kind of each change.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

// Structural: an entry appeared, went or moved, or a watch was lost (its path removed, moved or
// unmounted). Content: a file was written (a write, or a close after writing). Metadata: an
// entry's permissions, owner, times or links changed.
enum class FileChangeKind { Structural, Content, Metadata };

struct FileChange {
  std::vector<std::filesystem::path> paths;  // one path, or every path named for a lost queue
  FileChangeKind kind = FileChangeKind::Structural;
};

enum class WatchDepth {
  Entries,    // the folder (or file) and the entries directly in it
  Recursive,  // also every subfolder, those made later included
};

class FileWatch {
 public:
  // Watches each path (a file, or a folder and the entries directly in it), not recursively.
  // Fails when the watcher cannot be made or a path cannot be watched.
  [[nodiscard]] static std::expected<std::unique_ptr<FileWatch>, std::error_code> create(
      const std::vector<std::filesystem::path>& paths, std::function<void()> on_change);

  // A watcher of nothing yet, whose callback gets every change of the paths `add` watches, in the
  // order the kernel reports them. When the kernel's queue overflowed and changes were lost, one
  // structural change names `on_overflow` (say, everything whose change matters) followed by
  // every path given to `add`.
  [[nodiscard]] static std::expected<std::unique_ptr<FileWatch>, std::error_code> create(
      std::function<void(const FileChange&)> on_change, std::vector<std::filesystem::path> on_overflow = {});
  // Watches one more path; recursively, each subfolder that exists now or appears later (what a
  // new subfolder already holds when its watch begins is reported as made). A subfolder that
  // cannot be watched is passed over. Only for a detailed watcher.
  [[nodiscard]] std::expected<void, std::error_code> add(const std::filesystem::path& path, WatchDepth depth);

  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

 private:
  FileWatch() = default;
  void run();
  void report(const char* buffer, long size);
  // Watches the folder and, when recursive, its subfolders; `found` gets every entry under it.
  std::expected<void, std::error_code> add_folder_tree(const std::filesystem::path& path, bool recursive,
                                                       std::vector<std::filesystem::path>* found = nullptr);

  struct Watched {
    std::filesystem::path path;
    bool recursive = false;
  };

  UniqueFd inotify_;
  UniqueFd stop_;  // an eventfd that ends the thread
  std::function<void()> on_change_;
  std::function<void(const FileChange&)> on_detailed_change_;
  std::vector<std::filesystem::path> on_overflow_;
  std::mutex watched_mutex_;  // `add` on the caller's thread, subfolders on the watcher's
  std::map<int, Watched> watched_;
  std::vector<std::filesystem::path> roots_;
  std::thread thread_;
};

}  // namespace quarrytide::sys
