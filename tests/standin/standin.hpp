// The rustic stand-in: shared declarations of the test tree's fake rustic executable. One process
// runs one invocation on one thread; the global state below (controls, output, options) is set up
// once by main and read everywhere else. A failure that ends the invocation writes its report and
// throws `Exit`, which main turns into the exit code after the closing hooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Ends the invocation with `code`; whatever report belongs to it has been written already.
struct Exit {
  int code;
};

// Ends the invocation (or, where caught, one backup entry or copy target) with a report not yet
// written; its first line starts with `error: `.
struct Failure {
  std::string report;
};

// ---- texts, times, digests (util.cpp) ----

struct Time {
  int64_t seconds = 0;  // since the epoch, UTC
  int32_t nanos = 0;
  int32_t offset = 0;  // seconds east of UTC the time was written in
};

struct Civil {
  int year, month, day, hour, minute, second, weekday, yearday;
};

[[nodiscard]] std::optional<Time> parse_time(std::string_view text);
[[nodiscard]] std::string format_time(const Time& time, int fraction_digits = -1);
[[nodiscard]] Time now_local();
[[nodiscard]] Time local_time_of(int64_t seconds, int32_t nanos);
[[nodiscard]] Civil civil_of(const Time& time);
[[nodiscard]] bool time_before(const Time& a, const Time& b);
// Human durations: `1s`, `500ms`, `1m30s`, `7d`, `1y 2M 3d`, `6 months`. Seconds as a double.
[[nodiscard]] std::optional<double> parse_duration(std::string_view text);
[[nodiscard]] std::string hex_of(std::string_view bytes);
[[nodiscard]] std::string sha256_hex(std::string_view bytes);
[[nodiscard]] std::string random_hex(size_t digits);
[[nodiscard]] std::string size_text(uint64_t bytes);
[[nodiscard]] std::string debug_quoted(std::string_view text);
// The text with each byte that starts no valid UTF-8 sequence replaced by U+FFFD, as Rust displays a path.
[[nodiscard]] std::string valid_utf8(std::string_view text);
// A node's name as the file system has it: its "name", or the bytes of "name-bytes" (hex) that a
// name which is not UTF-8 keeps beside its readable form.
[[nodiscard]] std::string node_name(const Json& node);
[[nodiscard]] std::string pretty(const Json& value);
[[nodiscard]] std::string compact(const Json& value);
[[nodiscard]] std::vector<std::string> split(std::string_view text, char separator);
[[nodiscard]] std::string join(const std::vector<std::string>& parts, std::string_view separator);
[[nodiscard]] std::optional<std::string> read_file(const fs::path& path);
[[nodiscard]] bool is_hex_id(std::string_view text);
[[nodiscard]] std::optional<bool> parse_bool(std::string_view text);
void sleep_seconds(double seconds);
[[nodiscard]] double monotonic_seconds();
[[nodiscard]] std::string user_name(uint32_t uid);
[[nodiscard]] std::string group_name(uint32_t gid);

// ---- output (output.cpp) ----

enum class Level { error = 1, warn, info, debug, trace };

// Writes stdout through the scenario shaping (replacement, slow pieces, CRLF) and stderr with
// CRLF; log lines are dropped below the chosen level.
void out(std::string_view text);
void out_binary(std::string_view bytes);
void err(std::string_view text);
void log(Level level, std::string_view text);
void set_log_level(Level level);
void begin_command_stdout();
void end_command_stdout();
void flush_all();
void configure_output();
// A report of rustic's layout for repository-level failures (kind, message, cause).
[[nodiscard]] std::string core_report(std::string_view kind, std::string_view message,
                                      std::string_view cause = {},
                                      const std::vector<std::pair<std::string, std::string>>& context = {});
// Throws `Failure` with the report (`fail_line`: a one-line `error: <text>` report).
[[noreturn]] void fail(std::string_view report);
[[noreturn]] void fail_line(std::string_view text);

// ---- scenario controls (controls.cpp) ----

// Resolves one control for the current subcommand and first profile (`_<SUB>` and `_FOR` forms).
[[nodiscard]] std::optional<std::string> control(std::string_view name);
[[nodiscard]] std::optional<std::string> global_control(std::string_view name);
// The control's text value (`@file` read), or nullopt.
[[nodiscard]] std::optional<std::string> control_text(std::string_view name, bool per_subcommand);
[[nodiscard]] std::optional<double> control_duration(std::string_view name);
[[noreturn]] void bad_control(std::string_view name, std::string_view reason);
void load_controls();
void set_control_scope(std::string subcommand_key, std::string first_profile);
[[nodiscard]] fs::path state_folder();
void write_call_log(const std::vector<std::string>& config_files);

