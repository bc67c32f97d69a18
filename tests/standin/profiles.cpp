// Profiles: where they are found, how `use-profiles` merges them, which files are refused, and
// the merged profile as `show-config` prints it.
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "standin.hpp"

namespace standin {
namespace {

// The profile built by load_profiles; the profile_* readers, apply_profile_env and
// show_config_text all read it, and it is empty until load_profiles runs.
toml::table merged;

// A top-level key outside this set fails the profile through unknown_field.
const std::set<std::string> top_level_keys = {"global", "repository", "snapshot-filter", "backup",
                                              "copy",   "forget",     "mount",           "webdav"};
// Keys allowed in [global]; this set checks only that a key is known, and typed_keys checks the
// types of some of them.
const std::set<std::string> global_keys = {
    "profile-substitute-env", "use-profiles", "group-by",   "dry-run",          "dry-run-warmup",
    "check-index",            "log-level",    "log-level-logfile", "log-level-dryrun", "log-level-dependencies",
    "log-file",               "no-progress",  "json-progress",     "progress-interval", "hooks",
    "env",                    "prometheus",   "prometheus-user",   "prometheus-pass",  "metrics-labels",
    "opentelemetry",          "show-time-offset"};

// has_type decides each kind: strings is an array holding only strings, tables an array of tables.
enum class Type { boolean, string, integer, strings, table, tables };

const char* const hook_keys[] = {"run-before", "run-after", "run-failed", "run-finally"};

// Dotted paths with the type each must have, rebuilt on every call: the fixed list, the four hook
// lists for three tables, the filter keys of snapshot-filter and forget, and a keep count and a
// keep-within duration per period.
std::vector<std::pair<std::string, Type>> typed_keys() {
  std::vector<std::pair<std::string, Type>> keys = {
      {"global.dry-run", Type::boolean},        {"global.group-by", Type::string},
      {"global.use-profiles", Type::strings},   {"global.progress-interval", Type::string},
      {"global.json-progress", Type::boolean},  {"global.no-progress", Type::boolean},
      {"global.env", Type::table},              {"global.hooks", Type::table},
      {"repository.repository", Type::string},  {"repository.password", Type::string},
      {"repository.password-file", Type::string}, {"repository.password-command", Type::string},
      {"repository.key", Type::string},         {"repository.key-file", Type::string},
      {"repository.key-command", Type::string}, {"repository.options", Type::table},
      {"repository.options-cold", Type::table}, {"repository.hooks", Type::table},
      {"backup.host", Type::string},            {"backup.label", Type::string},
      {"backup.tags", Type::strings},           {"backup.stdin-filename", Type::string},
      {"backup.skip-if-unchanged", Type::boolean}, {"backup.init", Type::boolean},
      {"backup.hooks", Type::table},            {"backup.snapshots", Type::tables},
      {"copy.targets", Type::strings},          {"forget.keep-tags", Type::strings},
      {"forget.keep-ids", Type::strings},       {"forget.keep-none", Type::boolean},
      {"forget.delete-unchanged", Type::boolean}, {"forget.prune", Type::boolean},
      {"forget.group-by", Type::string},
  };
  for (const char* table : {"global", "repository", "backup"}) {
    for (const char* hook : hook_keys) keys.emplace_back(fmt::format("{}.hooks.{}", table, hook), Type::strings);
  }
  for (const char* table : {"snapshot-filter", "forget"}) {
    for (const char* key : {"filter-hosts", "filter-labels", "filter-paths", "filter-paths-exact", "filter-tags"}) {
      keys.emplace_back(fmt::format("{}.{}", table, key), Type::strings);
    }
    keys.emplace_back(fmt::format("{}.filter-last", table), Type::integer);
  }
  for (const char* period : {"last", "minutely", "hourly", "daily", "weekly", "monthly", "quarter-yearly",
                             "half-yearly", "yearly"}) {
    keys.emplace_back(fmt::format("forget.keep-{}", period), Type::integer);
    // The "last" period's duration option is `keep-within`, matching forget_policy.
    keys.emplace_back(std::string(period) == "last" ? "forget.keep-within" : fmt::format("forget.keep-within-{}", period),
                      Type::string);
  }
  return keys;
}

// Types for the keys of each [[backup.snapshots]] entry, checked per entry by check_profile.
const std::vector<std::pair<std::string, Type>> entry_keys = {
    {"sources", Type::strings}, {"name", Type::string},           {"host", Type::string},           {"label", Type::string},
    {"tags", Type::strings},    {"as-path", Type::string},        {"stdin-filename", Type::string},
    {"skip-if-unchanged", Type::boolean}, {"hooks", Type::table},
};

// An empty array passes as strings, since no element fails the check.
bool has_type(const toml::node& node, Type type) {
  switch (type) {
    case Type::boolean: return node.is_boolean();
    case Type::string: return node.is_string();
    case Type::integer: return node.is_integer();
    case Type::table: return node.is_table();
    case Type::strings: {
      const auto* array = node.as_array();
      if (array == nullptr) return false;
      for (const auto& element : *array) {
        if (!element.is_string()) return false;
      }
      return true;
    }
    case Type::tables: {
      const auto* array = node.as_array();
      return array != nullptr && array->is_array_of_tables();
    }
  }
  return false;
}

// Prefixes the file path; fail_line throws, so this never returns.
[[noreturn]] void refuse(const fs::path& file, std::string_view what) {
  fail_line(fmt::format("{}: {}", file.string(), what));
}

// Used for unknown top-level keys and unknown [global] keys alike, both listing the top-level
// tables.
std::string unknown_field(std::string_view key) {
  return fmt::format("unknown field `{}`, expected one of `global`, `repository`, `snapshot-filter`, `backup`, "
                     "`copy`, `forget`, `mount`, `webdav`",
                     key);
}

// The keys of the tables whose unknown fields rustic refuses: its repository, backup (with each
// backup entry) and forget options.
const std::set<std::string> repository_keys = {
    "repository", "repo-hot",   "options",         "options-hot",  "options-cold", "hooks",
    "key",        "key-file",   "key-command",     "password",     "password-file", "password-command",
    "no-cache",   "cache-dir",  "warm-up",         "warm-up-command", "warm-up-wait"};
const std::set<std::string> filter_keys = {
    "filter-hosts", "filter-labels", "filter-tags", "filter-tags-exact", "filter-paths", "filter-paths-exact",
    "filter-after", "filter-before", "filter-size", "filter-size-added", "filter-fn",   "filter-last"};
const std::set<std::string> backup_option_keys = {
    "label",          "tags",          "description",     "description-from", "delete-never",   "delete-after",
    "host",           "group-by",      "parent",          "no-parent",        "force",          "ignore-ctime",
    "ignore-inode",   "skip-if-unchanged", "stdin-filename", "stdin-command", "as-path",        "with-atime",
    "ignore-devid",   "globs",         "iglobs",          "glob-files",       "iglob-files",    "git-ignore",
    "no-require-git", "exclude-if-present", "custom-ignorefiles", "one-file-system", "exclude-larger-than",
    "json",           "long",          "init",            "no-scan",          "quiet",          "skip-identical-parent",
    "time",           "hooks"};
const std::set<std::string> forget_keys = {
    "prune", "group-by", "keep-tags", "keep-ids", "keep-none", "delete-unchanged", "keep-last", "keep-minutely",
    "keep-hourly", "keep-daily", "keep-weekly", "keep-monthly", "keep-quarter-yearly", "keep-half-yearly",
    "keep-yearly", "keep-within", "keep-within-minutely", "keep-within-hourly", "keep-within-daily",
    "keep-within-weekly", "keep-within-monthly", "keep-within-quarter-yearly", "keep-within-half-yearly",
    "keep-within-yearly"};

// The known keys of a table whose unknown fields fail the profile; none for the other tables.
std::optional<std::set<std::string>> closed_table_keys(std::string_view table) {
  if (table == "repository") return repository_keys;
  // Any hooks table, nested ones such as `backup.snapshots.hooks` included, accepts only the four
  // hook lists.
  if (table == "hooks" || table.ends_with(".hooks")) return std::set<std::string>(std::begin(hook_keys), std::end(hook_keys));
  // snapshot-filter, forget, backup and the backup entries all start from the filter keys.
  std::set<std::string> keys = filter_keys;
  if (table == "snapshot-filter") return keys;
  if (table == "forget") {
    keys.insert(forget_keys.begin(), forget_keys.end());
    return keys;
  }
  // Every other table is open: its unknown keys are not checked.
  if (table != "backup" && table != "backup.snapshots") return std::nullopt;
  keys.insert(backup_option_keys.begin(), backup_option_keys.end());
  // Only [backup] holds the entry list, and only the entries hold sources and name.
  if (table == "backup") keys.insert("snapshots");
  if (table == "backup.snapshots") keys.insert({"sources", "name"});
  return keys;
}

// rustic names its list keys in the plural (`filter-hosts`, `keep-ids`, `globs`); the singular forms
// are unknown fields of these tables and fail the profile.
struct SingularKey {
  const char* singular;
  const char* plural;
};
const SingularKey filter_singulars[] = {{"filter-host", "filter-hosts"}, {"filter-label", "filter-labels"}};
const SingularKey exclude_singulars[] = {{"glob", "globs"}, {"iglob", "iglobs"}, {"glob-file", "glob-files"},
                                         {"iglob-file", "iglob-files"}};
const SingularKey forget_singulars[] = {{"keep-id", "keep-ids"}};

// Picks the singular keys to refuse per table: the filter ones for snapshot-filter, forget, backup
// and the entries, the glob ones for backup and the entries, keep-id for forget.
std::vector<SingularKey> singular_keys(std::string_view table) {
  std::vector<SingularKey> keys;
  if (table == "snapshot-filter" || table == "forget" || table == "backup" || table == "backup.snapshots") {
    keys.insert(keys.end(), std::begin(filter_singulars), std::end(filter_singulars));
  }
  if (table == "backup" || table == "backup.snapshots") {
    keys.insert(keys.end(), std::begin(exclude_singulars), std::end(exclude_singulars));
  }
  if (table == "forget") keys.insert(keys.end(), std::begin(forget_singulars), std::end(forget_singulars));
  return keys;
}

// The refusal of an unknown key, naming the keys of its table that the stand-in knows.
std::string unknown_table_field(std::string_view table, std::string_view key) {
  std::vector<std::string> expected;
  // Known keys come from a std::set, so they are listed in sorted order.
  if (auto known = closed_table_keys(table)) {
    for (const auto& name : *known) expected.push_back(fmt::format("`{}`", name));
    return fmt::format("unknown field `{}`, expected one of {}", key, join(expected, ", "));
  }
  // Otherwise the list is the typed keys directly under the table, the entry keys for backup
  // entries, and each plural not yet named.
  std::string prefix = std::string(table) + ".";
  for (const auto& [path, type] : typed_keys()) {
    if (path.starts_with(prefix) && path.find('.', prefix.size()) == std::string::npos) {
      expected.push_back(fmt::format("`{}`", path.substr(prefix.size())));
    }
  }
  if (table == "backup.snapshots") {
    for (const auto& [name, type] : entry_keys) expected.push_back(fmt::format("`{}`", name));
  }
  for (const auto& known : singular_keys(table)) {
    std::string plural = fmt::format("`{}`", known.plural);
    if (std::find(expected.begin(), expected.end(), plural) == expected.end()) expected.push_back(plural);
  }
  return fmt::format("unknown field `{}`, expected one of {}", key, join(expected, ", "));
}

void refuse_unknown_keys(const fs::path& file, std::string_view table, const toml::table& keys) {
  // Singular keys are checked first, so one is reported before any other unknown key in the same
  // table.
  for (const auto& known : singular_keys(table)) {
    if (keys.contains(known.singular)) refuse(file, unknown_table_field(table, known.singular));
  }
  const auto closed = closed_table_keys(table);
  if (!closed) return;
  // The first unknown key of a closed table fails the profile, so only one is reported.
  for (auto&& [key, node] : keys) {
    if (!closed->contains(std::string(key.str()))) refuse(file, unknown_table_field(table, key.str()));
  }
}

// Checks top-level keys, then [global], the closed tables, typed paths, the hooks tables and the
// backup entries; each refusal throws, so the first problem found ends the check.
void check_profile(const fs::path& file, const toml::table& table) {
  for (auto&& [key, node] : table) {
    if (!top_level_keys.contains(std::string(key.str()))) refuse(file, unknown_field(key.str()));
  }
  if (const auto* global = table["global"].as_table()) {
    for (auto&& [key, node] : *global) {
      if (!global_keys.contains(std::string(key.str()))) refuse(file, unknown_field(key.str()));
    }
  } else if (table.contains("global")) {
    refuse(file, "invalid type for `global`");
  }
  for (const char* name : {"snapshot-filter", "forget", "backup", "repository"}) {
    if (const auto* keys = table[name].as_table()) refuse_unknown_keys(file, name, *keys);
  }
  for (const auto& [path, type] : typed_keys()) {
    auto node = table.at_path(path);
    // A path missing from the file gives an empty node and is skipped.
    if (node && !has_type(*node.node(), type)) refuse(file, fmt::format("invalid type for `{}`", path));
  }
  // Every hooks table, the backup entries' included, knows only its four lists.
  for (const char* name : {"global.hooks", "repository.hooks", "backup.hooks"}) {
    if (const auto* keys = table.at_path(name).as_table()) refuse_unknown_keys(file, name, *keys);
  }
  if (const auto* entries = table.at_path("backup.snapshots").as_array()) {
    for (const auto& entry : *entries) {
      // backup.snapshots already passed the typed check as an array of tables, which lets
      // as_table() be dereferenced on each entry.
      if (const auto* keys = entry.as_table()->get_as<toml::table>("hooks")) {
        refuse_unknown_keys(file, "backup.snapshots.hooks", *keys);
      }
      refuse_unknown_keys(file, "backup.snapshots", *entry.as_table());
      for (const auto& [key, type] : entry_keys) {
        const auto* node = entry.as_table()->get(key);
        if (node != nullptr && !has_type(*node, type)) {
          refuse(file, fmt::format("invalid type for `backup.snapshots.{}`", key));
        }
      }
    }
  }
}

// Null or non-array nodes give an empty list, and non-string elements are skipped silently.
std::vector<std::string> strings_of(const toml::node* node) {
  std::vector<std::string> values;
  if (const auto* array = node == nullptr ? nullptr : node->as_array()) {
    for (const auto& element : *array) {
      if (auto text = element.value<std::string>()) values.push_back(*text);
    }
  }
  return values;
}

// Merges used into own without overwriting: own's values win, so own keep-last 3 beats used
// keep-last 5; nested tables merge, and arrays inside a hooks table or at backup.snapshots are
// appended.
void merge_under(toml::table& own, const toml::table& used, const std::string& path) {
  for (auto&& [key, node] : used) {
    std::string name(key.str());
    std::string child = path.empty() ? name : path + "." + name;
    toml::node* mine = own.get(name);
    if (mine == nullptr) {
      own.insert(name, node);
    } else if (mine->is_table() && node.is_table()) {
      merge_under(*mine->as_table(), *node.as_table(), child);
    } else if (mine->is_array() && node.is_array() && (path.ends_with("hooks") || child == "backup.snapshots")) {
      auto& target = *mine->as_array();
      for (const auto& element : *node.as_array()) target.push_back(element);
    }
  }
}

// rustic runs the backup entries sorted by (name, sources), an entry without a name first, and
// drops an entry equal to an earlier one in both; the profile's own entries come before those of
// the profiles it uses, so its own win.
void order_backup_entries(toml::table& merged_table) {
  auto* entries = merged_table.at_path("backup.snapshots").as_array();
  if (entries == nullptr) return;
  using Key = std::pair<std::optional<std::string>, std::vector<std::string>>;
  // An entry without a name gets an empty optional, which sorts before any name; a non-table entry
  // gets an empty key.
  auto key_of = [](const toml::node& entry) {
    const auto* table = entry.as_table();
    if (table == nullptr) return Key{};
    return Key{table->get("name") ? table->get("name")->value<std::string>() : std::nullopt,
               strings_of(table->get("sources"))};
  };
  std::vector<std::pair<Key, const toml::node*>> keyed;
  for (const auto& entry : *entries) keyed.emplace_back(key_of(entry), &entry);
  // The stable sort keeps earlier entries first among equal keys, and std::unique keeps the first
  // of each run, so own entries win.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  keyed.erase(std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              keyed.end());
  toml::array ordered;
  // The nodes are copied into a new array before the assignment, because keyed points into the
  // array being replaced.
  for (const auto& [key, entry] : keyed) ordered.push_back(*entry);
  *entries = std::move(ordered);
}

// Reads one profile and merges the profiles it uses beneath it, so the file's own values win and
// an earlier used profile beats a later one; names records every name tried, missing ones
// included.
toml::table read_one(const std::string& name, int depth, std::vector<std::string>& names) {
  // Nesting is limited to depth 8; the ninth nested use-profiles fails, which also stops a profile
  // that uses itself.
  if (depth > 8) fail_line(fmt::format("profile nesting too deep: {}", name));
  names.push_back(name);
  auto file = find_profile(name);
  if (!file) {
    // The working folder is shown as `./`; missing the default profile is no news.
    auto candidates = profile_candidates(name);
    candidates.back() = fs::path(".") / candidates.back().filename();
    std::vector<std::string> paths;
    for (const auto& candidate : candidates) paths.push_back(candidate.string());
    log(name == "rustic" ? Level::info : Level::warn,
        fmt::format("using no config file, none of these exist: {}", join(paths, ", ")));
    // A missing profile merges as an empty table instead of failing.
    return {};
  }
  log(Level::info, fmt::format("using config {}", file->string()));
  toml::table table;
  try {
    table = toml::parse_file(file->string());
  } catch (const toml::parse_error& error) {
    refuse(*file, fmt::format("{} at line {}, column {}", error.description(), error.source().begin.line,
                              error.source().begin.column));
  }
  check_profile(*file, table);
  for (const auto& used : strings_of(table.at_path("global.use-profiles").node())) {
    merge_under(table, read_one(used, depth + 1, names), "");
  }
  return table;
}

// Several names are merged in order, the first winning; global.use-profiles is then replaced by
// every name read, so show-config reports them.
toml::table read_merged(const std::vector<std::string>& profile_names) {
  std::vector<std::string> names;
  toml::table result;
  for (const auto& name : profile_names) merge_under(result, read_one(name, 0, names), "");
  order_backup_entries(result);
  toml::array list;
  for (const auto& name : names) list.push_back(name);
  if (!result.contains("global")) result.insert("global", toml::table{});
  result["global"].as_table()->insert_or_assign("use-profiles", std::move(list));
  return result;
}

Json to_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    Json object = Json::object();
    for (auto&& [key, value] : *table) object[std::string(key.str())] = to_json(value);
    return object;
  }
  if (const auto* array = node.as_array()) {
    Json list = Json::array();
    for (const auto& element : *array) list.push_back(to_json(element));
    return list;
  }
  if (auto text = node.value_exact<std::string>()) return *text;
  if (auto flag = node.value_exact<bool>()) return *flag;
  if (auto number = node.value_exact<int64_t>()) return *number;
  if (auto number = node.value_exact<double>()) return *number;
  // Dates and times are written as their text; any other remaining type gives an empty string.
  std::ostringstream text;
  node.visit([&](const auto& value) {
    if constexpr (toml::is_date<decltype(value)> || toml::is_time<decltype(value)> ||
                  toml::is_date_time<decltype(value)>) {
      text << value;
    }
  });
  return text.str();
}

