/*
 * Reads one inotify descriptor on a thread that blocks in poll on it and on an eventfd, which the
 * destructor signals to stop the thread. The plain form watches a fixed list of paths and calls
 * back once per wake-up that read any change. The detailed form starts empty and lets add register
 * folders. It turns each kernel record into a FileChange and watches folders made under recursive
 * roots. The descriptor-to-path map and the roots are shared by add on the caller's thread and
 * report on the watcher's, under watched_mutex_.
 */
#include "sys/file_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "sys/last_error.hpp"

namespace quarrytide::sys {
namespace {

// Everything but reads, opens and closes without writing.
constexpr std::uint32_t watched_events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

// One unwatchable path fails the whole creation. The half-made watcher is then destroyed before
// any thread exists, so its destructor joins nothing.
std::expected<std::unique_ptr<FileWatch>, std::error_code> FileWatch::create(
    const std::vector<std::filesystem::path>& paths, std::function<void()> on_change) {
  auto watch = std::unique_ptr<FileWatch>(new FileWatch());
  // Non-blocking, so the read loops in run end on an empty queue instead of waiting.
  watch->inotify_ = UniqueFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch->inotify_.valid()) return std::unexpected(last_error());
  watch->stop_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!watch->stop_.valid()) return std::unexpected(last_error());
  for (const auto& path : paths) {
    if (inotify_add_watch(watch->inotify_.get(), path.c_str(), watched_events) < 0) return std::unexpected(last_error());
  }
  watch->on_change_ = std::move(on_change);
  // The thread starts last so it sees every member set; the raw pointer stays valid because the
  // destructor joins before the members are destroyed.
  watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
  return watch;
}

std::expected<std::unique_ptr<FileWatch>, std::error_code> FileWatch::create(
    std::function<void(const FileChange&)> on_change, std::vector<std::filesystem::path> on_overflow) {
  auto watch = std::unique_ptr<FileWatch>(new FileWatch());
  watch->inotify_ = UniqueFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch->inotify_.valid()) return std::unexpected(last_error());
  watch->stop_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!watch->stop_.valid()) return std::unexpected(last_error());
  watch->on_detailed_change_ = std::move(on_change);
  watch->on_overflow_ = std::move(on_overflow);
  watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
  return watch;
}

// A root is recorded only after its own watch succeeded; the recorded roots are what an overflow
// reports.
std::expected<void, std::error_code> FileWatch::add(const std::filesystem::path& path, WatchDepth depth) {
  if (!on_detailed_change_) return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
  std::lock_guard lock(watched_mutex_);
  auto added = add_folder_tree(path, depth == WatchDepth::Recursive);
  if (!added) return added;
  roots_.push_back(path);
  return {};
}

// Called with `watched_mutex_` held. Subfolders are added after their folder, so that one made in
// between is seen either by the walk or as a creation in a watched folder.
std::expected<void, std::error_code> FileWatch::add_folder_tree(const std::filesystem::path& path, bool recursive,
                                                                std::vector<std::filesystem::path>* found) {
  const int descriptor = inotify_add_watch(inotify_.get(), path.c_str(), watched_events);
  if (descriptor < 0) return std::unexpected(last_error());
  // The kernel returns the existing descriptor for an inode already watched, so watching it again
  // replaces its record.
  watched_[descriptor] = Watched{path, recursive};
  if (!recursive) return {};
  std::error_code error;
  // An error opening or advancing the listing ends the walk quietly; the folder's own watch still
  // stands.
  for (std::filesystem::directory_iterator entries(path, error), end; !error && entries != end;
       entries.increment(error)) {
    if (found) found->push_back(entries->path());
    if (entries->is_directory(error) && !entries->is_symlink(error)) {
      [[maybe_unused]] auto added = add_folder_tree(entries->path(), true, found);  // it may be gone already
    }
    error.clear();
  }
  return {};
}

void FileWatch::report(const char* buffer, long size) {
  // Records vary in length: a fixed header, then len bytes of padded name. A record with len 16
  // puts the next one sizeof(inotify_event) + 16 bytes on.
  for (const char* at = buffer; at < buffer + size;) {
    const auto* event = reinterpret_cast<const inotify_event*>(at);
    at += sizeof(inotify_event) + event->len;
    // An overflow record carries watch descriptor -1, so it is handled before the map lookup.
    if ((event->mask & IN_Q_OVERFLOW) != 0) {
      FileChange lost{on_overflow_, FileChangeKind::Structural};
      {
        std::lock_guard lock(watched_mutex_);
        lost.paths.insert(lost.paths.end(), roots_.begin(), roots_.end());
      }
      // Called with the lock released, so a callback that calls add does not deadlock on the
      // mutex.
      on_detailed_change_(lost);
      continue;
    }
    std::filesystem::path path;
    // What a new subfolder already held when its watch began: its changes came too early to be
    // reported, so its entries are reported as made.
    std::vector<std::filesystem::path> held;
    {
      std::lock_guard lock(watched_mutex_);
      auto found = watched_.find(event->wd);
      if (found == watched_.end()) continue;
      path = found->second.path;
      if (event->len > 0) path /= std::string(event->name);
      const bool new_folder = (event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
      if (new_folder && found->second.recursive) [[maybe_unused]] auto added = add_folder_tree(path, true, &held);
      // IN_IGNORED arrives when a watch has ended. The entry is erased only after its path was
      // taken, so this last record is still reported, as Structural.
      if ((event->mask & IN_IGNORED) != 0) watched_.erase(found);
    }
    FileChangeKind kind = FileChangeKind::Structural;
    // Content wins over Metadata when both bits are set; IN_CREATE alone stays Structural.
    if ((event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0) {
      kind = FileChangeKind::Content;
    } else if ((event->mask & IN_ATTRIB) != 0) {
      kind = FileChangeKind::Metadata;
    }
    on_detailed_change_(FileChange{{std::move(path)}, kind});
    for (auto& entry : held) on_detailed_change_(FileChange{{std::move(entry)}, FileChangeKind::Structural});
  }
}

FileWatch::~FileWatch() {
  if (thread_.joinable()) {
    // Writing to the eventfd makes it readable, so poll in run wakes and the thread returns.
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

void FileWatch::run() {
  alignas(inotify_event) char buffer[4096];
  while (true) {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (on_detailed_change_) {
      while (true) {
        ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        report(buffer, got);
      }
      continue;
    }
    // Any number of records read in one wake-up yield a single on_change_ call.
    bool changed = false;
    while (true) {
      ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        // Only bits in watched_events count; a record carrying just IN_IGNORED does not.
        if ((event->mask & watched_events) != 0) changed = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    if (changed) on_change_();
  }
}

}  // namespace quarrytide::sys