// ---- arguments (arguments.cpp) ----

struct Arguments {
  std::vector<std::string> argv;
  std::optional<std::string> subcommand;
  std::string cat_object;
  bool version = false;
  bool help = false;
  std::optional<std::string> usage_error;
  std::vector<std::string> profiles;  // -P values as given
  // Long option name (without dashes) -> values in order; flags hold one empty value.
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> positionals;

  [[nodiscard]] bool has(const std::string& name) const { return options.contains(name); }
  [[nodiscard]] std::optional<std::string> value(const std::string& name) const;
  [[nodiscard]] std::vector<std::string> values(const std::string& name) const;
};

[[nodiscard]] Arguments parse_arguments(int argc, char** argv);
[[nodiscard]] std::string usage_text();

// ---- profiles (profiles.cpp) ----

struct Profile;  // the merged TOML table, hidden from the rest
[[nodiscard]] std::vector<fs::path> profile_candidates(const std::string& name);
[[nodiscard]] std::optional<fs::path> find_profile(const std::string& name);
// Reads and merges the named profiles (with `use-profiles`); reports and exits on a bad file.
void load_profiles(const std::vector<std::string>& names);
[[nodiscard]] std::string show_config_text();
// Typed access to the merged profile, by dotted path (`global.dry-run`).
[[nodiscard]] std::optional<std::string> profile_string(std::string_view path);
[[nodiscard]] std::optional<bool> profile_bool(std::string_view path);
[[nodiscard]] std::optional<int64_t> profile_int(std::string_view path);
[[nodiscard]] std::optional<std::vector<std::string>> profile_strings(std::string_view path);
[[nodiscard]] Json profile_json(std::string_view path);  // the value as JSON (null when absent)
void apply_profile_env();
// Reads a target profile on its own, keeping the main one.
[[nodiscard]] Json read_profile_as_json(const std::string& name);

// ---- hooks and commands (hooks.cpp) ----

[[nodiscard]] std::optional<std::vector<std::string>> split_words(std::string_view command);
struct CommandResult {
  int status = -1;          // exit status; -1 when it could not start
  std::string start_error;  // why it could not start
  std::string output;       // stdout when captured
};
[[nodiscard]] CommandResult run_command(const std::string& command, const char* hook_type,
                                        bool capture);
// Runs a hook table's `run-before` list; on failure logs the command's end as rustic does,
// with the hooks' context (`global`, `repository`, `backup`, `backup <sources>`), and returns
// the error report.
[[nodiscard]] std::optional<std::string> run_before_hooks(const Json& hooks, std::string_view context);
void run_closing_hooks(const Json& hooks, bool failed);

// ---- the invocation's settings (settings.cpp) ----

struct Settings {
  bool dry_run = false;
  bool dry_run_warmup = false;  // a restore only reads its data, as a warm-up, and writes nothing
  bool json_progress = false;
  double progress_interval = 10.0;
  std::string group_by = "host,label,paths";
  std::string log_level = "info";
  std::string hostname;
  fs::path working_folder;
};
extern Arguments arguments;
// The environment as the invocation started: options read from variables never see what
// `[global.env]` sets later.
void capture_startup_environment();
[[nodiscard]] std::optional<std::string> startup_environment(const std::string& name);
extern Settings settings;
void resolve_settings();
// Snapshot filter values of one option: the command line's replace the profile's
// `[snapshot-filter]` values (forget's own filter keys filter nothing, as with rustic).
[[nodiscard]] std::vector<std::string> filter_values(const std::string& option);
// `--filter-last`, else the profile's: how many of the newest snapshots stay.
[[nodiscard]] std::optional<int64_t> filter_last();

// ---- repository (repository.cpp) ----

struct Snapshot {
  std::string id;
  Json record;  // the file's object, without id
  Time time;

  [[nodiscard]] Json with_id() const;
  [[nodiscard]] std::string hostname() const;
  [[nodiscard]] std::string label() const;
  [[nodiscard]] std::vector<std::string> paths() const;
  [[nodiscard]] std::vector<std::string> tags() const;
  [[nodiscard]] std::string tree() const;
  [[nodiscard]] std::string identity() const;
};

struct Credentials {
  std::optional<std::string> password;
  bool key_only = false;
};