toml::table& table_at(toml::table& root, std::initializer_list<const char*> path) {
  toml::table* table = &root;
  for (const char* key : path) {
    // A missing key or a non-table value along the path is replaced by an empty table.
    if (!table->contains(key) || !(*table)[key].is_table()) table->insert_or_assign(key, toml::table{});
    table = (*table)[key].as_table();
  }
  return *table;
}

void default_key(toml::table& table, const char* key, toml::node&& value) {
  // Never overwrites an existing key.
  if (!table.contains(key)) table.insert(key, std::move(value));
}

}  // namespace

std::vector<fs::path> profile_candidates(const std::string& name) {
  // ".toml" is appended unless the name already ends with it, so "rustic" and "rustic.toml" find
  // the same file.
  std::string file = name.ends_with(".toml") ? name : name + ".toml";
  fs::path user;
  auto xdg = startup_environment("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when absolute; otherwise HOME/.config/rustic is used, and without
  // HOME that path becomes relative.
  if (xdg && fs::path(*xdg).is_absolute()) {
    user = fs::path(*xdg) / "rustic";
  } else {
    user = fs::path(startup_environment("HOME").value_or("")) / ".config" / "rustic";
  }
  fs::path machine = global_control("RUSTIC_STANDIN_ETC_DIR").value_or("/etc/rustic");
  std::error_code ignored;
  // Order matters: find_profile takes the first regular file from the user folder, then the
  // machine folder, then the current folder.
  return {user / file, machine / file, fs::current_path(ignored) / file};
}

std::optional<fs::path> find_profile(const std::string& name) {
  for (const auto& candidate : profile_candidates(name)) {
    std::error_code ignored;
    if (fs::is_regular_file(candidate, ignored)) return candidate;
  }
  return std::nullopt;
}

void load_profiles(const std::vector<std::string>& names) { merged = read_merged(names); }

// Reads a profile on its own and leaves merged untouched; copy_to uses it for each target.
Json read_profile_as_json(const std::string& name) { return to_json(read_merged({name})); }

std::string show_config_text() {
  toml::table shown = merged;
  // Fills in defaults only where missing: dry-run false, the four hook lists in three hooks
  // tables, an env table, copy targets and forget.prune false.
  default_key(table_at(shown, {"global"}), "dry-run", toml::value<bool>(false));
  for (std::initializer_list<const char*> hooks :
       {std::initializer_list<const char*>{"global", "hooks"}, {"repository", "hooks"}, {"backup", "hooks"}}) {
    auto& table = table_at(shown, hooks);
    for (const char* key : hook_keys) default_key(table, key, toml::array{});
  }
  table_at(shown, {"global", "env"});
  default_key(table_at(shown, {"copy"}), "targets", toml::array{});
  default_key(table_at(shown, {"forget"}), "prune", toml::value<bool>(false));
  std::ostringstream text;
  text << toml::toml_formatter{shown} << "\n";
  return text.str();
}

std::optional<std::string> profile_string(std::string_view path) {
  // value_exact does no conversion, so a key holding an integer gives nothing here rather than its
  // text.
  return merged.at_path(path).value_exact<std::string>();
}

std::optional<bool> profile_bool(std::string_view path) { return merged.at_path(path).value_exact<bool>(); }

std::optional<int64_t> profile_int(std::string_view path) { return merged.at_path(path).value_exact<int64_t>(); }

std::optional<std::vector<std::string>> profile_strings(std::string_view path) {
  auto node = merged.at_path(path);
  // Absent or non-array gives nullopt, while an array of only non-strings gives an empty list.
  if (!node || !node.is_array()) return std::nullopt;
  return strings_of(node.node());
}

Json profile_json(std::string_view path) {
  auto node = merged.at_path(path);
  // A missing path gives a JSON null.
  if (!node) return nullptr;
  return to_json(*node.node());
}

void apply_profile_env() {
  const auto* env = merged.at_path("global.env").as_table();
  if (env == nullptr) return;
  for (auto&& [key, value] : *env) {
    std::string name(key.str());
    // Names beginning with RUSTIC_STANDIN_ are never set from the profile, and non-string values
    // are ignored; other names overwrite the current environment.
    if (name.starts_with("RUSTIC_STANDIN_")) continue;
    if (auto text = value.value_exact<std::string>()) setenv(name.c_str(), text->c_str(), 1);
  }
}

}  // namespace standin
