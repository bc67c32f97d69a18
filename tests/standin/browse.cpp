// Looking inside snapshots: `ls`, `find`, `diff`.
#include <fnmatch.h>

#include <algorithm>

#include <fmt/format.h>

#include "standin.hpp"

namespace standin {
namespace {

// Snapshot and path picked by one `id:path` argument. `has_path` records whether a colon was
// present at all, so `id:` counts as naming a path even though `path` is empty; `run_ls` uses this
// to choose its default recursion.
struct Target {
  Snapshot snapshot;
  std::string path;
  bool has_path;
};

// Splits at the first colon only, so later colons stay in the path. `abc:/home/x` gives id `abc`,
// path `/home/x` and `has_path` true. A plain `abc` gives the whole text as id, an empty path and
// `has_path` false. The id is resolved among all snapshots, with `filter_snapshots(all,
// LastOf::all)` passed as the third argument.
Target target_of(const Repository& repository, const std::vector<Snapshot>& all, const std::string& argument) {
  auto colon = argument.find(':');
  std::string id = argument.substr(0, colon);
  std::string path = colon == std::string::npos ? "" : argument.substr(colon + 1);
  (void)repository;
  return {resolve_snapshot(all, id, filter_snapshots(all, LastOf::all)), path, colon != std::string::npos};
}

// In numeric mode the id field is printed through `dump()`, so a uid of 1000 becomes `1000`.
// Otherwise only a string name is used. A missing field, or a name that is not a string, prints
// `?`.
std::string owner_text(const Json& node, const char* name_key, const char* id_key, bool numeric) {
  if (numeric) return node.contains(id_key) ? node[id_key].dump() : "?";
  if (node.contains(name_key) && node[name_key].is_string()) return node[name_key].get<std::string>();
  return "?";
}

std::string mtime_text(const Json& node) {
  auto time = parse_time(node.value("mtime", std::string()));
  if (!time) return "?";
  // rustic writes a node's time in UTC, whatever the machine's time zone.
  Civil c = civil_of(Time{time->seconds, time->nanos, 0});
  // `c.month` must lie in 1..12 to index this table. With a four-digit year the text is always 17
  // characters wide (2+1+3+1+4+1+5), which fills the `{:>17}` column of `find_line` exactly.
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{:>2} {} {:04} {:02}:{:02}", c.day, months[c.month - 1], c.year, c.hour, c.minute);
}

// Parts appear in a fixed order (host, label, paths, tags), and only for keys that are present. A
// key holding hostname `h` and tags `["x","y"]` gives `(host [h], tags [x,y])`. An empty key would
// give `()`, but `run_find` prints no header for one.
std::string key_text(const Json& key) {
  std::vector<std::string> parts;
  auto list = [](const Json& values) {
    std::vector<std::string> texts;
    for (const auto& value : values) texts.push_back(value.get<std::string>());
    return join(texts, ",");
  };
  if (key.contains("hostname")) parts.push_back(fmt::format("host [{}]", key["hostname"].get<std::string>()));
  if (key.contains("label")) parts.push_back(fmt::format("label [{}]", key["label"].get<std::string>()));
  if (key.contains("paths")) parts.push_back(fmt::format("paths [{}]", list(key["paths"])));
  if (key.contains("tags")) parts.push_back(fmt::format("tags [{}]", list(key["tags"])));
  return "(" + join(parts, ", ") + ")";
}

// Unlike `mtime_text`, this converts to local time and keeps whole seconds. The result is used in
// the `found in … from …` lines.
std::string short_time(const Snapshot& snapshot) {
  Civil c = civil_of(local_time_of(snapshot.time.seconds, snapshot.time.nanos));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// The order of the enumerators is the row index into `stats`, `seen` and `names` in `run_diff`, so
// all three must change together.
enum class Kind { files, dirs, symlinks, others };

// A node with no `type` field counts as `others`, as does any unknown type.
Kind kind_of(const Json& node) {
  std::string type = node.value("type", "");
  if (type == "file") return Kind::files;
  if (type == "dir") return Kind::dirs;
  if (type == "symlink") return Kind::symlinks;
  return Kind::others;
}

// An absent field is compared as JSON null. A field missing on both sides therefore counts as
// equal, while one missing on only one side counts as a difference.
bool metadata_differs(const Json& a, const Json& b) {
  for (const char* key : {"mode", "mtime", "uid", "gid", "user", "group"}) {
    if (a.value(key, Json()) != b.value(key, Json())) return true;
  }
  return false;
}

// A pattern of rustic's glob syntax in fnmatch's: a backslash inside brackets is a character of its
// own, where fnmatch would read it as an escape. A bracket that never closes is rustic's error.
std::string fnmatch_pattern(const std::string& glob) {
  std::string pattern;
  for (size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    // An escape pair is copied unchanged and skipped as a unit, so an escaped `[` never opens a
    // class. A lone backslash at the very end falls through to the plain-character branch.
    if (c == '\\' && i + 1 < glob.size()) {
      pattern += glob.substr(i, 2);
      ++i;
      continue;
    }
    if (c != '[') {
      pattern += c;
      continue;
    }
    size_t at = i + 1;
    // A leading `!` or `^` negates the class, and a `]` right after it, or right after `[`, is a
    // literal member. So in `[]a]` and `[!]]` the search for the closing bracket starts past that
    // first `]`.
    if (at < glob.size() && (glob[at] == '!' || glob[at] == '^')) ++at;
    if (at < glob.size() && glob[at] == ']') ++at;
    const size_t close = glob.find(']', at);
    if (close == std::string::npos) {
      fail_line(fmt::format("error parsing glob '{}': unclosed character class; missing ']'", glob));
    }
    // Every backslash inside the class is doubled, so fnmatch reads it as a literal backslash. The
    // class `[\d]` becomes `[\\d]`, which matches either a backslash or `d`.
    for (size_t k = i; k <= close; ++k) pattern += glob[k] == '\\' ? std::string("\\\\") : std::string(1, glob[k]);
    // Setting `i` to the closing bracket lets the loop's `++i` resume just after the class.
    i = close;
  }
  return pattern;
}

}  // namespace

// Builds the ten-character `ls -l` form. A regular file and any unknown type both get `-`. If
// `mode` is missing or not a number, nine `?` follow the type letter. Bit 0 tests 0400 (owner
// read) and bit 8 tests 0001, so mode 0644 on a file gives `-rw-r--r--`. Bits above 0777 are never
// shown.
std::string mode_text(const Json& node) {
  std::string type = node.value("type", "");
  char letter = type == "dir" ? 'd' : type == "symlink" ? 'l' : type == "fifo" ? 'p' : type == "socket" ? 's'
                : type == "chardev" ? 'c' : type == "dev" ? 'b' : '-';
  std::string text(1, letter);
  if (!node.contains("mode") || !node["mode"].is_number()) return text + "?????????";
  unsigned mode = node["mode"].get<unsigned>();
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) ? letters[bit] : '-';
  return text;
}

// Fixed-width columns: mode 10, user 8, group 8, size 9 (0 when absent), time 17, then the quoted
// path. Symlinks get `-> target` appended. Other types get an empty string, which leaves a
// trailing space before the newline.
std::string find_line(const Json& node, const std::string& path, bool numeric) {
  std::string link = node.value("type", "") == "symlink" ? "-> " + node.value("linktarget", std::string()) : "";
  return fmt::format("{:>10} {:>8} {:>8} {:>9} {:>17} {} {}\n", mode_text(node), owner_text(node, "user", "uid", numeric),
                     owner_text(node, "group", "gid", numeric), node.value("size", uint64_t{0}), mtime_text(node),
                     debug_quoted(path), link);
}

// `at(0)` throws if no snapshot argument was given. `find_node` receives the path as written.
int run_ls() {
  Repository repository = open_repository();
  auto all = repository.snapshots();
  Target target = target_of(repository, all, arguments.positionals.at(0));
  Json node = find_node(repository, target.snapshot, target.path);
  // A bare snapshot id lists the whole tree. With `id:path`, only the node's direct contents are
  // listed unless `--recursive` is given.
  bool recursive = !target.has_path || arguments.has("recursive");
  auto entries = walk(repository, node, recursive);
  bool numeric = arguments.has("numeric-id");
  // The JSON form prints only the list of paths, and it returns before `--long` or `--summary` are
  // considered.
  if (arguments.has("json")) {
    Json list = Json::array();
    for (const auto& entry : entries) list.push_back(entry.path);
    out(compact(list) + "\n");
    return 0;
  }
  uint64_t dirs = 0, files = 0, bytes = 0;
  for (const auto& entry : entries) {
    std::string type = entry.node.value("type", "");
    if (type == "dir") ++dirs;
    if (type == "file") {
      ++files;
      // Only regular files add to the byte total. Directories are counted but contribute no size.
      bytes += entry.node.value("size", uint64_t{0});
    }
    out(arguments.has("long") ? find_line(entry.node, entry.path, numeric) : entry.path + "\n");
  }
  if (arguments.has("summary")) out(fmt::format("total: {} dirs, {} files, {} bytes\n", dirs, files, bytes));
  return 0;
}

int run_find() {
  Repository repository = open_repository();
  auto all = repository.snapshots();
  std::vector<Snapshot> selected;
  if (!arguments.positionals.empty()) {
    // Each positional id is resolved among all snapshots. With no ids, the last snapshot of each
    // group is searched.
    for (const auto& id : arguments.positionals) selected.push_back(resolve_snapshot(all, id, all));
  } else {
    selected = filter_snapshots(all, LastOf::each_group);
  }
  auto globs = arguments.values("glob");
  auto iglobs = arguments.values("iglob");
  // Both pattern lists are rewritten in place once, before any matching, so the inner loops use
  // fnmatch syntax.
  for (auto* patterns : {&globs, &iglobs}) {
    for (auto& pattern : *patterns) pattern = fnmatch_pattern(pattern);
  }
  std::optional<std::string> exact;
  // The path is normalized by rejoining its components with `/`. For example, a leading or doubled
  // slash is expected to vanish, so it can equal `entry.path` exactly.
  if (auto path = arguments.value("path")) exact = join(path_components(*path), "/");
  bool numeric = arguments.has("numeric-id");
  // An entry matches if its path equals the exact path, or if any glob matches either its full
  // path or its base name. `iglob` patterns do the same without regard to case. The flags leave
  // out FNM_PATHNAME, so `*` also crosses `/`.
  auto matches = [&](const std::string& path, const std::string& name) {
    if (exact && path == *exact) return true;
    for (const auto& pattern : globs) {
      if (fnmatch(pattern.c_str(), path.c_str(), 0) == 0 || fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    }
    for (const auto& pattern : iglobs) {
      if (fnmatch(pattern.c_str(), path.c_str(), FNM_CASEFOLD) == 0 ||
          fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
        return true;
      }
    }
    return false;
  };
  for (const auto& group : group_snapshots(selected, settings.group_by)) {
    if (!group.key.empty()) out(fmt::format("\nsearching in snapshots group {}...\n", key_text(group.key)));
    // `found[i]` holds the printed lines for `group.snapshots[i]`; the two vectors share indices.
    std::vector<std::vector<std::string>> found;
    for (const auto& snapshot : group.snapshots) {
      Json root = find_node(repository, snapshot, "");
      std::vector<std::string> lines;
      for (const auto& entry : walk(repository, root, true)) {
        if (matches(entry.path, node_name(entry.node))) lines.push_back(find_line(entry.node, entry.path, numeric));
      }
      found.push_back(std::move(lines));
    }
    // Consecutive snapshots with identical match lines form one run. With `found = [A, A, B]`, the
    // first run spans 0..2 and prints `found in <id> from <time> (+1)` followed by the lines of A.
    // The next run covers B alone. A run with no matches is printed only with `--show-misses`, as
    // `not found`.
    for (size_t start = 0; start < found.size();) {
      size_t end = start + 1;
      while (end < found.size() && found[end] == found[start]) ++end;
      bool hit = !found[start].empty();
      if (hit || arguments.has("show-misses")) {
        const char* word = hit ? "found" : "not found";
        // With `--all`, each snapshot of the run gets its own header line instead of the `(+n)`
        // count, but the shared lines are still printed once.
        if (arguments.has("all")) {
          for (size_t i = start; i < end; ++i) {
            const auto& snapshot = group.snapshots[i];
            out(fmt::format("{} in {} from {}\n", word, snapshot.id.substr(0, 8), short_time(snapshot)));
          }
        } else {
          const auto& snapshot = group.snapshots[start];
          std::string more = end - start > 1 ? fmt::format(" (+{})", end - start - 1) : "";
          out(fmt::format("{} in {} from {}{}\n", word, snapshot.id.substr(0, 8), short_time(snapshot), more));
        }
        for (const auto& line : found[start]) out(line);
      }
      start = end;
    }
  }
  return 0;
}

int run_diff() {
  Repository repository = open_repository();
  auto all = repository.snapshots();
  // Both positional arguments are required; `at` throws otherwise.
  Target first = target_of(repository, all, arguments.positionals.at(0));
  Target second = target_of(repository, all, arguments.positionals.at(1));
  Json first_node = find_node(repository, first.snapshot, first.path);
  Json second_node = find_node(repository, second.snapshot, second.path);
  // `std::map` keeps paths sorted, so the report comes out in path order. A path present on one
  // side only keeps a null `Json` on the other side.
  std::map<std::string, std::pair<Json, Json>> merged;
  for (const auto& entry : walk(repository, first_node, true)) merged[entry.path].first = entry.node;
  for (const auto& entry : walk(repository, second_node, true)) merged[entry.path].second = entry.node;
  bool metadata = arguments.has("metadata");
  bool content = !arguments.has("no-content");
  uint64_t stats[4][5] = {};  // per kind: = + - M U
  bool seen[4] = {};
  uint64_t type_changes = 0;
  // The first matching case wins, in this order: added, removed, type change, file content,
  // symlink target, and metadata (only with `--metadata`).
  for (const auto& [path, pair] : merged) {
    const auto& [a, b] = pair;
    char code = '=';
    if (a.is_null()) {
      code = '+';
    } else if (b.is_null()) {
      code = '-';
    } else if (a.value("type", "") != b.value("type", "")) {
      code = 'T';
    } else if (a.value("type", "") == "file" && content && a.value("content", Json::array()) != b.value("content", Json::array())) {
      code = 'M';
    } else if (a.value("type", "") == "symlink" && a.value("linktarget", "") != b.value("linktarget", "")) {
      code = 'M';
    } else if (metadata && metadata_differs(a, b)) {
      code = 'U';
    }
    if (code != '=') out(fmt::format("{}    {}\n", code, debug_quoted(path)));
    // Type changes are left out of the per-kind table and counted only on the closing NodeType
    // line.
    if (code == 'T') {
      ++type_changes;
      continue;
    }
    // The kind is taken from the old node, or from the new one when the path was added.
    int kind = static_cast<int>(kind_of(a.is_null() ? b : a));
    seen[kind] = true;
    // `=` maps to column 0, `+` to 1, `-` to 2, `M` to 3 and `U` to 4. `T` never gets here because
    // of the `continue` above.
    int column = std::string_view("=+-MU").find(code);
    ++stats[kind][column];
  }
  const char* names[] = {"Files   ", "Dirs    ", "Symlinks", "Others  "};
  for (int kind = 0; kind < 4; ++kind) {
    // Kinds with no entries at all are left out of the summary.
    if (!seen[kind]) continue;
    const auto& s = stats[kind];
    out(fmt::format("{}: {} =, {} +, {} -, {} M, {} U\n", names[kind], s[0], s[1], s[2], s[3], s[4]));
  }
  if (type_changes > 0) out(fmt::format("NodeType:\t{} changed\n", type_changes));
  out("\n");
  return 0;
}

}  // namespace standin