class Repository {
 public:
  std::string location;  // as written
  fs::path folder;

  [[nodiscard]] bool exists() const;
  [[nodiscard]] std::string read_text(const fs::path& relative) const;  // reports on failure
  [[nodiscard]] Json read_json(const fs::path& relative) const;
  [[nodiscard]] Json config() const;
  [[nodiscard]] std::vector<std::string> snapshot_ids() const;
  [[nodiscard]] std::vector<Snapshot> snapshots() const;  // sorted by time, then id
  [[nodiscard]] Snapshot snapshot(const std::string& id) const;
  [[nodiscard]] Json tree(const std::string& id) const;
  [[nodiscard]] std::optional<Json> try_tree(const std::string& id, std::string* reason = nullptr) const;
  [[nodiscard]] std::string write_object(const std::string& kind, std::string_view bytes) const;
  [[nodiscard]] std::string write_snapshot(const Json& record) const;
  // Writes a file under the given name (copies keep the source's names).
  void write_named(const fs::path& relative, std::string_view bytes) const;
  void create(const Credentials& credentials, const std::string& chunker_polynomial) const;
  void check_credentials(const Credentials& credentials) const;
  [[nodiscard]] int lock() const;  // an exclusive flock held until the descriptor is closed
  [[nodiscard]] std::vector<std::string> ids_in(const std::string& kind) const;
};

[[nodiscard]] Repository locate_repository(const std::string& location, const Json& options);
// The invocation's repository: --repository, RUSTIC_REPOSITORY, else the profile.
[[nodiscard]] Repository main_repository();
// The reports of a missing location and of a folder without a repository (`local:` added to a
// location without a scheme, as rustic names it).
[[nodiscard]] std::string no_repository_report();
[[nodiscard]] std::string no_config_report(const std::string& location);
[[nodiscard]] Credentials main_credentials();
[[nodiscard]] Credentials profile_credentials(const Json& repository_table);
// Opens the existing repository with checked credentials.
[[nodiscard]] Repository open_repository();
// The `<id>` argument's snapshot among `all` (`latest`, `latest~N`, prefixes).
[[nodiscard]] Snapshot resolve_snapshot(const std::vector<Snapshot>& all, const std::string& argument,
                                        const std::vector<Snapshot>& latest_pool);
// Where `filter-last` applies: to the selection as a whole (copy, `latest`), or to each group of a
// grouped listing (snapshots, forget, find), which then applies it itself.
enum class LastOf { all, each_group };
[[nodiscard]] std::vector<Snapshot> filter_snapshots(const std::vector<Snapshot>& all, LastOf last);
struct Group {
  Json key;  // only the criterion's members
  std::vector<Snapshot> snapshots;
};
[[nodiscard]] std::optional<std::vector<std::string>> parse_group_by(std::string_view text);
// Groups the snapshots; each group keeps only its `filter-last` newest.
[[nodiscard]] std::vector<Group> group_snapshots(const std::vector<Snapshot>& snapshots,
                                                 const std::string& criterion);
// A node inside a snapshot: the path's node, or the root (a dir node with `subtree`).
[[nodiscard]] Json find_node(const Repository& repository, const Snapshot& snapshot, const std::string& path);
[[nodiscard]] std::vector<std::string> path_components(std::string_view path);

// A listing entry below a node: path relative to the listed node.
struct Entry {
  std::string path;
  Json node;
};
[[nodiscard]] std::vector<Entry> walk(const Repository& repository, const Json& node, bool recursive);

// ---- progress (output.cpp) ----

class Progress {
 public:
  // Without a total (a copy never knows it) the lines leave out what depends on it.
  Progress(bool enabled, std::optional<uint64_t> total);
  void advance(uint64_t bytes);
  void finish();

 private:
  void line();
  bool enabled_;
  std::optional<uint64_t> total_;
  uint64_t done_ = 0;
  double start_;
  double last_;
};
[[nodiscard]] std::string status_line(double elapsed, std::optional<uint64_t> total, uint64_t done);

// ---- subcommands ----

int run_init();
int run_backup();
int run_snapshots();
int run_cat();
int run_forget();
int run_prune();
[[nodiscard]] std::string answered_version();
int run_check();
int run_copy();
int run_repoinfo();
int run_ls();
int run_find();
int run_diff();
int run_dump();
int run_restore();

[[nodiscard]] std::string mode_text(const Json& node);
[[nodiscard]] std::string find_line(const Json& node, const std::string& path, bool numeric);

}  // namespace standin
