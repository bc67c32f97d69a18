/*
 * Reads a parsed profile, a toml++ table held by ProfileTable, into a ProfileModel.
 * read_profile_model refuses unusable names and dry-run profiles. It then collects the backup
 * sources with the paths rustic would record, the forget and copy settings, env, use-profiles,
 * password presence and a repository key. The key is the resolved folder of a local repository, or
 * for a remote one the location plus the options that tell where it is, with credentials removed,
 * so that profiles reaching the same repository get equal keys. lookup and its wrappers answer
 * none at any missing or mistyped step.
 */
#include "profiles/profile_model.hpp"
#include "profiles/password_place.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "base/url_credentials.hpp"
#include "base/utf8_text.hpp"
#include "profiles/profile_paths.hpp"

namespace quarrytide {

namespace fs = std::filesystem;

// ProfileTable holds this through a unique_ptr, so only this file sees toml++ types.
struct ProfileTable::Document {
  toml::table root;
};

namespace {

constexpr int link_limit = 40;
// Used when `[global] group-by` is missing or is not a string.
constexpr std::string_view default_group_by = "host,label,paths";
// The stdin-filename used when neither the entry nor `[backup]` sets one.
constexpr std::string_view stdin_name = "stdin";

// Options that tune the connection without changing which repository is meant.
bool is_connection_option(std::string_view key) {
  // These are left out of repository_options, so changing a timeout or an "http-" setting never
  // changes the repository key.
  return key == "retry" || key == "timeout" || key == "throttle" || key == "connections" ||
         key.starts_with("http-");
}

// Options that carry a credential. They authenticate to a repository without naming another
// one, and the repository key must not carry them.
bool is_secret_option(std::string_view key) {
  // The match ignores case and looks for substrings anywhere in the name. "Client-Secret" contains
  // "secret", and "access-key" ends with "key", so both count.
  const std::string lower = ascii_lower(key);
  for (std::string_view word : {"pass", "secret", "token", "credential", "private"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return lower.ends_with("key");
}

// An rclone connection string ("rclone::sftp,host=h,pass=p:path") without its credential
// parameters.
std::string without_rclone_secrets(std::string_view location) {
  // Trace: "rclone::sftp,host=h,pass=p:path" leaves rest "sftp,host=h,pass=p:path" after
  // "rclone::". The remote part "sftp,host=h,pass=p" keeps "sftp" and "host=h" and drops "pass=p".
  // ":path" is appended, giving "rclone::sftp,host=h:path".
  constexpr std::string_view scheme = "rclone:";
  if (!location.starts_with(scheme)) return std::string(location);
  std::string_view rest = location.substr(scheme.size());
  std::string result(scheme);
  if (rest.starts_with(':')) {
    result += ':';
    rest.remove_prefix(1);
  }
  // Without a ':', the whole rest is the remote part.
  const std::size_t remote_end = std::min(rest.find(':'), rest.size());
  std::string_view remote = rest.substr(0, remote_end);
  bool first = true;
  while (true) {
    const auto comma = remote.find(',');
    const std::string_view parameter = remote.substr(0, comma);
    const std::string_view name = parameter.substr(0, parameter.find('='));
    // The first parameter is the backend name, and it is kept even if it looks like a secret.
    if (first || !is_secret_option(name)) {
      if (!first) result += ',';
      result += parameter;
    }
    first = false;
    if (comma == std::string_view::npos) break;
    remote.remove_prefix(comma + 1);
  }
  result += rest.substr(remote_end);
  return result;
}

// Every key but the last must name a table. A scalar or a missing key at any step gives nullptr.
const toml::node* lookup(const toml::table& root, std::initializer_list<std::string_view> keys) {
  const toml::node* node = &root;
  for (std::string_view key : keys) {
    const toml::table* table = node->as_table();
    if (table == nullptr) return nullptr;
    node = table->get(key);
    if (node == nullptr) return nullptr;
  }
  return node;
}

const toml::table* table_at(const toml::table& root, std::initializer_list<std::string_view> keys) {
  const toml::node* node = lookup(root, keys);
  return node != nullptr ? node->as_table() : nullptr;
}

std::optional<std::string> string_at(const toml::table& root, std::initializer_list<std::string_view> keys) {
  const toml::node* node = lookup(root, keys);
  if (node == nullptr || !node->is_string()) return std::nullopt;
  return node->as_string()->get();
}

bool is_true_at(const toml::table& root, std::initializer_list<std::string_view> keys) {
  const toml::node* node = lookup(root, keys);
  return node != nullptr && node->is_boolean() && node->as_boolean()->get();
}

// Whether a table sets anything: a value other than an empty array or table, an empty text or false.
bool sets_anything(const toml::table* table) {
  if (table == nullptr) return false;
  for (const auto& [key, value] : *table) {
    if (const auto* array = value.as_array()) {
      if (!array->empty()) return true;
    } else if (const auto* inner = value.as_table()) {
      if (sets_anything(inner)) return true;
    } else if (const auto* text = value.as_string()) {
      if (!text->get().empty()) return true;
    } else if (const auto* flag = value.as_boolean()) {
      if (flag->get()) return true;
    } else {
      return true;
    }
  }
  return false;
}

bool is_non_empty_array_at(const toml::table& root, std::initializer_list<std::string_view> keys) {
  const toml::node* node = lookup(root, keys);
  return node != nullptr && node->is_array() && !node->as_array()->empty();
}

std::vector<std::string> strings_of(const toml::node* node) {
  std::vector<std::string> strings;
  if (node == nullptr || !node->is_array()) return strings;
  for (const toml::node& element : *node->as_array()) {
    if (element.is_string()) strings.push_back(element.as_string()->get());
  }
  return strings;
}

// A non-string option value in its TOML text form; the same value always gives the same text.
std::string option_text(const toml::node& node) {
  // Strings are returned without quotes; other values are streamed through toml++.
  if (node.is_string()) return node.as_string()->get();
  std::ostringstream text;
  node.visit([&](const auto& value) { text << value; });
  return text.str();
}

void sort_unique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

bool climbs(const fs::path& path) { return !path.empty() && *path.begin() == ".."; }

using Normaliser = fs::path (*)(const fs::path&);

fs::path resolve_within_limit(const fs::path& path) { return resolve_path(path, link_limit); }

// Whether `path` is `folder` or lies below it, by its text.
bool is_inside(std::string_view path, std::string_view folder) {
  if (path == folder) return true;
  if (folder == "/") return path.starts_with('/');
  return path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/';
}

// The paths rustic records for a list of path sources: relative ones in their lexical form while
// none is absolute or climbs, else every one joined to the folder and normalised (rustic makes
// them canonical); a source that lies inside another is dropped.
std::vector<std::string> recorded_paths(const std::vector<std::string>& sources, const fs::path& folder,
                                        Normaliser normalise) {
  std::vector<fs::path> lexical;
  for (const auto& source : sources) lexical.push_back(normalize_path_lexically(source));
  // All or nothing: one absolute or climbing source makes every source absolute. With sources
  // ["docs", "/etc"], both are joined to the folder, and "/etc" replaces it under
  // std::filesystem's operator/.
  const bool relative = std::none_of(lexical.begin(), lexical.end(), [](const fs::path& path) {
    return path.is_absolute() || climbs(path);
  });
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    paths.push_back(relative ? lexical[i].string() : normalise(folder / sources[i]).string());
  }
  sort_unique(paths);
  // erase_if checks against a copy, so every path is judged against the full sorted list. In
  // ["/a", "/a/b"], "/a/b" is dropped.
  const std::vector<std::string> all = paths;
  std::erase_if(paths, [&](const std::string& path) {
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& other) { return other != path && is_inside(path, other); });
  });
  return paths;
}

// The first of the entry's key and the `[backup]` key that is present decides; a value that is
// not a string gives `fallback`.
std::string entry_or_backup_string(const toml::table& entry, const toml::table& root, std::string_view key,
                                   std::string_view fallback) {
  // A present entry key decides even when it is not a string. It then gives the fallback, and the
  // `[backup]` value is never consulted.
  const toml::node* node = entry.get(key);
  if (node == nullptr) node = lookup(root, {"backup", key});
  if (node == nullptr || !node->is_string()) return std::string(fallback);
  return node->as_string()->get();
}

// One `[[backup.snapshots]]` entry, or nothing when it gives no snapshot path.
std::optional<BackupSource> read_backup_sources(const toml::table& entry, const toml::table& root,
                                                const fs::path& folder, std::string_view computer_name) {
  BackupSource source;
  source.sources = strings_of(entry.get("sources"));
  const auto& sources = source.sources;
  const bool from_stdin = sources.size() == 1 && sources.front() == "-";
  const bool from_opendal = !from_stdin && !sources_are_paths(sources);
  // A non-string as-path leaves snapshot_paths empty, so the entry gives no source.
  if (const toml::node* as_path = entry.get("as-path")) {
    if (as_path->is_string()) source.snapshot_paths = {as_path->as_string()->get()};
    source.lexical_paths = source.snapshot_paths;
  } else if (from_stdin) {
    source.snapshot_paths = {entry_or_backup_string(entry, root, "stdin-filename", stdin_name)};
    source.lexical_paths = source.snapshot_paths;
  } else if (from_opendal) {
    source.snapshot_paths = {std::string()};
    source.lexical_paths = source.snapshot_paths;
  } else {
    source.sources_present = std::all_of(sources.begin(), sources.end(), [&](const std::string& path) {
      std::error_code error;
      // Relative sources are checked against the profile folder; absolute ones replace it in the
      // join.
      return fs::exists(folder / path, error);
    });
    // snapshot_paths follow links like rustic, while lexical_paths only normalise the text. An
    // empty sources list yields no paths, and so no entry.
    source.snapshot_paths = recorded_paths(sources, folder, resolve_within_limit);
    source.lexical_paths = recorded_paths(sources, folder, normalize_path_lexically);
  }
  if (source.snapshot_paths.empty()) return std::nullopt;
  // The host falls back to the computer name, which is empty text when the platform gives none.
  source.host = entry_or_backup_string(entry, root, "host", computer_name);
  source.has_run_before =
      is_non_empty_array_at(entry, {"hooks", "run-before"}) || is_non_empty_array_at(root, {"backup", "hooks", "run-before"});
  return source;
}

// `[forget]` keeps something: a "keep-" option that is neither false nor an empty array.
bool has_keep_rule(const toml::table& root) {
  const toml::table* forget = table_at(root, {"forget"});
  if (forget == nullptr) return false;
  for (const auto& [key, value] : *forget) {
    // Every "keep-" key counts, keep-ids included. Any value other than false or an empty array
    // makes it keep something.
    if (!key.str().starts_with("keep-")) continue;
    const bool is_false = value.is_boolean() && !value.as_boolean()->get();
    const bool is_empty_array = value.is_array() && value.as_array()->empty();
    if (!is_false && !is_empty_array) return true;
  }
  return false;
}

// The options that tell which repository a location reaches, by key; `options-cold` wins.
std::map<std::string, std::string> repository_options(const toml::table& root) {
  std::map<std::string, std::string> options;
  // options-cold is read second, so for a key set in both tables its value overwrites the one from
  // options.
  for (std::string_view table_key : {"options", "options-cold"}) {
    const toml::table* table = table_at(root, {"repository", table_key});
    if (table == nullptr) continue;
    for (const auto& [key, value] : *table) {
      if (!is_connection_option(key.str())) options[std::string(key.str())] = option_text(value);
    }
  }
  return options;
}

// Where a local repository lives, as written; none for a remote one.
std::optional<std::string> local_repository(const std::string& location,
                                            const std::map<std::string, std::string>& options) {
  // "opendal:fs" with a root option is local at that root. Without root, it matches the "opendal:"
  // prefix below and is remote. A location with no known scheme is a local path as written.
  if (const auto root = options.find("root"); location == "opendal:fs" && root != options.end()) return root->second;
  for (std::string_view remote : {"rclone:", "rest:", "opendal:"}) {
    if (location.starts_with(remote)) return std::nullopt;
  }
  constexpr std::string_view local_scheme = "local:";
  if (location.starts_with(local_scheme)) return location.substr(local_scheme.size());
  return location;
}

// A remote repository's key: its location and the options that tell where it is, without
// credentials.
std::string remote_repository_key(const std::string& location, const std::map<std::string, std::string>& options) {
  std::string key = without_url_password(without_rclone_secrets(location));
  while (key.ends_with('/')) key.pop_back();
  // std::map iterates in key order, so the same options give the same key whatever their order in
  // the file.
  for (const auto& [option, value] : options) {
    if (is_secret_option(option)) continue;
    key += ' ';
    key += option;
    key += '=';
    key += without_url_password(value);
  }
  return key;
}

void set_repository_identity(ProfileModel& model, const toml::table& root) {
  if (!model.location) {
    // Without a location, the profile name is the key, so two such profiles never share a
    // repository.
    model.repository_key = model.name;
    return;
  }
  const auto options = repository_options(root);
  if (const auto local = local_repository(*model.location, options)) {
    // A relative location is taken from the profile's folder; an absolute one replaces it.
    model.local_path = resolve_path(model.folder / *local, link_limit);
    model.repository_key = model.local_path->string();
  } else {
    model.repository_key = remote_repository_key(*model.location, options);
  }
}

std::map<std::string, std::string> string_entries(const toml::table* table) {
  std::map<std::string, std::string> entries;
  if (table == nullptr) return entries;
  for (const auto& [key, value] : *table) {
    // Values that are not strings are dropped.
    if (value.is_string()) entries.emplace(std::string(key.str()), value.as_string()->get());
  }
  return entries;
}

}  // namespace

