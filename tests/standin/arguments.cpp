// The command-line grammar: global options anywhere, one subcommand, its own options and
// positional arguments. Whatever rustic's parser would refuse becomes a kept usage error.
#include <cstdlib>
#include <tuple>

#include <fmt/format.h>

#include "standin.hpp"

namespace standin {
namespace {

enum class Kind { flag, text, count, signed_count, duration, group_by, archive, log_level, subset };

struct OptionSpec {
  std::vector<std::string> names;  // long names, the first is canonical
  char short_name;
  Kind kind;
  bool repeatable;
  std::vector<std::string> subcommands;  // empty: global
};

const std::vector<OptionSpec>& option_specs() {
  static const std::vector<OptionSpec> specs = [] {
    std::vector<OptionSpec> list = {
        {{"use-profile"}, 'P', Kind::text, true, {}},
        {{"dry-run"}, 'n', Kind::flag, false, {}},
        {{"json-progress"}, 0, Kind::flag, false, {}},
        {{"progress-interval"}, 0, Kind::duration, false, {}},
        {{"no-progress"}, 0, Kind::flag, false, {}},
        {{"group-by"}, 'g', Kind::group_by, false, {}},
        {{"repository", "repo"}, 'r', Kind::text, false, {}},
        {{"password"}, 0, Kind::text, false, {}},
        {{"password-file"}, 0, Kind::text, false, {}},
        {{"password-command"}, 0, Kind::text, false, {}},
        {{"key"}, 0, Kind::text, false, {}},
        {{"key-file"}, 0, Kind::text, false, {}},
        {{"key-command"}, 0, Kind::text, false, {}},
        {{"filter-host"}, 0, Kind::text, true, {}},
        {{"filter-label"}, 0, Kind::text, true, {}},
        {{"filter-paths"}, 0, Kind::text, true, {}},
        {{"filter-paths-exact"}, 0, Kind::text, true, {}},
        {{"filter-tags"}, 0, Kind::text, true, {}},
        {{"filter-last"}, 0, Kind::count, false, {}},
        {{"log-level"}, 0, Kind::log_level, false, {}},
        {{"log-level-dryrun"}, 0, Kind::log_level, false, {}},
        {{"json"}, 0, Kind::flag, false, {"backup", "snapshots", "forget", "repoinfo", "ls"}},
        {{"init"}, 0, Kind::flag, false, {"backup", "copy"}},
        {{"host"}, 0, Kind::text, false, {"backup"}},
        {{"label"}, 0, Kind::text, false, {"backup"}},
        {{"tag"}, 0, Kind::text, true, {"backup"}},
        {{"as-path"}, 0, Kind::text, false, {"backup"}},
        {{"stdin-filename"}, 0, Kind::text, false, {"backup"}},
        {{"skip-if-unchanged"}, 0, Kind::flag, false, {"backup"}},
        {{"long"}, 0, Kind::flag, false, {"snapshots", "ls"}},
        {{"all"}, 0, Kind::flag, false, {"snapshots", "find"}},
        {{"quiet"}, 0, Kind::flag, false, {"forget"}},
        {{"prune"}, 0, Kind::flag, false, {"forget"}},
        {{"keep-tags"}, 0, Kind::text, true, {"forget"}},
        {{"keep-id"}, 0, Kind::text, true, {"forget"}},
        {{"keep-none"}, 0, Kind::flag, false, {"forget"}},
        {{"delete-unchanged"}, 0, Kind::flag, false, {"forget"}},
        {{"read-data"}, 0, Kind::flag, false, {"check"}},
        {{"read-data-subset"}, 0, Kind::subset, false, {"check"}},
        {{"target"}, 0, Kind::text, true, {"copy"}},
        {{"force"}, 0, Kind::flag, false, {"copy"}},
        {{"only-index"}, 0, Kind::flag, false, {"repoinfo"}},
        {{"only-files"}, 0, Kind::flag, false, {"repoinfo"}},
        {{"recursive"}, 0, Kind::flag, false, {"ls"}},
        {{"summary"}, 0, Kind::flag, false, {"ls"}},
        {{"numeric-id"}, 0, Kind::flag, false, {"ls", "find", "restore"}},
        {{"glob"}, 0, Kind::text, true, {"find"}},
        {{"iglob"}, 0, Kind::text, true, {"find"}},
        {{"path"}, 0, Kind::text, false, {"find"}},
        {{"show-misses"}, 0, Kind::flag, false, {"find"}},
        {{"metadata"}, 0, Kind::flag, false, {"diff"}},
        {{"no-content"}, 0, Kind::flag, false, {"diff"}},
        {{"archive"}, 0, Kind::archive, false, {"dump"}},
        {{"delete"}, 0, Kind::flag, false, {"restore"}},
        {{"verify-existing"}, 0, Kind::flag, false, {"restore"}},
        {{"no-ownership"}, 0, Kind::flag, false, {"restore"}},
    };
    for (const char* period : {"last", "minutely", "hourly", "daily", "weekly", "monthly", "quarter-yearly",
                               "half-yearly", "yearly"}) {
      list.push_back({{fmt::format("keep-{}", period)}, 0, Kind::signed_count, false, {"forget"}});
      std::string within = std::string(period) == "last" ? "keep-within" : fmt::format("keep-within-{}", period);
      list.push_back({{within}, 0, Kind::duration, false, {"forget"}});
    }
    return list;
  }();
  return specs;
}

struct Positionals {
  size_t minimum;
  size_t maximum;
  const char* name;
};

const std::map<std::string, Positionals>& subcommand_table() {
  static const std::map<std::string, Positionals> table = {
      {"init", {0, 0, ""}},        {"backup", {0, SIZE_MAX, "SOURCES"}}, {"snapshots", {0, SIZE_MAX, "IDS"}},
      {"cat", {1, 2, "TP"}},       {"forget", {0, SIZE_MAX, "IDS"}},     {"prune", {0, 0, ""}},
      {"check", {0, SIZE_MAX, "IDS"}}, {"copy", {0, SIZE_MAX, "IDS"}},   {"repoinfo", {0, 0, ""}},
      {"ls", {1, 1, "SNAPSHOT[:PATH]"}}, {"find", {0, SIZE_MAX, "IDS"}}, {"diff", {2, 2, "SNAPSHOT1[:PATH1]"}},
      {"dump", {1, 1, "SNAPSHOT[:PATH]"}}, {"restore", {2, 2, "SNAPSHOT[:PATH]"}},
      {"show-config", {0, 0, ""}},
  };
  return table;
}

std::string value_name(const OptionSpec& spec) {
  std::string name;
  for (char c : spec.names[0]) name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string display(const OptionSpec& spec) {
  if (spec.kind == Kind::flag) return "--" + spec.names[0];
  return fmt::format("--{} <{}>", spec.names[0], value_name(spec));
}

bool valid_byte_count(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  if (at == 0) return false;
  std::string unit(text.substr(at));
  for (auto& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : {"", "b", "k", "kb", "kib", "m", "mb", "mib", "g", "gb", "gib", "t", "tb", "tib"}) {
    if (unit == known) return true;
  }
  return false;
}

std::optional<std::string> check_value(const OptionSpec& spec, const std::string& value) {
  switch (spec.kind) {
    case Kind::flag:
    case Kind::text:
      return std::nullopt;
    case Kind::count:
    case Kind::signed_count: {
      std::string_view digits = value;
      if (spec.kind == Kind::signed_count && digits.starts_with('-')) digits.remove_prefix(1);
      if (digits.empty()) return "cannot parse integer from empty string";
      for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return "invalid digit found in string";
      }
      return std::nullopt;
    }
    case Kind::duration:
      if (parse_duration(value)) return std::nullopt;
      return "expected a duration";
    case Kind::group_by:
      if (parse_group_by(value)) return std::nullopt;
      return "not a valid group criterion";
    case Kind::archive:
      for (const char* kind : {"auto", "content", "tar", "targz", "zip"}) {
        if (value == kind) return std::nullopt;
      }
      return "possible values: auto, content, tar, targz, zip";
    case Kind::log_level:
      for (const char* level : {"off", "error", "warn", "info", "debug", "trace"}) {
        if (value == level) return std::nullopt;
      }
      return "possible values: off, error, warn, info, debug, trace";
    case Kind::subset: {
      if (value == "all") return std::nullopt;
      if (auto slash = value.find('/'); slash != std::string::npos) {
        char* end = nullptr;
        long n = std::strtol(value.c_str(), &end, 10);
        long m = end == value.c_str() + slash ? std::strtol(value.c_str() + slash + 1, &end, 10) : 0;
        if (*end == '\0' && n >= 1 && m >= n) return std::nullopt;
        return "expected n/m with 1 <= n <= m";
      }
      if (value.ends_with('%')) {
        char* end = nullptr;
        double share = std::strtod(value.c_str(), &end);
        if (end == value.c_str() + value.size() - 1 && end != value.c_str() && share >= 0 && share <= 100) {
          return std::nullopt;
        }
        return "expected a percentage";
      }
      if (valid_byte_count(value)) return std::nullopt;
      return "expected all, n/m, p% or a size";
    }
  }
  return std::nullopt;
}

class Parser {
 public:
  explicit Parser(Arguments& result) : result_(result) {}

