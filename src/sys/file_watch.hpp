// A watcher of file-system changes (inotify) with a thread of its own that calls back on every
// change other than a read. The watch ends when the watcher is destroyed; the callback runs on
// the watcher's thread and must be quick and safe to call from there.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

class FileWatch {
 public:
  // Watches each path (a file, or a folder and the entries directly in it), not recursively.
  // Fails when the watcher cannot be made or a path cannot be watched.
  [[nodiscard]] static std::expected<std::unique_ptr<FileWatch>, std::error_code> create(
      const std::vector<std::filesystem::path>& paths, std::function<void()> on_change);

  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

 private:
  FileWatch() = default;
  void run();

  UniqueFd inotify_;
  UniqueFd stop_;  // an eventfd that ends the thread
  std::function<void()> on_change_;
  std::thread thread_;
};

}  // namespace quarrytide::sys
