// Scenario controls (environment and control file) and the call log.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "standin.hpp"

extern char** environ;

namespace standin {
namespace {

// Every `RUSTIC_STANDIN_` name with its value. Control-file lines are inserted after the
// environment, so a file value overwrites an environment value of the same name.
std::map<std::string, std::string> raw_controls;
// Both scope values are set by `set_control_scope`. An empty subcommand turns off the suffixed
// lookups in `control`.
std::string scope_subcommand;
std::string scope_profile;

// `<name>_FOR` holds a comma-separated list of profiles, compared exactly. Without it, a control
// applies to every profile. With `_FOR` set to `usb,other`, a run under profile `home` does not
// see the control.
bool applies_to_profile(const std::string& name) {
  auto restriction = raw_controls.find(name + "_FOR");
  if (restriction == raw_controls.end()) return true;
  for (const auto& profile : split(restriction->second, ',')) {
    if (profile == scope_profile) return true;
  }
  return false;
}

// A control restricted to other profiles is reported as absent, just like an unset one.
std::optional<std::string> lookup(const std::string& name) {
  auto found = raw_controls.find(name);
  if (found == raw_controls.end() || !applies_to_profile(name)) return std::nullopt;
  return found->second;
}

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The device-number comparison comes before `isatty`, so the null device is reported as `null`
// rather than as `other`. A failing `fstat` means descriptor 0 is not open.
std::string stdin_kind() {
  struct stat info {};
  if (fstat(0, &info) != 0) return "closed";
  struct stat null_info {};
  if (S_ISCHR(info.st_mode) && stat("/dev/null", &null_info) == 0 && info.st_rdev == null_info.st_rdev) {
    return "null";
  }
  if (isatty(0)) return "tty";
  if (S_ISFIFO(info.st_mode)) return "pipe";
  if (S_ISREG(info.st_mode)) return "file";
  return "other";
}

// This is a case-sensitive substring test, so both `RUSTIC_PASSWORD` and `EXTRA_TOKEN` are masked.
bool is_secret_name(const std::string& name) {
  for (const char* word : {"PASSWORD", "KEY", "TOKEN", "SECRET", "PASS"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void load_controls() {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    auto equals = text.find('=');
    // Entries without `=` are skipped.
    if (equals == std::string_view::npos) continue;
    std::string name(text.substr(0, equals));
    if (name.starts_with("RUSTIC_STANDIN_")) raw_controls[name] = std::string(text.substr(equals + 1));
  }
  // At this point only environment values are loaded, so the file's own name must come from the
  // environment.
  auto file = raw_controls.find("RUSTIC_STANDIN_CONTROLS");
  if (file == raw_controls.end()) return;
  auto content = read_file(file->second);
  // `bad_control` throws, so `content` is only dereferenced below when it was read.
  if (!content) bad_control("RUSTIC_STANDIN_CONTROLS", fmt::format("cannot read {}", file->second));
  for (auto line : split(*content, '\n')) {
    // Trailing CRs are dropped, so files with CRLF line ends work. Values are not otherwise
    // trimmed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.starts_with('#')) continue;
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    // Names without the prefix are ignored, as with `NOT_A_CONTROL=1` in the tests.
    if (name.starts_with("RUSTIC_STANDIN_")) raw_controls[name] = line.substr(equals + 1);
  }
}

void set_control_scope(std::string subcommand_key, std::string first_profile) {
  scope_subcommand = std::move(subcommand_key);
  scope_profile = std::move(first_profile);
}

// The subcommand-specific form is tried first, then the bare name, and each is subject to its
// `_FOR` list. With subcommand key `VERSION`, `RUSTIC_STANDIN_DELAY` first looks for
// `RUSTIC_STANDIN_DELAY_VERSION`.
std::optional<std::string> control(std::string_view name) {
  if (!scope_subcommand.empty()) {
    if (auto value = lookup(fmt::format("{}_{}", name, scope_subcommand))) return value;
  }
  return lookup(std::string(name));
}

// Ignores both the subcommand suffix and any `_FOR` restriction.
std::optional<std::string> global_control(std::string_view name) {
  auto found = raw_controls.find(std::string(name));
  if (found == raw_controls.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> control_text(std::string_view name, bool per_subcommand) {
  auto value = per_subcommand ? control(name) : global_control(name);
  // A value starting with `@` names a file whose contents become the value, for example
  // `@/path/lines.txt`. An unreadable file exits with code 125.
  if (!value || !value->starts_with('@')) return value;
  auto content = read_file(value->substr(1));
  if (!content) bad_control(name, fmt::format("cannot read {}", value->substr(1)));
  return content;
}

std::optional<double> control_duration(std::string_view name) {
  auto value = control(name);
  if (!value) return std::nullopt;
  auto seconds = parse_duration(*value);
  // An unparsable value such as `soon` exits with code 125.
  if (!seconds) bad_control(name, fmt::format("not a duration: {}", *value));
  return seconds;
}

void bad_control(std::string_view name, std::string_view reason) {
  err(fmt::format("error: bad scenario control {}: {}\n", name, reason));
  // It always throws, so callers may treat the code after a `bad_control` call as reached only on
  // valid input.
  throw Exit{125};
}

// The first of these is used: the state directory control, the folder of the call log, or
// `$TMPDIR` (else `/tmp`) joined with `rustic-standin-<uid>`. Errors while creating it are ignored
// and the path is returned anyway.
fs::path state_folder() {
  fs::path folder;
  if (auto given = global_control("RUSTIC_STANDIN_STATE_DIR")) {
    folder = *given;
  } else if (auto log_path = global_control("RUSTIC_STANDIN_LOG")) {
    folder = fs::absolute(fs::path(*log_path)).parent_path();
  } else {
    std::string tmp = environment_value("TMPDIR");
    folder = fs::path(tmp.empty() ? "/tmp" : tmp) / fmt::format("rustic-standin-{}", getuid());
  }
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder;
}

void write_call_log(const std::vector<std::string>& config_files) {
  auto path = global_control("RUSTIC_STANDIN_LOG");
  if (!path) return;
  Json line;
  line["time"] = format_time(now_local(), 3);
  line["pid"] = getpid();
  line["ppid"] = getppid();
  line["pgid"] = getpgrp();
  line["argv"] = arguments.argv;
  std::error_code ignored;
  line["cwd"] = fs::current_path(ignored).string();
  // `--version` takes precedence over a subcommand, and JSON null is written when neither is
  // present.
  if (arguments.version) {
    line["subcommand"] = "--version";
  } else if (arguments.subcommand) {
    line["subcommand"] = *arguments.subcommand;
  } else {
    line["subcommand"] = nullptr;
  }
  std::vector<std::string> profiles;
  // A `--version` run logs no profiles. Otherwise, with no `-P`, the profile comes from
  // `RUSTIC_USE_PROFILE`, falling back to `rustic`.
  if (!arguments.version) {
    profiles = arguments.profiles;
    if (profiles.empty()) {
      std::string from_environment = environment_value("RUSTIC_USE_PROFILE");
      profiles.push_back(from_environment.empty() ? "rustic" : from_environment);
    }
  }
  line["profiles"] = profiles;
  line["config_files"] = config_files;
  line["stdin"] = stdin_kind();
  errno = 0;
  line["nice"] = getpriority(PRIO_PROCESS, 0);
  int signal_number = 0;
  // The parent-death signal number is stored into `signal_number`, which stays 0 when none is set.
  prctl(PR_GET_PDEATHSIG, &signal_number);
  line["pdeathsig"] = signal_number;

  std::set<std::string> recorded = {"NO_COLOR", "HOME", "XDG_CONFIG_HOME", "TZ", "LANG"};
  if (auto extra = global_control("RUSTIC_STANDIN_LOG_ENV")) {
    for (const auto& name : split(*extra, ',')) recorded.insert(name);
  }
  std::map<std::string, std::string> values;
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    auto equals = text.find('=');
    std::string name(text.substr(0, equals));
    names.push_back(name);
    // Values are kept for `RUSTIC_` variables other than the controls, plus the names in
    // `recorded`. `env_names` still lists every name, sorted.
    bool selected = (name.starts_with("RUSTIC_") && !name.starts_with("RUSTIC_STANDIN_")) || recorded.contains(name);
    if (!selected) continue;
    // A name matching `is_secret_name` is logged as `***`. An entry without `=` gets an empty
    // value.
    values[name] = is_secret_name(name) ? "***" : std::string(text.substr(equals == std::string_view::npos ? text.size() : equals + 1));
  }
  std::sort(names.begin(), names.end());
  Json environment = Json::object();
  for (const auto& [name, value] : values) environment[name] = value;
  line["env"] = environment;
  line["env_names"] = names;
  std::string text = compact(line) + "\n";
  // The file is opened in append mode and each line goes out in one `write`, so eight concurrent
  // runs leave eight whole lines, as the call-log test checks.
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) bad_control("RUSTIC_STANDIN_LOG", std::strerror(errno));
  ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  // A partial write exits with code 125 after the descriptor is closed.
  if (written != static_cast<ssize_t>(text.size())) bad_control("RUSTIC_STANDIN_LOG", "short write");
}

}  // namespace standin
