#include "sys/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>

extern char** environ;

namespace quarrytide::sys {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Runs in the child between fork and exec, so only async-signal-safe calls. A failure's errno
// goes back to the parent through the close-on-exec report pipe.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, const char* folder,
                             bool lower_priority, pid_t parent, int null_fd, int out_fd, int err_fd, int report_fd) {
  auto fail = [&]() {
    int error = errno;
    [[maybe_unused]] auto written = ::write(report_fd, &error, sizeof error);
    _exit(127);
  };
  if (setpgid(0, 0) != 0) fail();
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  // The parent may have gone before the death signal was armed.
  if (getppid() != parent) _exit(127);
  if (lower_priority) setpriority(PRIO_PROCESS, 0, 10);
  signal(SIGPIPE, SIG_DFL);
  if (dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) fail();
  if (folder[0] != '\0' && chdir(folder) != 0) fail();
  // Nothing of ours reaches the program but the report pipe, which closes on exec.
  if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
  ::close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0);
  execve(program, argv, envp);
  fail();
  _exit(127);
}

}  // namespace

std::expected<std::shared_ptr<ChildProcess>, std::error_code> ChildProcess::start(const ChildSpec& spec) {
  std::string program = spec.program.string();
  std::string folder = spec.folder.string();
  std::vector<std::string> arguments;
  arguments.push_back(program);
  arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> environment = spec.environment;
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_fd.valid()) return std::unexpected(last_error());
  int out[2], err[2], report[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd err_read(err[0]), err_write(err[1]);
  if (pipe2(report, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd report_read(report[0]), report_write(report[1]);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return std::unexpected(last_error());
  if (pid == 0) {
    exec_child(program.c_str(), argv.data(), envp.data(), folder.c_str(), spec.lower_priority, parent, null_fd.get(),
               out_write.get(), err_write.get(), report_write.get());
  }
  // Set the group from this side too, so a stop cannot miss a child that has not yet done it.
  setpgid(pid, pid);
  report_write.reset();
  out_write.reset();
  err_write.reset();

  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof child_error) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(child_error, std::generic_category()));
  }

  auto child = std::shared_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = pid;
  child->stdout_ = std::move(out_read);
  child->stderr_ = std::move(err_read);
  return child;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::expected<ChildExit, std::error_code> ChildProcess::wait_for_exit() {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  ChildExit exit;
  if (info.si_code == CLD_EXITED) {
    exit.exit_code = info.si_status;
  } else {
    exit.signal = info.si_status;
  }
  return exit;
}

void ChildProcess::stop() {
  // Only the destructor reaps, and it cannot run while this object is used, so the group
  // leader's id (the group's id) still belongs to the child, even when it has exited.
  ::kill(-pid_, SIGKILL);
}

std::optional<std::uint64_t> process_io_bytes(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/io");
  if (!file) return std::nullopt;
  std::string line;
  std::optional<std::uint64_t> read_bytes, written_bytes;
  while (std::getline(file, line)) {
    std::string_view view = line;
    auto take = [&](std::string_view key, std::optional<std::uint64_t>& slot) {
      if (view.substr(0, key.size()) != key) return;
      std::string_view number = view.substr(key.size());
      while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
      std::uint64_t value = 0;
      auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
      if (error == std::errc()) slot = value;
    };
    take("rchar:", read_bytes);
    take("wchar:", written_bytes);
  }
  if (!read_bytes || !written_bytes) return std::nullopt;
  return *read_bytes + *written_bytes;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  return result;
}

}  // namespace quarrytide::sys
