// Child processes. A child starts with an argument vector (never through a shell) in its own
// process group, at a lower priority, with the parent-death signal set so it dies with the
// thread that started it, with standard input from the null device and standard output and
// error as pipes, and with no other descriptor of ours. The owner stops the whole group at
// once, and the child is reaped by its owner only (when the last reference goes), so its id
// and group are never reused while anyone can still signal them.
//
// Thread safety: `wait_for_exit` may run on one thread while `stop` is called from another.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> arguments;    // after the program's own name
  std::vector<std::string> environment;  // the whole environment, "NAME=value" entries
  std::filesystem::path folder;          // the current folder; empty: ours
  bool lower_priority = true;            // nice 10
};

// How a child ended: its exit code, or the signal that killed it.
struct ChildExit {
  std::optional<std::int32_t> exit_code;
  std::optional<int> signal;
};

class ChildProcess {
 public:
  // Starts the child. Fails with the operating system's error when it cannot be started (the
  // program missing or not executable, the folder missing).
  [[nodiscard]] static std::expected<std::shared_ptr<ChildProcess>, std::error_code> start(const ChildSpec& spec);

  // Reaps the child, waiting for it when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }

  // The read ends of the child's standard output and error, handed over once.
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Blocks until the child has ended, without reaping it.
  [[nodiscard]] std::expected<ChildExit, std::error_code> wait_for_exit();

  // Kills the child's whole process group (SIGKILL).
  void stop();

 private:
  ChildProcess() = default;

  int pid_ = -1;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// The bytes the process read and wrote so far (rchar + wchar of /proc/PID/io); none when they
// cannot be read.
std::optional<std::uint64_t> process_io_bytes(int pid);

// This process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace quarrytide::sys
