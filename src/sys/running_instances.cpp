/*
 * Finds the other processes running a given executable by reading each /proc entry's exe link,
 * then waits on pidfds for them to end. Each round of the wait polls the remaining pidfds and
 * drops those that report, until none remain or the deadline passes.
 */
#include "sys/running_instances.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

namespace {

namespace fs = std::filesystem;

// /proc also lists entries that are not processes; only a non-empty, all-digit name is a pid.
bool is_number(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::vector<int> processes_running(const fs::path& path) {
  std::vector<int> found;
  const std::string wanted = path.string();
  const std::string deleted = wanted + " (deleted)";
  const int self = ::getpid();
  std::error_code error;
  // A /proc that cannot be listed sets error and yields an end iterator, so the loop runs no times
  // and the result is empty.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (!is_number(name)) continue;
    const int pid = std::stoi(name);
    if (pid == self) continue;
    std::error_code unreadable;
    const std::string target = fs::read_symlink(entry.path() / "exe", unreadable).string();
    if (unreadable) continue;
    if (target == wanted || target == deleted) found.push_back(pid);
  }
  return found;
}

bool wait_for_processes(const std::vector<int>& pids, std::chrono::milliseconds limit) {
  std::vector<UniqueFd> handles;
  for (int pid : pids) {
    UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // A process that ended before it could be opened needs no wait.
    if (fd.valid()) handles.push_back(std::move(fd));
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!handles.empty()) {
    std::vector<pollfd> waiting;
    for (const auto& handle : handles) waiting.push_back(pollfd{handle.get(), POLLIN, 0});
    // The time left is recomputed each round, so an EINTR or a partial wake-up still ends at the
    // same deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    std::vector<UniqueFd> running;
    for (std::size_t i = 0; i < handles.size(); ++i) {
      // A pidfd turns readable once its process exits. Quiet entries stay for the next round, and
      // after an EINTR every revents is still zero, so every handle is kept.
      if ((waiting[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) running.push_back(std::move(handles[i]));
    }
    handles = std::move(running);
  }
  return true;
}

}  // namespace quarrytide::sys
