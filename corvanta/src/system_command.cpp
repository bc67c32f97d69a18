// Running a child program for the system machine: files placed first, then the program by
// argument vector with its input and outputs pumped together under one time-out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include <corvanta/system_machine.hpp>

// The spawned program inherits this process's environment through this pointer, passed as the last
// argument of posix_spawnp.
extern char** environ;  // NOLINT

namespace corvanta {

namespace {

std::string errno_text(int error) { return std::strerror(error); }  // NOLINT(concurrency-mt-unsafe)

// Owns one file descriptor, with -1 meaning none. A move leaves the source at -1, so only one
// owner closes it. reset closes early and marks the object empty, which makes a later reset or the
// destructor do nothing.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    // The descriptor already held is closed before the other is taken, so it is not leaked.
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

// Both ends are close-on-exec, so the child gets only the ends the spawn actions dup2 onto 0, 1
// and 2, and none of the other pipes. On failure the errno value is returned.
std::expected<Pipe, int> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

// Writes a file only when its contents differ, creating its folder first.
std::expected<void, Error> place_file(const std::string& path, const std::string& contents) {
  {
    // A missing or unreadable file fails this test and is simply written. Equal contents return
    // before any write, so the file is left untouched.
    std::ifstream existing(path, std::ios::binary);
    if (existing) {
      std::ostringstream current;
      current << existing.rdbuf();
      if (current.str() == contents) return {};
    }
  }
  const auto folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  // A bare name has no folder part, so nothing is created and the file lands in the current
  // directory.
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(Error::Transport{folder.string() + ": " + error.message()});
  // O_TRUNC keeps shorter new contents from leaving the old tail behind. The mode 0600 applies
  // only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error::Transport{path + ": " + errno_text(errno)});
  Descriptor file(fd);
  std::string_view rest = contents;
  while (!rest.empty()) {
    const auto written = ::write(file.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return std::unexpected(Error::Transport{path + ": " + errno_text(errno)});
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// SIGPIPE blocked on this thread while it writes to a child that may have gone; a signal raised
// meanwhile is taken off the thread before the mask is restored.
class SigpipeGuard {
 public:
  // The previous mask is saved so the destructor can put it back exactly.
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeGuard() {
    const timespec zero{};
    // A zero time-out makes sigtimedwait take any pending SIGPIPE without waiting. Without this,
    // unblocking would deliver it, and its default action ends the whole process.
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
};

// Follows the shell convention: a child killed by signal 9 gives 128 + 9 = 137. Any other state
// gives -1.
int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::expected<CommandOutput, Error> SystemMachine::run_command(const CommandRequest& request) {
  // Files are placed before anything is spawned, and the first failure returns without running the
  // program.
  for (const auto& [path, contents] : request.files) {
    if (auto placed = place_file(path, contents); !placed) return std::unexpected(placed.error());
  }
  const auto start_error = [&](int error) { return Error::Transport{request.program + ": " + errno_text(error)}; };
  auto output = make_pipe();
  auto errors = make_pipe();
  if (!output || !errors) return std::unexpected(start_error(!output ? output.error() : errors.error()));
  // Stays empty when there is no input. The child's standard input is then /dev/null, so a read
  // sees end-of-file at once instead of the caller's input.
  std::optional<Pipe> input;
  if (request.input) {
    auto made = make_pipe();
    if (!made) return std::unexpected(start_error(made.error()));
    input = std::move(*made);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) posix_spawn_file_actions_adddup2(&actions, input->read_end.get(), 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output->write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errors->write_end.get(), 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));  // NOLINT
  for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));  // NOLINT
  // The vector must end with a null pointer, as posix_spawnp requires.
  argv.push_back(nullptr);
  // The command starts with nothing blocked and every signal at its default action: a mask or
  // an ignored signal of the caller would otherwise survive exec.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawnp searches PATH when the program name has no slash. It returns an error number
  // instead of setting errno, which is why that value goes to start_error.
  const int spawned = ::posix_spawnp(&pid, request.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(start_error(spawned));
  // The parent's copies of the write ends must be closed, or the read ends would never report
  // end-of-file while the parent still holds a writer.
  output->write_end.reset();
  errors->write_end.reset();
  Descriptor to_child;
  if (input) {
    input->read_end.reset();
    to_child = std::move(input->write_end);
    (void)::fcntl(to_child.get(), F_SETFL, O_NONBLOCK);
  }
  // The process descriptor becomes readable when the child exits. If pidfd_open fails, this holds
  // -1 and the loop never watches it.
  Descriptor child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  // The guard lives through the loop and the kill below. If the child closes its input early, a
  // write then fails with EPIPE instead of raising SIGPIPE.
  const SigpipeGuard guard;
  CommandOutput result;
  std::string_view pending = request.input ? std::string_view(*request.input) : std::string_view();
  // Empty input closes the write end at once, so the child sees end-of-file immediately.
  if (to_child.get() >= 0 && pending.empty()) to_child.reset();
  const auto deadline = saturating_deadline(std::chrono::steady_clock::now(), request.timeout);
  std::optional<Error> failure;
  bool exited = false;
  int status = 0;
  std::array<char, 65536> chunk{};
  while (!failure) {
    // There are at most four entries: output, errors, input and the process descriptor.
    // Descriptors that are already closed (-1) are skipped by watch.
    std::array<pollfd, 4> entries{};
    std::size_t count = 0;
    const auto watch = [&](int fd, short events) {
      if (fd >= 0) entries[count++] = {fd, events, 0};
    };
    watch(output->read_end.get(), POLLIN);
    watch(errors->read_end.get(), POLLIN);
    watch(to_child.get(), POLLOUT);
    // After the exit is reaped, the process descriptor stays readable. Watching it again would
    // make poll return at once on every pass.
    if (!exited) watch(child.get(), POLLIN);
    const bool outputs_open = output->read_end.get() >= 0 || errors->read_end.get() >= 0;
    // The loop ends when both outputs are closed and the child has been reaped, or cannot be
    // watched. In the second case the blocking wait below reaps it.
    if (!outputs_open && (exited || child.get() < 0)) break;
    // Rounding up keeps a small remainder from becoming a zero poll time-out. For example, 1.2 ms
    // left gives 2.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      failure = Error::Transport{request.program + fmt::format(": timed out after {} s", request.timeout.as_seconds_f64())};
      break;
    }
    if (count == 0) break;
    // poll takes an int, so a longer wait is split over several passes, each at most INT_MAX
    // milliseconds.
    if (::poll(entries.data(), count, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0) {
      if (errno == EINTR) continue;
      failure = Error::Transport{errno_text(errno)};
      break;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const auto& entry = entries[i];
      if (entry.revents == 0) continue;
      if (entry.fd == to_child.get()) {
        // At most 64 KiB is written per pass. A partial count just advances pending.
        const auto written = ::write(entry.fd, pending.data(), std::min<std::size_t>(pending.size(), 65536));
        // EAGAIN means the pipe filled despite POLLOUT, so the write is tried on a later pass.
        // EPIPE, from a child that closed its input, falls through and ends the run.
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (written <= 0) {
          failure = Error::Transport{written == 0 ? "failed to write whole buffer" : errno_text(errno)};
          break;
        }
        pending.remove_prefix(static_cast<std::size_t>(written));
        if (pending.empty()) to_child.reset();
      } else if (entry.fd == child.get()) {
        // The status is kept for exit_status_of. Output may still be buffered in the pipes, so the
        // loop goes on until both are closed.
        if (::waitpid(pid, &status, WNOHANG) == pid) exited = true;
      } else {
        const auto got = ::read(entry.fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          (entry.fd == output->read_end.get() ? output->read_end : errors->read_end).reset();
          continue;
        }
        auto& target = entry.fd == output->read_end.get() ? result.standard_output : result.standard_error;
        target.append(chunk.data(), static_cast<std::size_t>(got));
      }
    }
  }
  if (failure) {
    if (!exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    return std::unexpected(*failure);
  }
  // Without a process descriptor (an old kernel) the end is awaited once the outputs closed.
  if (!exited) {
    // The blocking wait is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  result.exit_status = exit_status_of(status);
  return result;
}

}  // namespace corvanta
