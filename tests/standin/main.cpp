// The rustic stand-in's entry: one invocation, in the fixed order of its steps.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "base/version.hpp"
#include "standin.hpp"

namespace standin {
namespace {

// Only show-config runs without a repository, and so without the repository hooks.
bool opens_repository(const std::string& subcommand) { return subcommand != "show-config"; }

// Subcommands that get JSON progress lines while the delay runs: backup, copy, check with
// --read-data, and restore unless dry-run.
bool moves_bytes() {
  const auto& sub = arguments.subcommand.value_or("");
  return sub == "backup" || sub == "copy" || (sub == "check" && arguments.has("read-data")) ||
         (sub == "restore" && !settings.dry_run);
}

// Key for scoped controls and the failure counter: VERSION for --version, otherwise the subcommand
// upper-cased with dashes as underscores, so show-config gives SHOW_CONFIG; empty without a
// subcommand.
std::string subcommand_key() {
  if (arguments.version) return "VERSION";
  std::string key;
  for (char c : arguments.subcommand.value_or("")) {
    key += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return key;
}

// The first profile given, else a non-empty RUSTIC_USE_PROFILE, else rustic.
std::string first_profile() {
  if (!arguments.profiles.empty()) return arguments.profiles.front();
  const char* name = std::getenv("RUSTIC_USE_PROFILE");
  return name != nullptr && *name != '\0' ? name : "rustic";
}

std::vector<std::string> profile_names() {
  if (!arguments.profiles.empty()) return arguments.profiles;
  return {first_profile()};
}

// Returns -1 when the control is unset; accepts only a fully used decimal string from 0 to 255, so
// 12x and 300 both go to bad_control.
int control_code(const char* name) {
  auto value = control(name);
  if (!value) return -1;
  try {
    size_t used = 0;
    int code = std::stoi(*value, &used);
    if (used == value->size() && code >= 0 && code <= 255) return code;
  } catch (...) {
  }
  bad_control(name, fmt::format("not an exit code: {}", *value));
}

// Counts invocations that the failure control applied to, so that only the first N fail.
bool failure_still_applies() {
  auto times = control("RUSTIC_STANDIN_FAIL_TIMES");
  // Without a limit every invocation fails.
  if (!times) return true;
  int limit = 0;
  try {
    limit = std::stoi(*times);
  } catch (...) {
    bad_control("RUSTIC_STANDIN_FAIL_TIMES", fmt::format("not a count: {}", *times));
  }
  // One counter per subcommand key and profile, so backup and forget are counted apart.
  fs::path counter = state_folder() / fmt::format("fail-count-{}-{}", subcommand_key(), first_profile());
  int fd = ::open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) bad_control("RUSTIC_STANDIN_FAIL_TIMES", "cannot open the counter in the state folder");
  // The exclusive lock makes concurrent invocations each read and bump the count once; closing fd
  // releases it.
  flock(fd, LOCK_EX);
  char buffer[32] = {};
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  int count = n > 0 ? std::atoi(buffer) : 0;
  // With a limit of 2, counts 0 and 1 fail and become 1 and 2; the third invocation reads 2 and
  // runs normally. A limit of 0 never fails.
  bool applies = count < limit;
  if (applies) {
    std::string text = std::to_string(count + 1);
    (void)!ftruncate(fd, 0);
    (void)!pwrite(fd, text.data(), text.size(), 0);
  }
  close(fd);
  return applies;
}

void stall_and_delay() {
  if (auto stall = control("RUSTIC_STANDIN_STALL")) {
    // pause returns only after a caught signal, so this loop ends only through a handler that
    // exits, such as on_stop_signal.
    if (*stall == "forever") {
      while (true) pause();
    }
    sleep_seconds(control_duration("RUSTIC_STANDIN_STALL").value_or(0));
  }
  auto delay = control_duration("RUSTIC_STANDIN_DELAY");
  if (!delay) return;
  // One busy file per process id, rewritten and read back about every 0.1 s so the delay shows
  // file activity.
  fs::path busy = state_folder() / fmt::format("busy-{}", getpid());
  double start = monotonic_seconds();
  double last_status = start;
  bool status = settings.json_progress && moves_bytes();
  // The status total is the delay in milliseconds: 2.5 s gives 2500.
  uint64_t total = static_cast<uint64_t>(*delay * 1000);
  if (status) out(status_line(0, total, 0));
  while (true) {
    double elapsed = monotonic_seconds() - start;
    if (elapsed >= *delay) break;
    {
      std::ofstream file(busy, std::ios::trunc);
      file << std::string(4096, 'b') << elapsed << "\n";
      file.flush();
    }
    (void)read_file(busy);
    // Status lines are at least progress_interval apart and report the elapsed milliseconds as
    // done.
    if (status && monotonic_seconds() - last_status >= settings.progress_interval) {
      last_status = monotonic_seconds();
      out(status_line(elapsed, total, static_cast<uint64_t>(elapsed * 1000)));
    }
    // The last sleep is cut to the time left, so the loop ends close to the delay.
    sleep_seconds(std::min(0.1, *delay - elapsed));
  }
  std::error_code ignored;
  fs::remove(busy, ignored);
}

// The forked child sleeps the control's duration and exits without being waited for, holding its
// inherited descriptors, such as stdout and stderr, open meanwhile.
void start_grandchild() {
  auto duration = control_duration("RUSTIC_STANDIN_GRANDCHILD");
  if (!duration) return;
  if (fork() == 0) {
    sleep_seconds(*duration);
    _exit(0);
  }
}

int run_version() {
  // A set RUSTIC_STANDIN_VERSION_OUTPUT is printed as is, with no check.
  if (auto text = control_text("RUSTIC_STANDIN_VERSION_OUTPUT", false)) {
    out(*text);
    return 0;
  }
  std::string version = answered_version();
  // The answered version must start with a digit; v1.2.3 or an empty answer is rejected.
  if (version.empty() || !std::isdigit(static_cast<unsigned char>(version.front()))) {
    bad_control("RUSTIC_STANDIN_VERSION", fmt::format("not a semantic version: {}", version));
  }
  // rustic's release builds answer without a "v".
  out(fmt::format("rustic {}\n", version));
  return 0;
}

int run_subcommand() {
  const std::string& sub = *arguments.subcommand;
  if (sub == "show-config") {
    out(show_config_text());
    return 0;
  }
  static const std::map<std::string, int (*)()> table = {
      {"init", run_init},         {"backup", run_backup},     {"snapshots", run_snapshots},
      {"cat", run_cat},           {"forget", run_forget},     {"prune", run_prune},
      {"check", run_check},       {"copy", run_copy},         {"repoinfo", run_repoinfo},
      {"ls", run_ls},             {"find", run_find},         {"diff", run_diff},
      {"dump", run_dump},         {"restore", run_restore},
  };
  // A name outside the table makes at throw std::out_of_range.
  return table.at(sub)();
}

// Runs the work inside the hooks of one table; a failure inside is passed on after the closing hooks.
int guarded(const Json& hooks, std::string_view context, int (*work)()) {
  // A failing run-before hook still runs run-failed and run-finally before the failure is raised.
  if (auto report = run_before_hooks(hooks, context)) {
    run_closing_hooks(hooks, true);
    throw Failure{*report};
  }
  int code = 0;
  try {
    code = work();
  } catch (const Failure&) {
    run_closing_hooks(hooks, true);
    throw;
  } catch (const Exit& exit) {
    run_closing_hooks(hooks, exit.code != 0);
    throw;
  }
  // Exit codes 0 and 3 both count as success for the closing hooks, so 3 runs run-after.
  run_closing_hooks(hooks, code != 0 && code != 3);
  return code;
}

// rustic ends on SIGINT, SIGTERM and SIGHUP as on Ctrl-C: it logs that and exits with 0, its work
// left unfinished. The handler writes the line prepared for the log level in force.
std::atomic<bool> stop_line_shown{true};

// Only write and _exit are called, both async-signal-safe; sizeof line - 1 leaves out the
// terminating NUL.
void on_stop_signal(int) {
  static constexpr char line[] = "[INFO] Ctrl-C received, shutting down...\n";
  if (stop_line_shown.load()) (void)!::write(2, line, sizeof line - 1);
  ::_exit(0);
}

void catch_stop_signals() {
  // No flags such as SA_RESTART are set, and nothing is blocked during the handler.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

Level level_of(const std::string& name) {
  // off maps to level 0; any name not listed, info included, gives info.
  if (name == "off") return static_cast<Level>(0);
  if (name == "error") return Level::error;
  if (name == "warn") return Level::warn;
  if (name == "debug") return Level::debug;
  if (name == "trace") return Level::trace;
  return Level::info;
}

void use_log_level(const std::string& name) {
  const Level level = level_of(name);
  set_log_level(level);
  // The stop line shows only for levels numbered at or above Level::info; before the first call it
  // shows, from the initial true.
  stop_line_shown = static_cast<int>(level) >= static_cast<int>(Level::info);
}

// A broken test set-up shows before anything else happens.
void check_controls() {
  (void)control_code("RUSTIC_STANDIN_EXIT");
  (void)control_code("RUSTIC_STANDIN_FAIL");
  // STALL set to forever is not a duration and is skipped below.
  for (const char* name : {"RUSTIC_STANDIN_DELAY", "RUSTIC_STANDIN_GRANDCHILD"}) (void)control_duration(name);
  if (control("RUSTIC_STANDIN_STALL") != "forever") (void)control_duration("RUSTIC_STANDIN_STALL");
  for (const char* name : {"RUSTIC_STANDIN_STDERR", "RUSTIC_STANDIN_STDOUT", "RUSTIC_STANDIN_STDOUT_BEFORE",
                           "RUSTIC_STANDIN_STDOUT_AFTER", "RUSTIC_STANDIN_FAIL_REPORT"}) {
    (void)control_text(name, true);
  }
  for (const char* name : {"RUSTIC_STANDIN_VERSION_OUTPUT", "RUSTIC_STANDIN_UNREAD_ERROR"}) (void)control_text(name, false);
  if (auto style = global_control("RUSTIC_STANDIN_UNREAD_STYLE"); style && *style != "warn" && *style != "records") {
    bad_control("RUSTIC_STANDIN_UNREAD_STYLE", fmt::format("not `records` or `warn`: {}", *style));
  }
  if (auto now = global_control("RUSTIC_STANDIN_NOW"); now && !parse_time(*now)) {
    bad_control("RUSTIC_STANDIN_NOW", fmt::format("not an RFC 3339 time: {}", *now));
  }
  for (const char* name : {"RUSTIC_STANDIN_LATE_LISTINGS", "RUSTIC_STANDIN_FAIL_TIMES"}) {
    // FAIL_TIMES is read through the scoped control, LATE_LISTINGS only globally; both must be
    // non-empty digit strings.
    auto value = std::string_view(name).ends_with("TIMES") ? control(name) : global_control(name);
    if (value && (value->empty() || value->find_first_not_of("0123456789") != std::string::npos)) {
      bad_control(name, fmt::format("not a count: {}", *value));
    }
  }
  // Output is configured only after every control passed its check.
  configure_output();
}

int invocation(int argc, char** argv) {
  capture_startup_environment();
  load_controls();
  arguments = parse_arguments(argc, argv);
  // The scope must be set before check_controls, since control reads values for this subcommand
  // and profile.
  set_control_scope(subcommand_key(), first_profile());
  check_controls();
  std::vector<std::string> config_files;
  if (!arguments.version) {
    // Profile files are looked up here only to be logged; --version logs none.
    for (const auto& name : profile_names()) {
      if (auto file = find_profile(name)) config_files.push_back(file->string());
    }
  }
  // Caught before the call is logged: a test that sees the call may stop it.
  if (control("RUSTIC_STANDIN_IGNORE_SIGTERM") == "1") {
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
  } else {
    catch_stop_signals();
  }
  write_call_log(config_files);
  // Usage errors exit with 2 and help with 0, both after the call is logged and before profiles
  // load.
  if (arguments.usage_error) {
    err(fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", *arguments.usage_error, usage_text()));
    return 2;
  }
  if (arguments.help) {
    out("rustic stand-in: a fake rustic for tests\n\n" + usage_text());
    return 0;
  }
  // --log-level wins over RUSTIC_LOG_LEVEL, defaulting to info; settings.log_level replaces it
  // once the profiles are resolved.
  std::optional<std::string> level = arguments.value("log-level");
  if (!level) {
    if (const char* value = std::getenv("RUSTIC_LOG_LEVEL")) level = value;
  }
  use_log_level(level.value_or("info"));

  int code = 0;
  std::optional<std::string> report;
  try {
    if (!arguments.version) {
      load_profiles(profile_names());
      resolve_settings();
      use_log_level(settings.log_level);
      apply_profile_env();
    }
    if (auto text = control_text("RUSTIC_STANDIN_STDERR", true)) err(*text);
    stall_and_delay();
    int fail_code = control_code("RUSTIC_STANDIN_FAIL");
    // failure_still_applies runs only when a fail code is set, so the counter advances only for
    // invocations the control targets.
    if (fail_code >= 0 && failure_still_applies()) {
      std::string sub = arguments.version ? "--version" : *arguments.subcommand;
      auto text = control_text("RUSTIC_STANDIN_FAIL_REPORT", true);
      err(text ? *text : core_report("the backend", fmt::format("simulated failure of `{}`", sub)));
      return fail_code;
    }
    // Begin and end of command stdout stay paired, also when the command throws.
    begin_command_stdout();
    try {
      if (arguments.version) {
        code = run_version();
      } else {
        // Global hooks wrap the repository hooks, so the repository closing hooks finish before
        // the global ones start.
        code = guarded(profile_json("global.hooks"), "global", [] {
          if (!opens_repository(*arguments.subcommand)) return run_subcommand();
          return guarded(profile_json("repository.hooks"), "repository", run_subcommand);
        });
      }
    } catch (...) {
      end_command_stdout();
      throw;
    }
    end_command_stdout();
  } catch (const Failure& failure) {
    report = failure.report;
    code = 1;
  } catch (const Exit& exit) {
    code = exit.code;
    // Exit 125 returns at once, skipping the report, the grandchild and the EXIT override.
    if (code == 125) return code;
  }
  if (report) err(*report);
  // The grandchild starts only after the report is written.
  start_grandchild();
  int exit_code = control_code("RUSTIC_STANDIN_EXIT");
  // A set RUSTIC_STANDIN_EXIT replaces whatever code the work produced.
  return exit_code >= 0 ? exit_code : code;
}

}  // namespace
}  // namespace standin

int main(int argc, char** argv) {
  // Ignoring SIGPIPE turns writes to a closed pipe into EPIPE errors instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    // Exit and Failure thrown outside invocation's try block, such as during set-up, end here.
    return standin::invocation(argc, argv);
  } catch (const standin::Exit& exit) {
    return exit.code;
  } catch (const standin::Failure& failure) {
    standin::err(failure.report);
    return 1;
  }
}