std::optional<std::vector<std::string>> RecordedPath::value() const {
  // The copy is made under the lock, so a reader never sees a set_value half done.
  std::lock_guard lock(mutex_);
  return paths_;
}

void RecordedPath::set_value(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  paths_ = std::move(paths);
}

// Defined here, where Document is complete, as the unique_ptr member requires for its deleter.
ProfileTable::ProfileTable(std::unique_ptr<Document> document) : document_(std::move(document)) {}
ProfileTable::ProfileTable(ProfileTable&&) noexcept = default;
ProfileTable& ProfileTable::operator=(ProfileTable&&) noexcept = default;
ProfileTable::~ProfileTable() = default;

std::expected<ProfileTable, ProfileError> ProfileTable::parse(std::string_view text) {
  try {
    return ProfileTable(std::make_unique<Document>(Document{toml::parse(text)}));
  } catch (const toml::parse_error& error) {
    const auto& place = error.source().begin;
    return std::unexpected(ProfileError{ProfileError::NotToml{place.line, place.column}});
  }
}

// Only "." and ".." are refused here; find_profile_folder refuses more.
bool is_usable_profile_name(std::string_view name) { return name != "." && name != ".."; }

std::expected<ProfileModel, ProfileError> read_profile_model(std::string_view name, const fs::path& folder,
                                                             const ProfileTable& table,
                                                             const sys::Platform& platform) {
  // Checked in this order, and the first failure is the one returned.
  if (!is_usable_profile_name(name)) return std::unexpected(ProfileError{ProfileError::InvalidName{std::string(name)}});
  const toml::table& root = table.document().root;
  if (is_true_at(root, {"global", "dry-run"})) return std::unexpected(ProfileError{ProfileError::DryRun{}});
  if (is_true_at(root, {"global", "dry-run-warmup"})) return std::unexpected(ProfileError{ProfileError::DryRunWarmup{}});

  const std::string computer_name = platform.computer_name().value_or(std::string());
  ProfileModel model;
  model.name = std::string(name);
  model.folder = folder;
  model.location = string_at(root, {"repository", "repository"});

  // Counts table entries even when they give no source, so sources_missing is true only when
  // entries exist and none gives a snapshot path.
  std::size_t entry_tables = 0;
  if (const toml::node* snapshots = lookup(root, {"backup", "snapshots"}); snapshots && snapshots->is_array()) {
    for (const toml::node& element : *snapshots->as_array()) {
      const toml::table* entry = element.as_table();
      if (entry == nullptr) continue;
      ++entry_tables;
      // Any entry, or `[backup]` below, can turn skip_if_unchanged on; nothing turns it off.
      if (is_true_at(*entry, {"skip-if-unchanged"})) model.skip_if_unchanged = true;
      if (auto source = read_backup_sources(*entry, root, folder, computer_name)) model.sources.push_back(std::move(*source));
    }
  }
  model.sources_missing = entry_tables > 0 && model.sources.empty();
  model.has_keep_rule = has_keep_rule(root);
  model.keep_ids = strings_of(lookup(root, {"forget", "keep-ids"}));
  set_repository_identity(model, root);

  model.copy_targets = strings_of(lookup(root, {"copy", "targets"}));
  model.delete_unchanged = is_true_at(root, {"forget", "delete-unchanged"});
  model.prune_on_forget = is_true_at(root, {"forget", "prune"});
  model.group_by = string_at(root, {"global", "group-by"}).value_or(std::string(default_group_by));
  if (is_true_at(root, {"backup", "skip-if-unchanged"})) model.skip_if_unchanged = true;
  model.env = string_entries(table_at(root, {"global", "env"}));
  model.use_profiles = strings_of(lookup(root, {"global", "use-profiles"}));
  // std::erase removes every occurrence of the profile's own name.
  std::erase(model.use_profiles, model.name);
  constexpr std::array<std::string_view, 6> password_keys = {"key",      "key-file",      "key-command",
                                                              "password", "password-file", "password-command"};
  // Presence is enough: an empty string or a value of any type counts as a password.
  model.has_password = std::any_of(password_keys.begin(), password_keys.end(), [&](std::string_view key) {
    return lookup(root, {"repository", key}) != nullptr;
  });
  model.repository_runs_before = is_non_empty_array_at(root, {"repository", "hooks", "run-before"});
  model.global_runs_before = is_non_empty_array_at(root, {"global", "hooks", "run-before"});
  // An empty or all-false `[snapshot-filter]` counts as no filter.
  model.has_snapshot_filter = sets_anything(table_at(root, {"snapshot-filter"}));
  return model;
}

