#include "sys/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>

#include "sys/last_error.hpp"

extern char** environ;

namespace quarrytide::sys {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The process groups of children not yet reaped. The program kills them all when it exits: the
// parent-death signal reaches only the child itself, not what the child started. Never
// destroyed, so the exit handler can still use it while static objects go.
struct LiveGroups {
  std::mutex mutex;
  std::vector<int> groups;
};

LiveGroups& live_groups() {
  static auto* groups = new LiveGroups();
  return *groups;
}

void kill_live_groups() { kill_child_process_groups(); }

void remember_group(int group) {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(kill_live_groups);
    std::at_quick_exit(kill_live_groups);
  });
  auto& live = live_groups();
  std::lock_guard lock(live.mutex);
  live.groups.push_back(group);
}

void forget_group(int group) {
  auto& live = live_groups();
  std::lock_guard lock(live.mutex);
  std::erase(live.groups, group);
}

// What the started child needs; it shares our memory until it executes the program, so it
// reports a failure by writing `error` here.
struct SpawnArguments {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* folder;
  bool lower_priority;
  pid_t parent;
  int null_fd;
  int out_fd;
  int err_fd;
  sigset_t parent_mask;
  int error = 0;
};

// Runs in the child on a stack of its own while the parent waits (CLONE_VFORK), sharing the
// parent's memory: only plain system calls, no allocation, no locks.
int spawned_child(void* raw) {
  auto& spawn = *static_cast<SpawnArguments*>(raw);
  auto fail = [&](int error) {
    spawn.error = error;
    _exit(127);
  };
  // Our signal handlers must not run here: they would act on the parent's memory. An ignored
  // signal would stay ignored across exec, so every signal goes back to its default action:
  // rustic must die of the SIGPIPE, SIGINT or SIGTERM that we ignore or handle ourselves.
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction action {};
    if (sigaction(number, nullptr, &action) != 0) continue;
    if (action.sa_handler == SIG_DFL) continue;
    action = {};
    action.sa_handler = SIG_DFL;
    sigaction(number, &action, nullptr);
  }
  if (setpgid(0, 0) != 0) fail(errno);
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The parent may have gone before the death signal was armed.
  if (getppid() != spawn.parent) fail(ECHILD);
  if (spawn.lower_priority) setpriority(PRIO_PROCESS, 0, 10);
  if (dup2(spawn.null_fd, 0) < 0 || dup2(spawn.out_fd, 1) < 0 || dup2(spawn.err_fd, 2) < 0) fail(errno);
  if (spawn.folder[0] != '\0' && chdir(spawn.folder) != 0) fail(errno);
  // Nothing of ours reaches the program.
  ::close_range(3, ~0U, 0);
  // The mask, too, survives exec: the program starts with nothing blocked.
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  execve(spawn.program, spawn.argv, spawn.envp);
  fail(errno);
  return 127;
}

// Starts `spawned_child` without copying this process: the child borrows our memory and a stack
// of its own until it executes the program or fails, and we wait for that. Every signal is
// blocked meanwhile, so no handler of ours runs in the child. Returns the child's id.
std::expected<pid_t, std::error_code> spawn(SpawnArguments& arguments) {
  constexpr std::size_t stack_size = 64 * 1024;
  void* stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(last_error());
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &arguments.parent_mask);
  pid_t pid = ::clone(spawned_child, static_cast<char*>(stack) + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      &arguments);
  std::error_code clone_error = pid < 0 ? last_error() : std::error_code();
  pthread_sigmask(SIG_SETMASK, &arguments.parent_mask, nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // The child ran instrumented code on this stack; the poison of its frames would stay in the
  // shadow memory and be inherited by the next mapping at this address.
  __asan_unpoison_memory_region(stack, stack_size);
#endif
  ::munmap(stack, stack_size);
  if (pid < 0) return std::unexpected(clone_error);
  if (arguments.error != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(arguments.error, std::generic_category()));
  }
  return pid;
}

}  // namespace

void kill_child_process_groups() {
  auto& live = live_groups();
  std::lock_guard lock(live.mutex);
  for (int group : live.groups) ::kill(-group, SIGKILL);
}

