/*
 * Starts test programs as forked children with all three standard streams piped. run_program waits
 * for the child to finish, while RunningProgram leaves it running beside the test. Both use
 * start_child, which builds argv and the environment before fork, so the child only duplicates
 * descriptors, opens, changes folder and execs. run_program drives input and output in one poll
 * loop. RunningProgram gives its output ends to a reader thread and reaps the child through
 * wait_for_exit. /proc scans and a polling wait serve tests that watch other processes.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <thread>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quarrytide {
namespace {

// Inherited variables whose names the options mention are dropped first, and then the options' set
// values are appended. A nullopt therefore removes a variable.
std::vector<std::string> child_environment(const ProgramOptions& options) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (!options.environment.contains(name)) result.push_back(std::move(text));
  }
  for (const auto& [name, value] : options.environment) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// The pointers point into `texts`, which must outlive them and stay unchanged; the trailing null
// ends the list as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// A started child with its standard streams piped: the child's pid and the parent's ends.
struct StartedChild {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

StartedChild start_child(const std::vector<std::string>& argv, const ProgramOptions& options, bool own_group) {
  int in[2], out[2], err[2];
  // Every end is close-on-exec; dup2 onto 0, 1 and 2 clears that flag on the copies, so the child
  // keeps only its standard streams.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A group whose id is the child's pid lets RunningProgram's destructor kill the child and
    // whatever it started with one signal to -pid.
    if (own_group) setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The file replaces the stdout pipe and must already exist, since it is opened without
    // O_CREAT. A failure here exits with 126, as does a failed chdir.
    if (!options.output_path.empty()) {
      int file = open(options.output_path.c_str(), O_WRONLY | O_CLOEXEC);
      if (file < 0 || dup2(file, 1) < 0) _exit(126);
    }
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(126);
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    // Reached only when execve fails, for example on a missing path (execve does not search PATH);
    // 127 sets this apart from the program's own statuses.
    _exit(127);
  }
  // The parent drops the child's ends so that the output pipes report end of file once the child
  // side closes them.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  return StartedChild{pid, in[1], out[0], err[0]};
}

// A child ended by SIGKILL (9) gives 128 + 9 = 137.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
  const StartedChild child = start_child(argv, options, false);
  const pid_t pid = child.pid;
  int in[2] = {-1, child.in}, out[2] = {child.out, -1}, err[2] = {child.err, -1};

  ProgramResult result;
  size_t written = 0;
  int input_fd = in[1];
  // Empty input closes the child's standard input at once, so a child that reads it sees end of
  // file instead of waiting.
  if (options.input.empty()) {
    close(input_fd);
    input_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buffer[65536];
  while (out_open || err_open || input_fd >= 0) {
    // poll ignores a negative descriptor, so closed streams drop out without the array being
    // rebuilt.
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                     {err_open ? err[0] : -1, POLLIN, 0},
                     {input_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0 && input_fd >= 0) {
      ssize_t n = write(input_fd, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A failed or zero write stops further input, as does the last byte written.
      if (n <= 0 || written == options.input.size()) {
        close(input_fd);
        input_fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      // POLLHUP also leads to this read, which then returns 0; zero or an error marks the stream
      // closed.
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  // The child is reaped only after both outputs have closed, so a child that still holds its
  // output keeps run_program waiting.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = exit_code_of(status);
  return result;
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  const StartedChild child = start_child(argv, options, true);
  pid_ = child.pid;
  ::close(child.in);
  // The thread captures this, so the object must not move; the destructor joins it only after the
  // child is dealt with.
  reader_ = std::thread([this, out = child.out, err = child.err] { read_output(out, err); });
}

RunningProgram::~RunningProgram() {
  // Without a known exit code the whole group is killed, then reaped. The join then waits for the
  // reader, which ends once the output pipes report end of file.
  if (!exit_code_) {
    ::kill(-pid_, SIGKILL);
    (void)wait_for_exit(std::chrono::seconds(10));
  }
  if (reader_.joinable()) reader_.join();
}

void RunningProgram::read_output(int out, int err) {
  char buffer[65536];
  bool open[2] = {true, true};
  const int fds[2] = {out, err};
  while (open[0] || open[1]) {
    pollfd polled[2] = {{open[0] ? out : -1, POLLIN, 0}, {open[1] ? err : -1, POLLIN, 0}};
    if (poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (polled[i].revents == 0) continue;
      ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        const std::lock_guard lock(mutex_);
        (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
      } else {
        open[i] = false;
      }
    }
  }
  ::close(out);
  ::close(err);
}

std::string RunningProgram::out() const {
  const std::lock_guard lock(mutex_);
  return out_;
}

std::string RunningProgram::err() const {
  const std::lock_guard lock(mutex_);
  return err_;
}

void RunningProgram::signal(int number) const {
  // Once the exit is known the pid may belong to another process, so no signal is sent.
  if (!exit_code_) ::kill(pid_, number);
}

std::optional<int> RunningProgram::wait_for_exit(std::chrono::milliseconds limit) {
  // Polls waitpid with WNOHANG every 10 ms. The first reaped status is kept, so later calls return
  // it without waiting again; nullopt means the limit passed first.
  eventually([this] {
    if (exit_code_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = exit_code_of(status);
    return exit_code_.has_value();
  }, limit);
  return exit_code_;
}

}  // namespace quarrytide

namespace quarrytide {

std::vector<int> processes_in_group(int group) {
  std::vector<int> found;
  std::error_code error;
  // Only numeric entries are processes; each one's stat file is read once, and zombie (Z) and dead
  // (X) states are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may go while it is read: a failed read counts as gone.
    std::string stat(512, '\0');
    int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got = ::read(fd, stat.data(), stat.size());
    ::close(fd);
    if (got <= 0) continue;
    stat.resize(static_cast<std::size_t>(got));
    // "pid (comm) state ppid pgrp ...": the command may hold spaces and parentheses.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    int parent = 0, process_group = 0;
    if (!(fields >> state >> parent >> process_group)) continue;
    if (process_group == group && state != 'Z' && state != 'X') found.push_back(std::stoi(name));
  }
  return found;
}

std::vector<int> processes_running(const std::filesystem::path& executable, bool replaced_too) {
  // Linux appends " (deleted)" to the exe link when the running file was removed or replaced;
  // replaced_too matches that form too.
  const std::filesystem::path replaced = executable.string() + " (deleted)";
  std::vector<int> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A zombie's link cannot be read, nor that of a process that has gone.
    std::error_code unreadable;
    // On an error `running` is empty and matches no executable.
    const auto running = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
    if (running == executable || (replaced_too && running == replaced)) found.push_back(std::stoi(name));
  }
  return found;
}

// The condition is tested at least once, even with a zero limit, and once more after each 10 ms
// sleep.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quarrytide
