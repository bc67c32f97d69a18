// Hook commands and password commands: split like a shell splits words, run without a shell.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "standin.hpp"

namespace standin {

// Splits the way a POSIX shell splits words, without expansion: single quotes keep everything
// literally, double quotes drop a backslash only before ", \, $, ` or newline, and an unquoted
// backslash keeps the next character. Returns nullopt on an unclosed quote or a trailing
// backslash. Example: a "b c" 'd'e gives a, b c and de.
std::optional<std::vector<std::string>> split_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == '\'') {
      size_t end = command.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(command.substr(i + 1, end - i - 1));
      i = end;
      // Set even for '' so that an empty quoted string still yields an empty word.
      in_word = true;
    } else if (c == '"') {
      ++i;
      while (i < command.size() && command[i] != '"') {
        if (command[i] == '\\' && i + 1 < command.size() &&
            std::string_view("\"\\$`\n").find(command[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += command[i++];
      }
      // Running off the end means no closing quote; otherwise i sits on the closing quote and the
      // loop's ++i steps past it.
      if (i >= command.size()) return std::nullopt;
      in_word = true;
    } else if (c == '\\') {
      if (i + 1 >= command.size()) return std::nullopt;
      word += command[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Runs the words directly with execvp, stdin from /dev/null and, when capture is set, stdout
// collected into output. start_error is set when the command can't be parsed or started; otherwise
// status holds the exit code.
CommandResult run_command(const std::string& command, const char* hook_type, bool capture) {
  CommandResult result;
  auto words = split_words(command);
  if (!words || words->empty()) {
    result.start_error = "invalid command";
    return result;
  }
  int pipe_fds[2] = {-1, -1};
  int status_fds[2];
  // Both pipes are close-on-exec: a successful exec closes the child's status write end, so the
  // parent reads end-of-file, while a failed exec leaves it open for the errno written below.
  if ((capture && pipe2(pipe_fds, O_CLOEXEC) != 0) || pipe2(status_fds, O_CLOEXEC) != 0) {
    result.start_error = std::strerror(errno);
    return result;
  }
  std::vector<char*> argv;
  for (auto& word : *words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    // dup2 clears close-on-exec on fd 1, so the pipe survives the exec as stdout.
    if (capture) dup2(pipe_fds[1], 1);
    if (hook_type != nullptr) setenv("RUSTIC_HOOK_TYPE", hook_type, 1);
    execvp(argv[0], argv.data());
    int error = errno;
    (void)!::write(status_fds[1], &error, sizeof error);
    _exit(127);
  }
  // The parent drops its write ends first; otherwise its own copies would keep the reads below
  // from ever seeing end-of-file.
  close(status_fds[1]);
  if (capture) close(pipe_fds[1]);
  if (pid < 0) {
    result.start_error = std::strerror(errno);
    return result;
  }
  if (capture) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
  }
  int start_error = 0;
  ssize_t got = ::read(status_fds[0], &start_error, sizeof start_error);
  close(status_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A full int means the child wrote errno, so exec failed; the message is the strerror text
  // followed by that number.
  if (got == sizeof start_error) {
    result.start_error = fmt::format("{} (os error {})", std::strerror(start_error), start_error);
    return result;
  }
  // Death by a signal maps as a shell does: SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

namespace {

// Runs one list of a hook table; on the first failure returns how the command ended.
std::optional<std::pair<std::string, std::string>> run_list(const Json& hooks, const char* type) {
  // A non-object table, a missing key or a non-array list counts as success; non-string entries
  // are skipped.
  if (!hooks.is_object() || !hooks.contains(type) || !hooks[type].is_array()) return std::nullopt;
  for (const auto& entry : hooks[type]) {
    if (!entry.is_string()) continue;
    std::string command = entry.get<std::string>();
    auto result = run_command(command, type, false);
    if (!result.start_error.empty()) return std::pair(command, result.start_error);
    if (result.status != 0) return std::pair(command, fmt::format("exit status: {}", result.status));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> run_before_hooks(const Json& hooks, std::string_view context) {
  auto failed = run_list(hooks, "run-before");
  if (!failed) return std::nullopt;
  log(Level::error, fmt::format("Command error status: {}:run-before : {}", context, failed->second));
  return core_report("running an external command", "Experienced an error while calling an external command.");
}

void run_closing_hooks(const Json& hooks, bool failed) {
  // run-failed or run-after goes first, then run-finally; failures are only logged, so run-finally
  // runs even when the first list failed, and each list stops at its own first failure.
  for (const char* type : {failed ? "run-failed" : "run-after", "run-finally"}) {
    if (auto problem = run_list(hooks, type)) {
      log(Level::warn, fmt::format("running hook `{}` failed: {}", problem->first, problem->second));
    }
  }
}

}  // namespace standin