  void parse() {
    const auto& argv = result_.argv;
    for (size_t i = 1; i < argv.size() && !result_.usage_error; ++i) {
      const std::string& arg = argv[i];
      if (only_positionals_) {
        positional(arg);
      } else if (arg == "--") {
        only_positionals_ = true;
      } else if (arg.starts_with("--")) {
        long_option(arg, i);
      } else if (arg.size() > 1 && arg[0] == '-') {
        short_options(arg, i);
      } else {
        positional(arg);
      }
    }
    if (!result_.usage_error) finish();
  }

 private:
  void error(std::string text) {
    if (!result_.usage_error) result_.usage_error = std::move(text);
  }

  const OptionSpec* spec_of_long(std::string_view name) const {
    for (const auto& spec : option_specs()) {
      for (const auto& candidate : spec.names) {
        if (candidate == name) return &spec;
      }
    }
    return nullptr;
  }

  bool allowed(const OptionSpec& spec) const {
    if (spec.subcommands.empty()) return true;
    if (!result_.subcommand) return false;
    for (const auto& sub : spec.subcommands) {
      if (sub == *result_.subcommand) return true;
    }
    return false;
  }

  bool next_value(size_t& i, std::string& value, const OptionSpec& spec) {
    const auto& argv = result_.argv;
    if (i + 1 >= argv.size()) return false;
    const std::string& next = argv[i + 1];
    bool negative_number = next.size() > 1 && next[0] == '-' && std::isdigit(static_cast<unsigned char>(next[1]));
    if (next.size() > 1 && next[0] == '-' && !(spec.kind == Kind::signed_count && negative_number)) return false;
    value = next;
    ++i;
    return true;
  }

