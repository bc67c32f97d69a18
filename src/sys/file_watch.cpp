#include "sys/file_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quarrytide::sys {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Everything but reads, opens and closes without writing.
constexpr std::uint32_t watched_events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

std::expected<std::unique_ptr<FileWatch>, std::error_code> FileWatch::create(
    const std::vector<std::filesystem::path>& paths, std::function<void()> on_change) {
  auto watch = std::unique_ptr<FileWatch>(new FileWatch());
  watch->inotify_ = UniqueFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch->inotify_.valid()) return std::unexpected(last_error());
  watch->stop_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!watch->stop_.valid()) return std::unexpected(last_error());
  for (const auto& path : paths) {
    if (inotify_add_watch(watch->inotify_.get(), path.c_str(), watched_events) < 0) return std::unexpected(last_error());
  }
  watch->on_change_ = std::move(on_change);
  watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
  return watch;
}

FileWatch::~FileWatch() {
  if (thread_.joinable()) {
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
    bool changed = false;
    while (true) {
      ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if ((event->mask & watched_events) != 0) changed = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    if (changed) on_change_();
  }
}

}  // namespace quarrytide::sys