PasswordPlace password_place(const ProfileTable& table, const std::filesystem::path& folder) {
  const toml::table& root = table.document().root;
  PasswordPlace place;
  // Only a string password counts as written in the profile.
  place.in_profile = string_at(root, {"repository", "password"}).has_value();
  // An empty password-file is ignored. A relative name is joined to `folder`, and an absolute one
  // replaces it.
  if (auto file = string_at(root, {"repository", "password-file"}); file && !file->empty()) place.file = folder / *file;
  return place;
}

bool table_backs_up(const ProfileTable& table) {
  const toml::node* snapshots = lookup(table.document().root, {"backup", "snapshots"});
  if (snapshots == nullptr || !snapshots->is_array()) return false;
  // Only table elements count, the same as the entries read_profile_model reads.
  return std::ranges::any_of(*snapshots->as_array(), [](const toml::node& entry) { return entry.is_table(); });
}

bool sources_are_paths(const std::vector<std::string>& sources) {
  // False only for a single "-" or a single "opendal:" source. An empty list counts as paths.
  return !(sources.size() == 1 && (sources.front() == "-" || sources.front().starts_with("opendal:")));
}

std::vector<const ProfileEnv*> profile_environments(std::span<const ProfileModel* const> profiles) {
  std::vector<const ProfileEnv*> environments;
  environments.reserve(profiles.size());
  // The pointers address the models' own env members, so they stay valid only while those models
  // are neither destroyed nor moved.
  for (const ProfileModel* profile : profiles) environments.push_back(&profile->env);
  return environments;
}

}  // namespace quarrytide