  void store(const OptionSpec& spec, const std::string& value) {
    auto& values = result_.options[spec.names[0]];
    if (!values.empty() && !spec.repeatable) {
      error(fmt::format("the argument '{}' cannot be used multiple times", display(spec)));
      return;
    }
    if (auto problem = check_value(spec, value)) {
      error(fmt::format("invalid value '{}' for '{}': {}", value, display(spec), *problem));
      return;
    }
    values.push_back(value);
    if (spec.names[0] == "use-profile") result_.profiles.push_back(value);
  }

  void special_flags(const OptionSpec* spec, const std::string& arg) {
    (void)spec;
    error(fmt::format("unexpected argument '{}' found", arg));
  }

  void long_option(const std::string& arg, size_t& i) {
    std::string name = arg.substr(2);
    std::optional<std::string> attached;
    if (auto equals = name.find('='); equals != std::string::npos) {
      attached = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (!result_.subcommand && !attached && (name == "version" || name == "help")) {
      (name == "version" ? result_.version : result_.help) = true;
      return;
    }
    if (result_.subcommand && !attached && name == "help") {
      result_.help = true;
      return;
    }
    const OptionSpec* spec = spec_of_long(name);
    if (spec == nullptr || !allowed(*spec)) {
      special_flags(spec, "--" + name);
      return;
    }
    take(*spec, attached, i);
  }

  void take(const OptionSpec& spec, std::optional<std::string> attached, size_t& i) {
    if (spec.kind == Kind::flag) {
      if (attached) {
        error(fmt::format("unexpected value '{}' for '{}' found; no more were expected", *attached, display(spec)));
        return;
      }
      store(spec, "");
      return;
    }
    std::string value;
    if (attached) {
      value = *attached;
    } else if (!next_value(i, value, spec)) {
      error(fmt::format("a value is required for '{}' but none was supplied", display(spec)));
      return;
    }
    store(spec, value);
  }

  void short_options(const std::string& arg, size_t& i) {
    for (size_t at = 1; at < arg.size(); ++at) {
      char letter = arg[at];
      if (!result_.subcommand && (letter == 'V' || letter == 'h')) {
        (letter == 'V' ? result_.version : result_.help) = true;
        continue;
      }
      const OptionSpec* spec = nullptr;
      for (const auto& candidate : option_specs()) {
        if (candidate.short_name == letter) spec = &candidate;
      }
      if (spec == nullptr) {
        error(fmt::format("unexpected argument '-{}' found", letter));
        return;
      }
      if (spec->kind == Kind::flag) {
        store(*spec, "");
        continue;
      }
      std::optional<std::string> attached;
      if (at + 1 < arg.size()) attached = arg.substr(at + 1 + (arg[at + 1] == '=' ? 1 : 0));
      take(*spec, attached, i);
      return;
    }
  }

  void positional(const std::string& arg) {
    if (!result_.subcommand) {
      if (!subcommand_table().contains(arg)) {
        error(fmt::format("unrecognized subcommand '{}'", arg));
        return;
      }
      result_.subcommand = arg;
      return;
    }
    if (*result_.subcommand == "cat" && result_.cat_object.empty()) {
      if (arg != "config" && arg != "snapshot") {
        error(fmt::format("unrecognized subcommand '{}'", arg));
        return;
      }
      result_.cat_object = arg;
      return;
    }
    result_.positionals.push_back(arg);
  }

  void conflicts_with_environment() {
    auto env_bool = [&](const char* name, const char* option) -> bool {
      const char* value = std::getenv(name);
      if (value == nullptr) return false;
      auto parsed = parse_bool(value);
      if (!parsed) {
        error(fmt::format("invalid value '{}' for '--{}': expected true or false", value, option));
        return false;
      }
      return *parsed;
    };
    bool no_progress = result_.has("no-progress") || env_bool("RUSTIC_NO_PROGRESS", "no-progress");
    bool json_progress = result_.has("json-progress") || env_bool("RUSTIC_JSON_PROGRESS", "json-progress");
    env_bool("RUSTIC_DRY_RUN", "dry-run");
    bool interval = result_.has("progress-interval") || std::getenv("RUSTIC_PROGRESS_INTERVAL") != nullptr;
    if (const char* value = std::getenv("RUSTIC_PROGRESS_INTERVAL"); value != nullptr && !parse_duration(value)) {
      error(fmt::format("invalid value '{}' for '--progress-interval <PROGRESS_INTERVAL>': expected a duration", value));
    }
    if (const char* value = std::getenv("RUSTIC_GROUP_BY"); value != nullptr && !parse_group_by(value)) {
      error(fmt::format("invalid value '{}' for '--group-by <GROUP_BY>': not a valid group criterion", value));
    }
    for (const auto& [variable, option, shown] :
         {std::tuple{"RUSTIC_LOG_LEVEL", "log-level", "LOG_LEVEL"},
          std::tuple{"RUSTIC_LOG_LEVEL_DRYRUN", "log-level-dryrun", "LOG_LEVEL_DRYRUN"}}) {
      const char* value = std::getenv(variable);
      if (value == nullptr) continue;
      if (auto problem = check_value(*spec_of_long(option), value)) {
        error(fmt::format("invalid value '{}' for '--{} <{}>': {}", value, option, shown, *problem));
      }
    }
    if (no_progress && json_progress) error("the argument '--json-progress' cannot be used with '--no-progress'");
    if (no_progress && interval) {
      error("the argument '--progress-interval <PROGRESS_INTERVAL>' cannot be used with '--no-progress'");
    }
  }

  void finish() {
    if (result_.version || result_.help) return;
    if (!result_.subcommand) {
      error("'rustic' requires a subcommand but one was not provided");
      return;
    }
    const auto& counts = subcommand_table().at(*result_.subcommand);
    size_t given = result_.positionals.size();
    if (*result_.subcommand == "cat") {
      if (result_.cat_object.empty()) {
        error("'rustic cat' requires a subcommand but one was not provided");
      } else if (result_.cat_object == "config" && given > 0) {
        error(fmt::format("unexpected argument '{}' found", result_.positionals[0]));
      } else if (result_.cat_object != "config" && given != 1) {
        error(given == 0 ? "the following required arguments were not provided:\n  <ID>"
                         : fmt::format("unexpected argument '{}' found", result_.positionals[1]));
      }
    } else if (given < counts.minimum) {
      error(fmt::format("the following required arguments were not provided:\n  <{}>", counts.name));
    } else if (given > counts.maximum) {
      error(fmt::format("unexpected argument '{}' found", result_.positionals[counts.maximum]));
    }
    if (result_.has("read-data-subset") && !result_.has("read-data")) {
      error("the following required arguments were not provided:\n  --read-data");
    }
    if (result_.has("only-index") && result_.has("only-files")) {
      error("the argument '--only-index' cannot be used with '--only-files'");
    }
    if (*result_.subcommand == "ls" && result_.has("json")) {
      for (const char* other : {"long", "summary"}) {
        if (result_.has(other)) error(fmt::format("the argument '--json' cannot be used with '--{}'", other));
      }
    }
    conflicts_with_environment();
  }

  Arguments& result_;
  bool only_positionals_ = false;
};

}  // namespace

std::optional<std::string> Arguments::value(const std::string& name) const {
  auto found = options.find(name);
  if (found == options.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

std::vector<std::string> Arguments::values(const std::string& name) const {
  auto found = options.find(name);
  return found == options.end() ? std::vector<std::string>{} : found->second;
}

Arguments parse_arguments(int argc, char** argv) {
  Arguments result;
  for (int i = 0; i < argc; ++i) result.argv.emplace_back(argv[i]);
  Parser(result).parse();
  return result;
}

std::string usage_text() { return "Usage: rustic [OPTIONS] <COMMAND>\n"; }

}  // namespace standin
