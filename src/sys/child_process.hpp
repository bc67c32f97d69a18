// Child processes. A child starts with an argument vector (never through a shell) in its own
// process group, at a lower priority, with the parent-death signal set so it dies with the
// thread that started it, with an empty signal mask and every signal at its default action,
// with standard input from the null device and standard output and
// error as pipes, and with no other descriptor of ours. It is started without copying this
// process (the kernel shares our memory until the program is executed), so a large,
// multi-threaded parent starts children cheaply.
//
// The owner moves a child on with `pump`, which waits on its pipes and on its end at once (a
// pidfd), on the owner's thread: there is no thread per child. The owner stops the whole group
// at once, and the child is reaped by its owner only (when the object goes), so its id and group
// are never reused while anyone can still signal them. Every group whose leader is not yet
// reaped is killed when the program exits, so no child's descendants outlive the program.
//
// Thread safety: one child is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

struct ChildSpec {
  std::filesystem::path program;         // absolute, or relative to our own current folder; never empty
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

// What one `pump` read, appended to what the caller has not taken yet.
struct ChildOutput {
  std::string out;
  std::string err;
};

// Whether a `pump` brought anything: bytes, the end of a pipe or the child's end.
enum class Pumped { Nothing, Something };

class ChildProcess {
 public:
  // Starts the child. Fails with the operating system's error when it cannot be started (the
  // program missing, empty or not executable, the folder missing).
  [[nodiscard]] static std::expected<std::unique_ptr<ChildProcess>, std::error_code> start(const ChildSpec& spec);

  // Reaps the child, waiting for it when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }

  // Waits at most `timeout` for output, the end of a pipe or the child's end, then reads what
  // is ready: at most one 64 KiB buffer from each pipe, appended to `output`. A pipe's read
  // error counts as its end. Fails only when the wait itself fails.
  [[nodiscard]] std::expected<Pumped, std::error_code> pump(std::chrono::milliseconds timeout, ChildOutput& output);

  // How the child ended, once a `pump` has seen it; none while it runs.
  const std::optional<ChildExit>& exit() const { return exit_; }

  // Whether standard output or error is still open: after the child's end a descendant that
  // inherited them may hold them.
  bool is_output_open() const { return stdout_.valid() || stderr_.valid(); }

  // For an owner that waits on its runtime's reactor instead of `pump`: the pipes handed over,
  // switched to non-blocking reads (invalid when handed over already), and the pidfd to watch,
  // readable once the child has ended (-1 once `check_exit` has seen the end).
  [[nodiscard]] UniqueFd take_stdout();
  [[nodiscard]] UniqueFd take_stderr();
  int exit_descriptor() const { return exit_fd_.get(); }
  // Notes the child's end without waiting; true once it has ended (then `exit` tells how).
  [[nodiscard]] std::expected<bool, std::error_code> check_exit();

  // Kills the child's whole process group (SIGKILL). The group stays known until the child is
  // reaped, so this also reaches descendants after the child itself has ended.
  void stop();

 private:
  ChildProcess() = default;
  void note_exit();

  int pid_ = -1;
  UniqueFd exit_fd_;  // the pidfd; closed once the end was seen
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<ChildExit> exit_;
};

// What a short-lived child printed and how it ended.
struct CapturedChild {
  std::string out;
  std::string err;
  ChildExit exit;
};

// Starts the child, reads its standard output and error to their ends and waits for it, all
// within `time_limit`. Past the limit the child's group is killed and the result is
// `std::errc::timed_out`; a child that cannot be started gives the start's error.
[[nodiscard]] std::expected<CapturedChild, std::error_code> run_child_captured(const ChildSpec& spec,
                                                                               std::chrono::milliseconds time_limit);

// The bytes the process read and wrote so far (rchar + wchar of /proc/PID/io); none when they
// cannot be read.
std::optional<std::uint64_t> process_io_bytes(int pid);

// Kills (SIGKILL) the process group of every child whose leader is not yet reaped. Runs at exit
// by itself; a process that ends without exit handlers calls it first.
void kill_child_process_groups();

// The folders of `PATH` in order, an empty entry kept as empty (the current folder); none
// without `PATH`.
[[nodiscard]] std::vector<std::string> path_folders();

// The first executable regular file called `name` in an absolute folder of `PATH`; none when
// there is none. Relative entries are skipped: they name whatever folder we happen to run in.
[[nodiscard]] std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Starts `program` with `arguments` (after the program's own name) detached from us: in a session
// of its own, with our environment, current folder and standard streams, and without the death
// signal or the group kill at exit, so that it outlives this process, which never waits for it.
// With `DetachedStreams::Null` its standard streams are the null device instead.
enum class DetachedStreams { Ours, Null };
[[nodiscard]] std::expected<void, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& arguments,
                                                                 DetachedStreams streams = DetachedStreams::Ours);

// Runs `program` with `arguments` (after the program's own name), our environment, current folder
// and standard streams, in our process group (a Ctrl-C reaches it too), and waits for its end. Our
// signal mask and ignored signals do not follow it. Fails with the start's or the wait's error.
[[nodiscard]] std::expected<ChildExit, std::error_code> run_child_in_foreground(
    const std::filesystem::path& program, const std::vector<std::string>& arguments);

// This process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace quarrytide::sys
