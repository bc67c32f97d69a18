// The folder repository: location, credentials, snapshot and tree files, id arguments, filters
// and groups.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <tuple>

#include <fmt/format.h>

#include "standin.hpp"

namespace standin {
namespace {

// Keeps the text up to the first line feed and drops one trailing carriage return: `pw\r\nrest`
// gives `pw`; text without a line feed is kept whole, and empty text stays empty.
std::string first_line(std::string text) {
  auto end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::string remote_name(const std::string& location, const Json& options) {
  std::string name = location;
  for (const char* key : {"endpoint", "bucket", "root"}) {
    if (options.contains(key) && options[key].is_string()) name += "/" + options[key].get<std::string>();
  }
  for (auto& c : name) {
    bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return name;
}

// Keys from `repository.options` win; `options-cold` only fills keys they lack, and a missing or
// non-object `options` starts as an empty object.
Json repository_options() {
  Json options = profile_json("repository.options");
  if (!options.is_object()) options = Json::object();
  Json cold = profile_json("repository.options-cold");
  if (cold.is_object()) {
    for (const auto& [key, value] : cold.items()) {
      if (!options.contains(key)) options[key] = value;
    }
  }
  return options;
}

std::string password_from_command(const std::string& command) {
  auto result = run_command(command, nullptr, true);
  // A command that cannot start fails with its start error as the report's cause.
  if (!result.start_error.empty()) {
    fail(core_report("credentials handling", fmt::format("password-command `{}` failed", command), result.start_error));
  }
  // A non-zero status first logs an error line and then fails with the report, so the log line
  // comes before the report on standard error.
  if (result.status != 0) {
    log(Level::error, fmt::format("password-command exited with status code {}", result.status));
    fail(core_report("credentials handling",
                     fmt::format("Password command `{}` did not exit successfully: `exited with status code {}`",
                                 command, result.status)));
  }
  return first_line(result.output);
}

// A relative file name is resolved against the current folder; on failure errno from the read
// supplies the cause, and only the file's first line is used as the password.
std::string password_from_file(const std::string& file) {
  auto content = read_file(fs::absolute(file));
  if (!content) {
    fail(core_report("credentials handling", fmt::format("Opening password file `{}` failed", file),
                     fmt::format("{} (os error {})", std::strerror(errno), errno)));
  }
  return first_line(*content);
}

struct CredentialSource {
  std::optional<std::string> password, password_file, password_command, key;

  // Key by key, this source's values beat the other's.
  [[nodiscard]] CredentialSource over(const CredentialSource& other) const {
    // A field present in this source, even as an empty string, hides the other source's value.
    return {password ? password : other.password, password_file ? password_file : other.password_file,
            password_command ? password_command : other.password_command, key ? key : other.key};
  }
};

// Picks one password source in the order password, password file, password command, and only the
// chosen one is read or run, so a command never runs when a password is set; a key alone yields
// credentials with `key_only` and no password, and no value at all yields nullopt.
std::optional<Credentials> credentials_from(const CredentialSource& source) {
  Credentials credentials;
  if (source.password) {
    credentials.password = first_line(*source.password);
  } else if (source.password_file) {
    credentials.password = password_from_file(*source.password_file);
  } else if (source.password_command) {
    credentials.password = password_from_command(*source.password_command);
  } else if (source.key) {
    credentials.key_only = true;
  } else {
    return std::nullopt;
  }
  return credentials;
}

std::optional<std::string> environment(const char* name) { return startup_environment(name); }

// Returns the value only when `table` is an object and the key holds a string; anything else is
// nullopt.
std::optional<std::string> json_string(const Json& table, const char* key) {
  if (table.is_object() && table.contains(key) && table[key].is_string()) return table[key].get<std::string>();
  return std::nullopt;
}

// Never returns: fails with a report of the repository kind that names the file, with the reason
// as its cause.
[[noreturn]] void unreadable(const fs::path& path, std::string_view reason) {
  fail(core_report("the repository", fmt::format("Failed to read repository file `{}`.", path.string()), reason));
}

// Formats a system error number as its message plus the number, the form reports use as a cause,
// such as `No such file or directory (os error 2)` for ENOENT.
std::string os_error(int number) { return fmt::format("{} (os error {})", std::strerror(number), number); }

// Writes to a hidden temporary file in the same folder, named with the process id, then renames it
// over the target, so a reader sees either the old file or the whole new one.
void write_atomically(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  fs::path temporary = path.parent_path() / fmt::format(".tmp-{}-{}", getpid(), path.filename().string());
  {
    // The stream lives in its own block so it is closed, and its buffer written out, before the
    // rename.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) fail(core_report("input/output operations", fmt::format("Failed to write `{}`.", path.string())));
  }
  fs::rename(temporary, path);
}

}  // namespace

// Returns a copy of the record with `id` set from the file-name id, for output that shows ids;
// `record` itself is left as it is.
Json Snapshot::with_id() const {
  Json copy = record;
  copy["id"] = id;
  return copy;
}

// Missing fields read as empty strings.
std::string Snapshot::hostname() const { return record.value("hostname", std::string()); }
std::string Snapshot::label() const { return record.value("label", std::string()); }
std::string Snapshot::tree() const { return record.value("tree", std::string()); }

// Only string entries are kept and the list is sorted, so path filters and group keys compare
// equal whatever the stored order.
std::vector<std::string> Snapshot::paths() const {
  std::vector<std::string> list;
  if (record.contains("paths") && record["paths"].is_array()) {
    for (const auto& path : record["paths"]) {
      if (path.is_string()) list.push_back(path.get<std::string>());
    }
  }
  std::sort(list.begin(), list.end());
  return list;
}

// Unlike paths, tags keep their stored order.
std::vector<std::string> Snapshot::tags() const {
  std::vector<std::string> list;
  if (record.contains("tags") && record["tags"].is_array()) {
    for (const auto& tag : record["tags"]) {
      if (tag.is_string()) list.push_back(tag.get<std::string>());
    }
  }
  return list;
}

// A snapshot carrying a string `original` reports that id instead of its own, so a copy and its
// source share one identity.
std::string Snapshot::identity() const {
  if (record.contains("original") && record["original"].is_string()) return record["original"].get<std::string>();
  return id;
}

// Only a regular `config` file counts; errors during the check read as false.
bool Repository::exists() const {
  std::error_code ignored;
  return fs::is_regular_file(folder / "config", ignored);
}

std::string Repository::read_text(const fs::path& relative) const {
  fs::path path = folder / relative;
  // errno is cleared first so that a failure which sets no errno is reported as ENOENT.
  errno = 0;
  auto content = read_file(path);
  if (!content) unreadable(path, os_error(errno == 0 ? ENOENT : errno));
  return *content;
}

Json Repository::read_json(const fs::path& relative) const {
  std::string text = read_text(relative);
  // Parses without exceptions; text that is not a JSON object fails with `invalid JSON`.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) unreadable(folder / relative, "invalid JSON");
  return value;
}

Json Repository::config() const { return read_json("config"); }

// Lists the names in the kind's folder that are hex ids of regular files, sorted; a missing folder
// gives an empty list because the error-code overload reports the failure instead of throwing.
std::vector<std::string> Repository::ids_in(const std::string& kind) const {
  std::vector<std::string> ids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder / kind, error)) {
    std::string name = entry.path().filename().string();
    if (is_hex_id(name) && entry.is_regular_file()) ids.push_back(name);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> Repository::snapshot_ids() const { return ids_in("snapshots"); }

// Reads one snapshot file and requires a parseable `time`, failing with `invalid time` otherwise.
Snapshot Repository::snapshot(const std::string& id) const {
  Snapshot snapshot;
  snapshot.id = id;
  snapshot.record = read_json(fs::path("snapshots") / id);
  auto time = parse_time(snapshot.record.value("time", std::string()));
  if (!time) unreadable(folder / "snapshots" / id, "invalid time");
  snapshot.time = *time;
  return snapshot;
}

std::vector<Snapshot> Repository::snapshots() const {
  std::vector<Snapshot> list;
  for (const auto& id : snapshot_ids()) list.push_back(snapshot(id));
  // Oldest first; snapshots with equal times are ordered by id, so the order does not depend on
  // directory order.
  std::sort(list.begin(), list.end(), [](const Snapshot& a, const Snapshot& b) {
    if (time_before(a.time, b.time) || time_before(b.time, a.time)) return time_before(a.time, b.time);
    return a.id < b.id;
  });
  return list;
}

// Like `tree` but returns nullopt instead of failing, filling `reason` when it is given: a missing
// file reads as ENOENT, and a file that is not JSON or lacks a `nodes` array is reported as
// unparsable.
std::optional<Json> Repository::try_tree(const std::string& id, std::string* reason) const {
  fs::path path = folder / "trees" / id;
  errno = 0;
  auto content = read_file(path);
  if (!content) {
    if (reason != nullptr) {
      int number = errno == 0 ? ENOENT : errno;
      *reason = fmt::format("cannot read \"{}\": {}", path.string(), os_error(number));
    }
    return std::nullopt;
  }
  Json tree = Json::parse(*content, nullptr, false);
  if (tree.is_discarded() || !tree.contains("nodes") || !tree["nodes"].is_array()) {
    if (reason != nullptr) *reason = fmt::format("cannot parse \"{}\"", path.string());
    return std::nullopt;
  }
  return tree;
}

// Fails with the reason from `try_tree` as the report's cause.
Json Repository::tree(const std::string& id) const {
  std::string reason;
  auto tree = try_tree(id, &reason);
  if (!tree) unreadable(folder / "trees" / id, reason);
  return *tree;
}

// Stores bytes under their SHA-256 hex digest and skips the write when that file exists, so
// storing the same bytes twice writes once and returns the same id.
std::string Repository::write_object(const std::string& kind, std::string_view bytes) const {
  std::string id = sha256_hex(bytes);
  fs::path path = folder / kind / id;
  std::error_code ignored;
  if (!fs::exists(path, ignored)) write_atomically(path, bytes);
  return id;
}

void Repository::write_named(const fs::path& relative, std::string_view bytes) const {
  write_atomically(folder / relative, bytes);
}

// The snapshot id is the digest of the compact record, so two identical records share one file.
std::string Repository::write_snapshot(const Json& record) const { return write_object("snapshots", compact(record)); }

// Without a password or a key it fails as a prompt with no terminal would. The four folders come
// first and `config` last, so `exists()` turns true only once the rest is in place. The key file
// keeps only the password's digest; the chunker polynomial is the given one, or 14 random hex
// digits when it is empty.
void Repository::create(const Credentials& credentials, const std::string& chunker_polynomial) const {
  if (!credentials.password && !credentials.key_only) fail_line("IO error: not a terminal");
  for (const char* kind : {"snapshots", "trees", "data", "keys"}) {
    std::error_code error;
    fs::create_directories(folder / kind, error);
    if (error) {
      fail(core_report("the backend", fmt::format("Failed to create the directory `{}`.", (folder / kind).string()),
                       error.message()));
    }
  }
  if (credentials.password) {
    Json key;
    key["password_sha256"] = sha256_hex(*credentials.password);
    write_atomically(folder / "keys" / "standin", compact(key));
  }
  Json config;
  config["version"] = 2;
  config["id"] = random_hex(64);
  config["chunker_polynomial"] = chunker_polynomial.empty() ? random_hex(14) : chunker_polynomial;
  write_atomically(folder / "config", compact(config));
}

// A key-only login is not checked, and a repository without a key file accepts any password;
// otherwise the password's digest must equal the stored one.
void Repository::check_credentials(const Credentials& credentials) const {
  if (!credentials.password && !credentials.key_only) fail_line("IO error: not a terminal");
  if (credentials.key_only) return;
  std::error_code ignored;
  if (!fs::exists(folder / "keys" / "standin", ignored)) return;
  Json key = read_json(fs::path("keys") / "standin");
  if (key.value("password_sha256", std::string()) != sha256_hex(*credentials.password)) {
    fail(core_report("credentials handling",
                     "The password that has been entered, seems to be incorrect. No suitable key found for the "
                     "given password. Please check your password and try again."));
  }
}

// Opens or creates `standin.lock` and blocks until it holds an exclusive lock; the caller owns the
// returned descriptor, -1 when the open failed, and the lock lasts until it is closed.
int Repository::lock() const {
  int fd = ::open((folder / "standin.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) flock(fd, LOCK_EX);
  return fd;
}

// `local:` is stripped; `opendal:fs` with a string `root` option uses that root; other remote
// schemes, and `opendal:fs` without a root, become a folder named by `remote_name` under
// RUSTIC_STANDIN_REMOTE_ROOT and fail as unreachable when it is unset; anything else is a plain
// path. The result is made absolute and normalized.
Repository locate_repository(const std::string& location, const Json& options) {
  Repository repository;
  repository.location = location;
  std::string path = location;
  if (location.starts_with("local:")) {
    path = location.substr(6);
  } else if (location == "opendal:fs" && json_string(options, "root")) {
    path = *json_string(options, "root");
  } else if (location.starts_with("rest:") || location.starts_with("rclone:") || location.starts_with("opendal:")) {
    auto root = global_control("RUSTIC_STANDIN_REMOTE_ROOT");
    if (!root) fail(core_report("the backend", fmt::format("Backend `{}` cannot be reached.", location)));
    path = (fs::path(*root) / remote_name(location, options)).string();
  }
  repository.folder = fs::absolute(path).lexically_normal();
  return repository;
}

// The command line beats RUSTIC_REPOSITORY, which beats the profile; an empty location counts as
// none.
Repository main_repository() {
  std::optional<std::string> location = arguments.value("repository");
  if (!location) location = environment("RUSTIC_REPOSITORY");
  if (!location) location = profile_string("repository.repository");
  if (!location || location->empty()) fail(no_repository_report());
  return locate_repository(*location, repository_options());
}

std::string no_repository_report() {
  return core_report("the backend", "No repository given. Please make sure, that you have set the repository.");
}

// A location without a known scheme is printed with `local:` in front, so `/r/repo` reads
// `local:/r/repo`.
std::string no_config_report(const std::string& location) {
  bool has_scheme = false;
  for (const char* scheme : {"local:", "rest:", "rclone:", "opendal:"}) has_scheme = has_scheme || location.starts_with(scheme);
  return core_report("the configuration",
                     fmt::format("No repository config file found for `{}{}`. Please check the repository.",
                                 has_scheme ? "" : "local:", location));
}

namespace {

// The credential keys of one source, read by their names (`password-file`, …).
template <typename Get>
CredentialSource credential_source(Get get) {
  // `key`, `key-file` and `key-command` share one slot; the first one present wins.
  std::optional<std::string> key = get("key");
  if (!key) key = get("key-file");
  if (!key) key = get("key-command");
  return {get("password"), get("password-file"), get("password-command"), key};
}

CredentialSource profile_source(const Json& table) {
  return credential_source([&](const char* name) { return json_string(table, name); });
}

}  // namespace

// Returns empty credentials when the table names no source.
Credentials profile_credentials(const Json& table) {
  return credentials_from(profile_source(table)).value_or(Credentials{});
}

// The command line, the environment and the profile merge key by key; only then does the
// password win over the password file, and that over the password command.
Credentials main_credentials() {
  // Command-line values are looked up under the key names as written.
  auto command_line = credential_source([](const char* name) { return arguments.value(name); });
  auto variables = credential_source([](const char* name) {
    std::string variable = "RUSTIC_";
    // Upper-cases the name and turns hyphens into underscores: `password-file` becomes
    // `RUSTIC_PASSWORD_FILE`.
    for (const char* c = name; *c != '\0'; ++c) variable += *c == '-' ? '_' : static_cast<char>(std::toupper(*c));
    return environment(variable.c_str());
  });
  // Example: `--password-command` on the command line and `password` in the profile both survive
  // the merge, and the profile's password is then used without the command being run.
  auto merged = command_line.over(variables).over(profile_source(profile_json("repository")));
  return credentials_from(merged).value_or(Credentials{});
}

// The location and the config file are checked before any credentials, so a missing repository is
// reported before a password command runs.
Repository open_repository() {
  Repository repository = main_repository();
  if (!repository.exists()) fail(no_config_report(repository.location));
  repository.check_credentials(main_credentials());
  return repository;
}

// `latest` and `latest~N` count back from the end of `latest_pool`, which must be oldest first:
// with three snapshots, `latest~2` is the first one. Anything else is a case-insensitive hex
// prefix of up to 64 characters matched against `all`.
Snapshot resolve_snapshot(const std::vector<Snapshot>& all, const std::string& argument,
                          const std::vector<Snapshot>& latest_pool) {
  auto no_match = [&] {
    fail(core_report("invalid user input", fmt::format("No suitable id found for `{}`.", argument)));
  };
  // A whole id is not searched for: its snapshot file is read, and is not there.
  auto no_file = [&](const std::string& id) {
    fs::path path = fs::path("snapshots") / id;
    fail(core_report("the backend", "Failed to read the contents of the file. Please check the file and try again.",
                     os_error(ENOENT), {{"path", path.string()}}));
  };
  if (argument == "latest" || argument.starts_with("latest~")) {
    size_t back = 0;
    if (argument != "latest") {
      std::string count = argument.substr(7);
      // A missing or non-digit count, as in `latest~` or `latest~x`, finds nothing.
      if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) no_match();
      back = std::stoul(count);
    }
    // A count reaching past the oldest snapshot finds nothing, and so does `latest` on an empty
    // pool.
    if (back >= latest_pool.size()) no_match();
    return latest_pool[latest_pool.size() - 1 - back];
  }
  std::string prefix = argument;
  for (auto& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (prefix.empty() || prefix.size() > 64 || prefix.find_first_not_of("0123456789abcdef") != std::string::npos) {
    no_match();
  }
  const Snapshot* found = nullptr;
  for (const auto& snapshot : all) {
    if (!snapshot.id.starts_with(prefix)) continue;
    // A second match fails at once; the message shows the argument as given, not lower-cased.
    if (found != nullptr) fail(core_report("the backend", fmt::format("Id not unique: `{}`.", argument)));
    found = &snapshot;
  }
  // Only a 64-character prefix that matches nothing is reported as a missing snapshot file;
  // shorter prefixes find no id.
  if (found == nullptr && prefix.size() == 64) no_file(prefix);
  if (found == nullptr) no_match();
  return *found;
}

namespace {

// Keeps the `filter-last` newest of snapshots sorted by time.
void keep_newest(std::vector<Snapshot>& snapshots) {
  // A negative count acts as 0 and removes every snapshot; a count at least the size keeps all.
  // Five snapshots with `filter-last` 2 lose the first three, the oldest.
  auto last = filter_last();
  if (last && static_cast<size_t>(std::max<int64_t>(*last, 0)) < snapshots.size()) {
    snapshots.erase(snapshots.begin(), snapshots.end() - std::max<int64_t>(*last, 0));
  }
}

}  // namespace

// Filter kinds combine with AND; within a kind any listed value or list may match; within one
// comma-separated list every item must be present. `filter-paths` accepts extra paths,
// `filter-paths-exact` needs the same set: paths `/a,/b,/c` pass `/a,/b` but not the exact
// `/a,/b`. Input order is kept, and with `LastOf::all` the newest are kept over the whole
// selection.
std::vector<Snapshot> filter_snapshots(const std::vector<Snapshot>& all, LastOf last) {
  auto hosts = filter_values("filter-host");
  auto labels = filter_values("filter-label");
  auto path_lists = filter_values("filter-paths");
  auto exact_lists = filter_values("filter-paths-exact");
  auto tag_lists = filter_values("filter-tags");
  auto contains = [](const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  std::vector<Snapshot> selected;
  for (const auto& snapshot : all) {
    if (!hosts.empty() && !contains(hosts, snapshot.hostname())) continue;
    if (!labels.empty() && !contains(labels, snapshot.label())) continue;
    auto paths = snapshot.paths();
    auto tags = snapshot.tags();
    auto carries_all = [&](const std::string& list, const std::vector<std::string>& have) {
      for (const auto& item : split(list, ',')) {
        if (!contains(have, item)) return false;
      }
      return true;
    };
    if (!path_lists.empty() &&
        std::none_of(path_lists.begin(), path_lists.end(), [&](const auto& list) { return carries_all(list, paths); })) {
      continue;
    }
    if (!exact_lists.empty() && std::none_of(exact_lists.begin(), exact_lists.end(), [&](const auto& list) {
          auto wanted = split(list, ',');
          std::sort(wanted.begin(), wanted.end());
          // Duplicates are dropped on both sides so `/a,/a` equals a recorded `/a`; `paths()` is
          // already sorted, so only the wanted list needs sorting.
          wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
          auto have = paths;
          have.erase(std::unique(have.begin(), have.end()), have.end());
          return wanted == have;
        })) {
      continue;
    }
    if (!tag_lists.empty() &&
        std::none_of(tag_lists.begin(), tag_lists.end(), [&](const auto& list) { return carries_all(list, tags); })) {
      continue;
    }
    selected.push_back(snapshot);
  }
  if (last == LastOf::all) keep_newest(selected);
  return selected;
}

// An empty text means no grouping and gives an empty list, not nullopt; each word is trimmed of
// spaces, so `host, paths` gives two words, and any unknown word makes the whole text invalid.
std::optional<std::vector<std::string>> parse_group_by(std::string_view text) {
  std::vector<std::string> words;
  if (text.empty()) return words;
  for (auto word : split(text, ',')) {
    while (!word.empty() && word.front() == ' ') word.erase(0, 1);
    while (!word.empty() && word.back() == ' ') word.pop_back();
    if (word != "host" && word != "label" && word != "paths" && word != "tags") return std::nullopt;
    words.push_back(word);
  }
  return words;
}

// An invalid criterion groups like an empty one: every snapshot lands in one group with an empty
// key object. Unused criteria fill their part of the key with empty values, and the map orders
// groups by hostname, label, paths and tags.
std::vector<Group> group_snapshots(const std::vector<Snapshot>& snapshots, const std::string& criterion) {
  auto words = parse_group_by(criterion).value_or(std::vector<std::string>{});
  auto uses = [&](const char* word) { return std::find(words.begin(), words.end(), word) != words.end(); };
  using Key = std::tuple<std::string, std::string, std::vector<std::string>, std::vector<std::string>>;
  std::map<Key, Group> groups;
  for (const auto& snapshot : snapshots) {
    Key key{uses("host") ? snapshot.hostname() : "", uses("label") ? snapshot.label() : "",
            uses("paths") ? snapshot.paths() : std::vector<std::string>{},
            uses("tags") ? snapshot.tags() : std::vector<std::string>{}};
    auto& group = groups[key];
    // A group whose key is still null is new; its JSON key gets only the chosen fields.
    if (group.key.is_null()) {
      group.key = Json::object();
      if (uses("host")) group.key["hostname"] = std::get<0>(key);
      if (uses("label")) group.key["label"] = std::get<1>(key);
      if (uses("paths")) group.key["paths"] = std::get<2>(key);
      if (uses("tags")) group.key["tags"] = std::get<3>(key);
    }
    group.snapshots.push_back(snapshot);
  }
  std::vector<Group> result;
  for (auto& [key, group] : groups) {
    // Each group is sorted oldest first before `keep_newest`, which drops from the front.
    std::stable_sort(group.snapshots.begin(), group.snapshots.end(), [](const Snapshot& a, const Snapshot& b) {
      if (time_before(a.time, b.time) || time_before(b.time, a.time)) return time_before(a.time, b.time);
      return a.id < b.id;
    });
    keep_newest(group.snapshots);
    result.push_back(std::move(group));
  }
  return result;
}

// Empty and `.` parts are dropped, so `/a//./b` gives `a` and `b`; `..` is kept as a name.
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> parts;
  for (auto& part : split(path, '/')) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

// Starts from an unnamed folder node for the snapshot's tree and reads one tree per component; an
// empty path returns that root. When several children share a name the last wins, and a component
// below a non-folder node fails as not found.
Json find_node(const Repository& repository, const Snapshot& snapshot, const std::string& path) {
  Json node = {{"name", ""}, {"type", "dir"}, {"subtree", snapshot.tree()}};
  for (const auto& part : path_components(path)) {
    Json next;
    if (node.value("type", "") == "dir") {
      Json tree = repository.tree(node.value("subtree", ""));
      for (const auto& child : tree["nodes"]) {
        if (node_name(child) == part) next = child;
      }
    }
    if (next.is_null()) fail(core_report("internal operations", fmt::format("Node `{}` not found in tree.", part)));
    node = next;
  }
  return node;
}

namespace {

// Children are sorted by name, and when recursive each folder's contents follow it directly; entry
// paths are relative to the starting node.
void walk_into(const Repository& repository, const Json& node, const std::string& prefix, bool recursive,
               std::vector<Entry>& entries) {
  Json tree = repository.tree(node.value("subtree", ""));
  std::vector<Json> children(tree["nodes"].begin(), tree["nodes"].end());
  std::sort(children.begin(), children.end(),
            [](const Json& a, const Json& b) { return node_name(a) < node_name(b); });
  for (const auto& child : children) {
    std::string path = prefix.empty() ? node_name(child) : prefix + "/" + node_name(child);
    entries.push_back({path, child});
    if (recursive && child.value("type", "") == "dir") walk_into(repository, child, path, recursive, entries);
  }
}

}  // namespace

// A non-folder node lists as itself under its own name; for a folder the folder itself is no
// entry, only its contents.
std::vector<Entry> walk(const Repository& repository, const Json& node, bool recursive) {
  std::vector<Entry> entries;
  if (node.value("type", "") != "dir") {
    entries.push_back({node_name(node), node});
    return entries;
  }
  walk_into(repository, node, "", recursive, entries);
  return entries;
}

}  // namespace standin