std::expected<std::unique_ptr<ChildProcess>, std::error_code> ChildProcess::start(const ChildSpec& spec) {
  if (spec.program.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::error_code ignored;
  // The child changes its folder before it executes the program: a relative program would be
  // looked up in the child's folder instead of ours.
  std::string program = spec.program.is_absolute() ? spec.program.string()
                                                   : std::filesystem::absolute(spec.program, ignored).string();
  if (ignored) return std::unexpected(ignored);
  std::string folder = spec.folder.string();
  std::vector<std::string> arguments;
  arguments.push_back(spec.program.string());
  arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> environment = spec.environment;
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_fd.valid()) return std::unexpected(last_error());
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd err_read(err[0]), err_write(err[1]);

  SpawnArguments spawn_arguments{.program = program.c_str(),
                                 .argv = argv.data(),
                                 .envp = envp.data(),
                                 .folder = folder.c_str(),
                                 .lower_priority = spec.lower_priority,
                                 .parent = getpid(),
                                 .null_fd = null_fd.get(),
                                 .out_fd = out_write.get(),
                                 .err_fd = err_write.get(),
                                 .parent_mask = {}};
  auto pid = spawn(spawn_arguments);
  if (!pid) return std::unexpected(pid.error());

  auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = *pid;
  remember_group(*pid);
  child->exit_fd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  if (!child->exit_fd_.valid()) {
    std::error_code error = last_error();
    child->stop();
    return std::unexpected(error);
  }
  child->stdout_ = std::move(out_read);
  child->stderr_ = std::move(err_read);
  return child;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  // Wait first and forget the group only then, so a program that exits meanwhile still kills it.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  forget_group(pid_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::expected<Pumped, std::error_code> ChildProcess::pump(std::chrono::milliseconds timeout, ChildOutput& output) {
  pollfd watched[3] = {{stdout_.get(), POLLIN, 0}, {stderr_.get(), POLLIN, 0}, {exit_fd_.get(), POLLIN, 0}};
  if (!is_output_open() && exit_) return Pumped::Nothing;
  int ready = ::poll(watched, 3, static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 60'000)));
  if (ready < 0) {
    if (errno == EINTR) return Pumped::Nothing;
    return std::unexpected(last_error());
  }
  Pumped pumped = Pumped::Nothing;
  char buffer[65536];
  for (int index = 0; index < 2; ++index) {
    if (watched[index].revents == 0) continue;
    UniqueFd& pipe = index == 0 ? stdout_ : stderr_;
    ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got > 0) {
      (index == 0 ? output.out : output.err).append(buffer, static_cast<std::size_t>(got));
      pumped = Pumped::Something;
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      pipe.reset();
      pumped = Pumped::Something;
    }
  }
  if (watched[2].revents != 0) {
    const auto ended = check_exit();
    if (!ended) {
      if (ended.error() == std::errc::interrupted) return pumped;
      return std::unexpected(ended.error());
    }
    if (*ended) pumped = Pumped::Something;
  }
  return pumped;
}

std::expected<bool, std::error_code> ChildProcess::check_exit() {
  if (exit_) return true;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
    return std::unexpected(last_error());
  }
  if (info.si_pid == 0) return false;
  exit_ = info.si_code == CLD_EXITED ? ChildExit{.exit_code = info.si_status, .signal = std::nullopt}
                                     : ChildExit{.exit_code = std::nullopt, .signal = info.si_status};
  exit_fd_.reset();
  return true;
}

namespace {

UniqueFd non_blocking(UniqueFd pipe) {
  if (pipe.valid()) {
    const int flags = ::fcntl(pipe.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe.get(), F_SETFL, flags | O_NONBLOCK) != 0) pipe.reset();
  }
  return pipe;
}

}  // namespace

UniqueFd ChildProcess::take_stdout() { return non_blocking(std::move(stdout_)); }

UniqueFd ChildProcess::take_stderr() { return non_blocking(std::move(stderr_)); }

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

std::expected<CapturedChild, std::error_code> run_child_captured(const ChildSpec& spec,
                                                                std::chrono::milliseconds time_limit) {
  auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto started = ChildProcess::start(spec);
  if (!started) return std::unexpected(started.error());
  ChildProcess& child = **started;
  ChildOutput captured;
  while (child.is_output_open() || !child.exit()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      child.stop();
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
    auto pumped = child.pump(left, captured);
    if (!pumped) {
      child.stop();
      return std::unexpected(pumped.error());
    }
  }
  return CapturedChild{.out = std::move(captured.out), .err = std::move(captured.err), .exit = *child.exit()};
}

std::vector<std::string> path_folders() {
  const char* variable = std::getenv("PATH");
  if (variable == nullptr) return {};
  std::vector<std::string> folders;
  std::string_view rest = variable;
  while (true) {
    const auto colon = rest.find(':');
    folders.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) return folders;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const std::filesystem::path folder : path_folders()) {
    if (!folder.is_absolute()) continue;
    const auto candidate = folder / name;
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

namespace {

// Starts `program` through posix_spawn with our environment, the signal mask empty and every
// signal at its default; in a session of its own with `new_session`, on the null device with
// `null_streams`.
std::expected<pid_t, std::error_code> posix_start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments, bool new_session,
                                                  bool null_streams) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  if (const int error = ::posix_spawnattr_init(&attributes); error != 0) {
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  // Our signal mask and ignored signals must not follow the child: it is a program of its own.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(&attributes, flags);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (null_streams) {
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
  return pid;
}

}  // namespace

std::expected<void, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments,
                                                    DetachedStreams streams) {
  auto started = posix_start(program, arguments, true, streams == DetachedStreams::Null);
  if (!started) return std::unexpected(started.error());
  return {};
}

std::expected<ChildExit, std::error_code> run_child_in_foreground(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments) {
  auto pid = posix_start(program, arguments, false, false);
  if (!pid) return std::unexpected(pid.error());
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  if (info.si_code == CLD_EXITED) return ChildExit{.exit_code = info.si_status, .signal = std::nullopt};
  return ChildExit{.exit_code = std::nullopt, .signal = info.si_status};
}

std::vector<std::string> current_environment() {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  return result;
}

}  // namespace quarrytide::sys
