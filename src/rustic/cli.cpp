#include "rustic/cli.hpp"

#include <algorithm>
#include <array>

#include "base/utf8_text.hpp"
#include "rustic/bin.hpp"
#include "sys/child_process.hpp"

namespace quarrytide {
namespace {

// Variables that would make rustic use another repository or change how it answers than the
// profile says, and the program's own secrets, which neither rustic nor its hooks need. A
// progress interval is a usage error beside the RUSTIC_NO_PROGRESS we set, and a dry-run warm-up
// turns a restore into one that restores nothing and still succeeds.
constexpr std::array removed_variables = {
    "RUSTIC_REPOSITORY",       "RUSTIC_REPO_HOT",         "RUSTIC_USE_PROFILE",
    "RUSTIC_DRY_RUN",          "RUSTIC_GROUP_BY",         "RUSTIC_JSON_PROGRESS",
    "RUSTIC_PROGRESS_INTERVAL", "RUSTIC_DRY_RUN_WARMUP",
    "QUARRYTIDE_ADMIN_TOKEN",  "QUARRYTIDE_ADMIN_TOKEN_FILE",
    "QUARRYTIDE_METRICS_TOKEN", "QUARRYTIDE_METRICS_TOKEN_FILE",
};

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool is_safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_-./:=,@%+").find(static_cast<char>(c)) != std::string_view::npos;
}

void set_variable(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
  std::erase_if(environment, [&](const std::string& entry) { return variable_name(entry) == name; });
  environment.push_back(std::string(name) + "=" + std::string(value));
}

}  // namespace

std::vector<std::string> rustic_environment() {
  std::vector<std::string> environment = sys::current_environment();
  std::erase_if(environment, [](const std::string& entry) {
    auto name = variable_name(entry);
    return std::find(removed_variables.begin(), removed_variables.end(), name) != removed_variables.end();
  });
  set_variable(environment, "RUSTIC_NO_PROGRESS", "true");
  set_variable(environment, "NO_COLOR", "1");
  return environment;
}

std::vector<std::string> profile_arguments(std::string_view profile) {
  // rustic would read "-P -x" as two options.
  if (profile.starts_with("-")) return {"--use-profile=" + std::string(profile)};
  return {"-P", std::string(profile)};
}

RusticCommand rustic_command(std::string_view profile, const std::filesystem::path& folder) {
  RusticCommand command;
  command.program = locate_rustic().value_or(std::filesystem::path());
  command.environment = rustic_environment();
  command.arguments = profile_arguments(profile);
  command.folder = folder;
  return command;
}

std::size_t subcommand_position(const std::vector<std::string>& arguments) {
  // The global options that take a value, when it follows as the next argument.
  constexpr std::array valued = {"-P",           "--use-profile",   "-g",           "--group-by",
                                 "-r",           "--repository",    "--repo",       "--password",
                                 "--password-file", "--password-command", "--progress-interval", "--log-level", "--log-level-dryrun",
                                 "--filter-host", "--filter-label",  "--filter-paths", "--filter-paths-exact",
                                 "--filter-tags", "--filter-last"};
  std::size_t i = 0;
  while (i < arguments.size() && arguments[i].starts_with("-")) {
    const bool takes_value = std::find(valued.begin(), valued.end(), arguments[i]) != valued.end();
    i += takes_value ? 2 : 1;
  }
  return std::min(i, arguments.size());
}

std::string filter_paths_exact_argument(std::string_view paths) {
  return "--filter-paths-exact=" + std::string(paths);
}

std::expected<std::vector<std::string>, RusticError> dry_run_arguments(std::vector<std::string> arguments) {
  auto holds = [&](std::string_view word) { return std::find(arguments.begin(), arguments.end(), word) != arguments.end(); };
  const std::size_t at = subcommand_position(arguments);
  if (at == arguments.size()) return arguments;
  if (arguments[at] == "init" || holds("--init")) return std::unexpected(RusticError{RusticError::DryRunCreates{}});
  constexpr std::array changing = {"backup", "copy", "forget", "prune", "restore"};
  bool changes = std::find(changing.begin(), changing.end(), arguments[at]) != changing.end();
  if (changes && !holds("--dry-run")) arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(at), "--dry-run");
  // A dry run logs at its own level: the level a command asks for holds in its dry run too.
  const auto level = std::find(arguments.begin(), arguments.end(), "--log-level");
  if (level != arguments.end() && level + 1 != arguments.end() && !holds("--log-level-dryrun")) {
    const std::string value = *(level + 1);
    arguments.insert(level + 2, {"--log-level-dryrun", value});
  }
  return arguments;
}

std::vector<std::string> stop_line_arguments(std::vector<std::string> arguments) {
  const std::size_t at = subcommand_position(arguments);
  if (at == arguments.size()) return arguments;
  constexpr std::array working = {"backup", "check", "copy", "forget", "init", "prune", "restore"};
  if (std::find(working.begin(), working.end(), arguments[at]) == working.end()) return arguments;
  // Options after "--" are positionals: only the options before it are looked at.
  const auto options_end = std::find(arguments.begin(), arguments.end(), "--");
  const auto holds = [&](std::string_view word) {
    return std::any_of(arguments.begin(), options_end, [&](const std::string& argument) {
      return argument == word || argument.starts_with(std::string(word) + "=");
    });
  };
  // A dry run logs at its own level, and only at that one.
  const bool dry_run = holds("--dry-run") || holds("-n");
  const char* option = dry_run ? "--log-level-dryrun" : "--log-level";
  std::vector<std::string> added;
  if (!holds(option)) added.insert(added.end(), {option, "info"});
  arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(at + 1), added.begin(), added.end());
  return arguments;
}

std::string shell_quote(std::string_view argument) {
  std::string text = valid_utf8(argument);
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_safe(static_cast<unsigned char>(c)); })) {
    return text;
  }
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

std::string format_rustic_command(const Call& call) {
  std::string line = shell_quote(call.bin.value_or("rustic")) + " " + call.args;
  if (call.dir) return "cd " + shell_quote(*call.dir) + " && " + line;
  return line;
}

std::string to_long_text(const RunnerError& error) {
  if (auto* rustic = std::get_if<RusticError>(&error.reason)) return to_long_text(*rustic);
  return std::get<std::error_code>(error.reason).message();
}

}  // namespace quarrytide
