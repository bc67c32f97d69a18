// The invocation's settings: the command line beats the environment, which beats the profile.
#include <unistd.h>

#include <cstdlib>

#include "standin.hpp"

// Resolves the global `settings` from three sources in order: the command-line options in
// `arguments`, the environment as captured at startup, and the merged profile.
// `capture_startup_environment` must run before `resolve_settings`, because `environment()` reads
// only the captured map and never the live environment. `resolve_settings` settles `dry_run`
// first, since that choice picks which log-level option, variable and profile key are read next.
extern char** environ;

namespace standin {

Arguments arguments;
Settings settings;

namespace {

// Filled once by `capture_startup_environment`; variables set after that never appear here.
std::map<std::string, std::string> startup_variables;

std::optional<std::string> environment(const char* name) { return startup_environment(name); }

// Gives nullopt both when the variable is unset and when `parse_bool` rejects its text, so an
// unreadable value falls through to the profile instead of counting as false.
std::optional<bool> environment_flag(const char* name) {
  auto value = environment(name);
  return value ? parse_bool(*value) : std::nullopt;
}

}  // namespace

void capture_startup_environment() {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    auto equals = text.find('=');
    // Splits at the first '=', so "A=b=c" stores A -> "b=c"; an entry without '=' is skipped, and
    // a repeated name keeps its last value.
    if (equals != std::string_view::npos) startup_variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
  }
}

std::optional<std::string> startup_environment(const std::string& name) {
  auto found = startup_variables.find(name);
  if (found == startup_variables.end()) return std::nullopt;
  return found->second;
}

void resolve_settings() {
  // The flag can only switch a dry run on, while the variable can also switch it off explicitly
  // over the profile.
  if (arguments.has("dry-run")) {
    settings.dry_run = true;
  } else if (auto value = environment_flag("RUSTIC_DRY_RUN")) {
    settings.dry_run = *value;
  } else {
    settings.dry_run = profile_bool("global.dry-run").value_or(false);
  }

  // The log level: the command line's, else the environment's, else the profile's; a dry run
  // reads its own three places.
  const bool dry = settings.dry_run;
  if (auto given = arguments.value(dry ? "log-level-dryrun" : "log-level")) {
    settings.log_level = *given;
  } else if (auto from_environment = environment(dry ? "RUSTIC_LOG_LEVEL_DRYRUN" : "RUSTIC_LOG_LEVEL")) {
    settings.log_level = *from_environment;
  } else if (auto from_profile = profile_string(dry ? "global.log-level-dryrun" : "global.log-level")) {
    settings.log_level = *from_profile;
  }

  // Only the environment and the profile decide this setting; no option is consulted.
  settings.dry_run_warmup = environment_flag("RUSTIC_DRY_RUN_WARMUP")
                                .value_or(profile_bool("global.dry-run-warmup").value_or(false));

  // An explicit choice from the command line or environment beats the profile on either side, and
  // if both are explicit, no-progress wins. Example: profile `json-progress = true` with
  // RUSTIC_NO_PROGRESS=1 gives json false and no_progress true, so no JSON progress.
  bool no_progress_given = arguments.has("no-progress") || environment_flag("RUSTIC_NO_PROGRESS").value_or(false);
  bool json_given = arguments.has("json-progress") || environment_flag("RUSTIC_JSON_PROGRESS").value_or(false);
  bool json = json_given || (!no_progress_given && profile_bool("global.json-progress").value_or(false));
  bool no_progress = no_progress_given || (!json_given && profile_bool("global.no-progress").value_or(false));
  settings.json_progress = json && !no_progress;

  std::optional<std::string> interval = arguments.value("progress-interval");
  if (!interval) interval = environment("RUSTIC_PROGRESS_INTERVAL");
  if (!interval) interval = profile_string("global.progress-interval");
  // Text that `parse_duration` rejects yields 10 seconds rather than falling back to a lower
  // source; with no source at all the default in `Settings` stays.
  if (interval) settings.progress_interval = parse_duration(*interval).value_or(10.0);

  if (auto group = arguments.value("group-by")) {
    settings.group_by = *group;
  } else if (auto from_environment = environment("RUSTIC_GROUP_BY")) {
    settings.group_by = *from_environment;
  } else if (auto from_profile = profile_string("global.group-by")) {
    settings.group_by = *from_profile;
  }

  if (auto name = global_control("RUSTIC_STANDIN_HOSTNAME")) {
    settings.hostname = *name;
  } else {
    char buffer[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating zero even when the name is
    // cut short.
    gethostname(buffer, sizeof buffer - 1);
    settings.hostname = buffer;
  }
  std::error_code ignored;
  // On failure the error is dropped and the folder is the empty path.
  settings.working_folder = fs::current_path(ignored);
}

std::vector<std::string> filter_values(const std::string& option) {
  // Any command-line value of the option replaces all of the profile's values for it.
  if (arguments.has(option)) return arguments.values(option);
  // The profile's keys are plural where the options are not (`--filter-host`, `filter-hosts`).
  std::string key = option == "filter-host" ? "filter-hosts" : option == "filter-label" ? "filter-labels" : option;
  return profile_strings("snapshot-filter." + key).value_or(std::vector<std::string>{});
}

std::optional<int64_t> filter_last() {
  if (auto given = arguments.value("filter-last")) return std::stoll(*given);
  return profile_int("snapshot-filter.filter-last");
}

}  // namespace standin
