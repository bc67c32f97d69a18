// `backup` and `init`: reading sources into tree and data files, and the snapshot record.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "base/version.hpp"
#include "standin.hpp"

namespace standin {

// RUSTIC_STANDIN_VERSION is returned verbatim when set; otherwise every leading 'v' of the tested
// version is dropped, so "v0.11.4" gives "0.11.4". snapshot_record puts "rustic v" back in front.
std::string answered_version() {
  if (auto given = global_control("RUSTIC_STANDIN_VERSION")) return *given;
  std::string_view tested = quarrytide::tested_rustic_version_text;
  while (tested.starts_with('v')) tested.remove_prefix(1);
  return std::string(tested);
}

namespace {

// One backup job, filled by backup_entries from the command line's sources or from one item of the
// profile's snapshot list.
struct EntrySpec {
  std::vector<std::string> sources;
  // stdin_filename becomes the recorded path when the only source is "-".
  std::string host, label, stdin_filename = "stdin";
  std::vector<std::string> tags;
  // When set, the single source is read from disk but recorded under this path instead.
  std::optional<std::string> as_path;
  bool skip_if_unchanged = false;
  // The entry's own hooks table, run around this entry alone by run_backup.
  Json hooks;
};

// Tallies for the snapshot summary; Backup::run resets them at the start of each entry.
struct Counts {
  uint64_t files_new = 0, files_changed = 0, files_unmodified = 0, total_files = 0, total_bytes = 0;
  uint64_t dirs_new = 0, dirs_changed = 0, dirs_unmodified = 0, total_dirs = 0, total_dirsize = 0;
  // The data_added_* fields sum bytes of newly stored blobs only, never of blobs already present.
  uint64_t data_blobs = 0, tree_blobs = 0, data_added_files = 0, data_added_trees = 0;
};

// One planned node of the snapshot's tree: a recorded path's component, a source read whole, or
// standard input.
struct Plan {
  // For a leaf, the path read from disk. For an intermediate folder, the real folder under the
  // base given to add, or empty when add had no base, as for standard input or as-path.
  fs::path real;
  // A leaf is read as a whole (recursively if a folder); a non-leaf is a folder made only from its
  // children.
  bool leaf = false;
  // Bytes of standard input; when present they are used instead of reading real.
  std::optional<std::string> content;
  // Keyed by component name, so children are visited in name order.
  std::map<std::string, Plan> children;
};


// Splits every value at commas and drops empty pieces: {"a,,b", "c"} gives a, b, c.
std::vector<std::string> comma_items(const std::vector<std::string>& values) {
  std::vector<std::string> items;
  for (const auto& value : values) {
    for (auto& item : split(value, ',')) {
      if (!item.empty()) items.push_back(item);
    }
  }
  return items;
}

// Each source goes through debug_quoted; the results are joined with ", " inside PathList([...]).
std::string path_list_text(const std::vector<std::string>& sources) {
  std::vector<std::string> quoted;
  for (const auto& source : sources) quoted.push_back(debug_quoted(source));
  return fmt::format("PathList([{}])", join(quoted, ", "));
}

// True when path equals folder or lies below it at a component boundary: "/a/bc" is not inside
// "/a/b", because the character after the prefix is 'c', not '/'. A folder of "/" holds every
// absolute path.
bool inside(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  if (folder == "/") return path.starts_with("/");
  return path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/';
}

// Reads a colon-separated control, drops empty pieces and normalizes each lexically: "/a/./b::/c"
// gives "/a/b" and "/c".
std::vector<std::string> control_paths(const char* name) {
  std::vector<std::string> paths;
  if (auto value = global_control(name)) {
    for (auto& path : split(*value, ':')) {
      if (!path.empty()) paths.push_back(fs::path(path).lexically_normal().string());
    }
  }
  return paths;
}

// Builds one snapshot per run call. It keeps the repository and the snapshot list by reference, so
// both must outlive it. The set of stored blob ids persists across entries, so a blob shared by
// two entries counts as added only once.
class Backup {
 public:
  Backup(const Repository& repository, const std::vector<Snapshot>& existing)
      : repository_(repository), existing_(existing) {
    unread_ = control_paths("RUSTIC_STANDIN_UNREAD");
    unread_error_ = control_text("RUSTIC_STANDIN_UNREAD_ERROR", false).value_or("Permission denied (os error 13)");
    // Only the exact value "records" switches unread-item reports to JSON lines on stderr.
    json_unread_ = global_control("RUSTIC_STANDIN_UNREAD_STYLE") == "records";
    source_fail_ = control_paths("RUSTIC_STANDIN_SOURCE_FAIL");
  }

  // Accumulates over every entry this Backup runs, not just the current one.
  int unread_items = 0;

  // Items left out are warnings and the backup ends with success, as with rustic; only the
  // records of the `records` style end it with exit 3.
  [[nodiscard]] int exit_code() const { return unread_items > 0 && json_unread_ ? 3 : 0; }

  // Runs one entry; returns the report of its failure, if any.
  std::optional<std::string> run(const EntrySpec& entry, int index) {
    // Taken before planning, so the snapshot's time is when the entry began.
    Time start = entry_time(index);
    double started = monotonic_seconds();
    std::vector<std::string> paths;
    Plan root;
    // plan fills paths and root, or returns a finished failure text.
    if (auto problem = plan(entry, paths, root)) return problem;
    // A failing control path fails the entry when it lies inside a source or contains one; both
    // sides are compared as absolute, normalized text.
    for (const auto& failing : source_fail_) {
      for (const auto& path : paths) {
        std::string absolute = fs::absolute(path).lexically_normal().string();
        if (inside(failing, absolute) || inside(absolute, failing)) {
          return core_report("input/output operations", fmt::format("Failed to read directory `{}`.", failing),
                             "Permission denied (os error 13)");
        }
      }
    }
    // The loop does not stop at the first match, so the last matching snapshot in the list becomes
    // the parent. Host, label and the exact list of paths must all be equal.
    const Snapshot* parent = nullptr;
    for (const auto& snapshot : existing_) {
      if (snapshot.hostname() == entry.host && snapshot.label() == entry.label && snapshot.paths() == paths) {
        parent = &snapshot;
      }
    }
    Json parent_root;
    if (parent != nullptr) {
      std::string reason;
      // The parent is wrapped as a folder node so save_children can load its tree as the old
      // children to compare against.
      if (repository_.try_tree(parent->tree(), &reason)) {
        parent_root = Json{{"type", "dir"}, {"subtree", parent->tree()}};
      } else {
        // rustic names the tree, never the file, and puts the system's reason last.
        const size_t cause = reason.rfind(": ");
        // Only the text after the last ": " of the reason is kept: "x: y: Permission denied" gives
        // "Permission denied"; a reason without ": " is kept whole.
        log(Level::warn, fmt::format("ignoring error when loading parent tree TreeId({}): Error: Failed to read the "
                                     "contents of the file. Please check the file and try again. (kind: related "
                                     "to the backend): caused by: {}",
                                     parent->tree(), cause == std::string::npos ? reason : reason.substr(cause + 2)));
        // With the parent dropped, the record has no parent field and every item counts as new.
        parent = nullptr;
      }
    }
    counts_ = Counts{};
    // Until its scan ends, rustic's backup does not know its total.
    if (settings.json_progress) out(status_line(monotonic_seconds() - started, std::nullopt, 0));
    // The progress total is an estimate taken before reading; file_node advances it by each file's
    // size.
    progress_.emplace(settings.json_progress, planned_bytes(root));
    std::string tree_id = save_children(root, parent_root);
    progress_->finish();

    Time end = now_local();
    double duration = monotonic_seconds() - started;
    // Tree ids are content hashes, so an identical tree means nothing changed. A skipped entry is
    // still reported, but without an id because nothing was written.
    bool skip = entry.skip_if_unchanged && parent != nullptr && parent->tree() == tree_id;
    Json record = snapshot_record(entry, start, end, duration, paths, tree_id, parent);
    std::optional<std::string> id;
    if (!settings.dry_run && !skip) {
      id = repository_.write_snapshot(record);
      // The late listing is stored only for a snapshot that was actually written, under its new
      // id.
      if (auto late = global_control("RUSTIC_STANDIN_LATE_LISTINGS")) {
        repository_.write_named(fs::path("standin") / "late" / *id, *late);
      }
    }
    report(record, id, duration);
    log(Level::info, fmt::format("backup of {} done.", join(paths, ",")));
    // Unread items do not fail the entry; they only reach the exit code through exit_code.
    return std::nullopt;
  }

 private:
  // RUSTIC_STANDIN_NOW pins the clock to an RFC 3339 time. The entry index is added to the
  // nanoseconds, so entries 0, 1 and 2 get times 0, 1 and 2 ns apart.
  Time entry_time(int index) {
    auto now = global_control("RUSTIC_STANDIN_NOW");
    if (!now) return now_local();
    auto time = parse_time(*now);
    if (!time) bad_control("RUSTIC_STANDIN_NOW", fmt::format("not an RFC 3339 time: {}", *now));
    time->nanos += index;
    return *time;
  }

  // Creates or reuses a node for every part but the last, then puts the leaf under the last part,
  // replacing any node already there. With base "/" and parts {"home", "u", "src"}, home gets real
  // /home and u gets /home/u. parts must not be empty.
  void add(Plan& root, const std::vector<std::string>& parts, const fs::path& base, Plan leaf) {
    Plan* node = &root;
    fs::path real = base;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      real /= parts[i];
      node = &node->children[parts[i]];
      if (!base.empty()) node->real = real;
    }
    node->children[parts.back()] = std::move(leaf);
  }

  std::optional<std::string> plan(const EntrySpec& entry, std::vector<std::string>& paths, Plan& root) {
    const auto& sources = entry.sources;
    for (const auto& source : sources) {
      // Any opendal source refuses the whole entry before anything is read.
      if (source.starts_with("opendal:")) {
        return fmt::format("error backing up {}: opendal sources are not supported\n", join(sources, ","));
      }
    }
    // Only a lone "-" means standard input; it is read in 64 KiB chunks until end of input or a
    // read error.
    if (sources == std::vector<std::string>{"-"}) {
      std::string content;
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(0, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
      paths = {entry.stdin_filename};
      // No base is given, so the folders above the stdin file have no real path and get synthetic
      // metadata.
      add(root, component_list(entry.stdin_filename), {}, Plan{{}, true, content, {}});
      return std::nullopt;
    }
    auto sanitizing = [&] {
      return fmt::format("error backing up {}: error sanitizing source=s\"{}\"\n", join(sources, ","),
                         path_list_text(sources));
    };
    // as-path needs exactly one source that exists; symlink_status lets a dangling symlink count
    // as existing.
    if (entry.as_path) {
      if (sources.size() != 1) return sanitizing();
      std::error_code error;
      fs::path real = fs::absolute(sources[0]);
      if (!fs::exists(fs::symlink_status(real, error))) return sanitizing();
      paths = {*entry.as_path};
      add(root, component_list(*entry.as_path), {}, Plan{real, true, std::nullopt, {}});
      return std::nullopt;
    }
    // Empty and "." components are dropped, but a leading "/" is kept: "./a//b/" gives "a/b", and
    // "" or "." gives ".". A path starting with ".." is made absolute against the working folder.
    std::vector<std::string> normal;
    bool any_absolute = false;
    for (const auto& source : sources) {
      std::vector<std::string> parts;
      for (const auto& part : split(source, '/')) {
        if (!part.empty() && part != ".") parts.push_back(part);
      }
      std::string text = (source.starts_with("/") ? "/" : "") + join(parts, "/");
      if (text.empty()) text = ".";
      if (text == ".." || text.starts_with("../")) text = (settings.working_folder / text).string();
      any_absolute = any_absolute || text.starts_with("/");
      normal.push_back(text);
    }
    for (auto& source : normal) {
      std::error_code error;
      // Once any source is absolute, every source is canonicalized to an absolute path with
      // symlinks resolved; otherwise relative sources only have to exist.
      if (any_absolute) {
        source = fs::canonical(fs::absolute(source), error).string();
        if (error) return sanitizing();
      } else if (!fs::exists(fs::symlink_status(source, error)) || error) {
        return sanitizing();
      }
    }
    // Sorting and unique remove duplicates; the next loop drops any path inside another listed
    // one, so {"/a", "/a/b"} records only "/a".
    std::sort(normal.begin(), normal.end());
    normal.erase(std::unique(normal.begin(), normal.end()), normal.end());
    for (const auto& path : normal) {
      bool nested = std::any_of(normal.begin(), normal.end(),
                                [&](const std::string& other) { return other != path && inside(path, other); });
      if (!nested) paths.push_back(path);
    }
    for (const auto& path : paths) {
      auto parts = component_list(path);
      // A path that yields no components is stored as a single "." node.
      if (parts.empty()) parts = {"."};
      // The base lets intermediate folders take their metadata from the real folders on the way to
      // the source.
      add(root, parts, path.starts_with("/") ? fs::path("/") : fs::path("."), Plan{path, true, std::nullopt, {}});
    }
    return std::nullopt;
  }

  static std::vector<std::string> component_list(const std::string& path) { return path_components(path); }

  // The estimate is the stdin size, a regular file's size, or the sum of regular non-symlink files
  // below a folder, skipping denied folders. A symlink leaf counts 0, and iteration stops at the
  // first error.
  uint64_t planned_bytes(const Plan& plan) {
    uint64_t total = 0;
    if (plan.content) return plan.content->size();
    if (plan.leaf) {
      std::error_code error;
      if (fs::is_regular_file(fs::symlink_status(plan.real, error))) return fs::file_size(plan.real, error);
      if (fs::is_directory(fs::symlink_status(plan.real, error))) {
        for (auto it = fs::recursive_directory_iterator(plan.real, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
          if (it->is_regular_file(error) && !it->is_symlink(error)) total += it->file_size(error);
        }
      }
      return total;
    }
    for (const auto& [name, child] : plan.children) total += planned_bytes(child);
    return total;
  }

  // Compares the absolute, normalized path against every RUSTIC_STANDIN_UNREAD folder.
  bool unreadable(const fs::path& path) const {
    std::string absolute = fs::absolute(path).lexically_normal().string();
    return std::any_of(unread_.begin(), unread_.end(), [&](const auto& folder) { return inside(absolute, folder); });
  }

  // rustic's warnings: two lines for a file it cannot open, the walker's one line for a folder it
  // cannot read (the walker puts the path in front of the reason).
  void report_unread(const fs::path& path, const std::string& message, bool folder = false) {
    // Counted before the style check, so both report styles affect the record-style exit code.
    ++unread_items;
    std::string absolute = fs::absolute(path).lexically_normal().string();
    if (!json_unread_) {
      if (folder) {
        log(Level::warn, fmt::format("ignoring error: Error: Failed to get next entry from walk iterator. (kind: "
                                     "related to internal operations): caused by: {0}: IO error for operation on "
                                     "{0}: {1}",
                                     absolute, message));
      } else {
        log(Level::warn, fmt::format("ignoring error: Error: Failed to open ReadSourceOpen at `{}`\n"
                                     "Failed to open file at `{}`. Please make sure the file exists and is "
                                     "accessible. (kind: related to input/output operations): caused by: {}",
                                     absolute, absolute, message));
      }
      return;
    }
    // Records style: one compact JSON line per item on stderr, with the message, the archival
    // phase and the absolute path.
    Json line;
    line["message_type"] = "error";
    line["error"]["message"] = message;
    line["during"] = "archival";
    line["item"] = absolute;
    err(compact(line) + "\n");
  }

  // Invalid UTF-8 in the name is replaced, and the raw bytes are kept as hex in name-bytes so
  // node_name can recover them. Without stat data the node is a synthetic folder: mode 0755, the
  // current time and the current user and group.
  static Json metadata(const std::string& name, const struct stat* info, const char* type) {
    Json node;
    node["name"] = valid_utf8(name);
    if (node["name"] != name) node["name-bytes"] = hex_of(name);
    node["type"] = type;
    if (info == nullptr) {
      node["mode"] = 0755;
      node["mtime"] = format_time(now_local());
      node["uid"] = getuid();
      node["gid"] = getgid();
      node["user"] = user_name(getuid());
      node["group"] = group_name(getgid());
      return node;
    }
    // The mask keeps permission bits together with setuid, setgid and sticky, and drops the
    // file-type bits.
    node["mode"] = info->st_mode & 07777;
    node["mtime"] = format_time(local_time_of(info->st_mtim.tv_sec, static_cast<int32_t>(info->st_mtim.tv_nsec)));
    node["uid"] = info->st_uid;
    node["gid"] = info->st_gid;
    node["user"] = user_name(info->st_uid);
    node["group"] = group_name(info->st_gid);
    return node;
  }

  // Blobs are addressed by the SHA-256 hex of their bytes. A blob counts as added only when no
  // file of that id exists under the kind's folder and this Backup has not stored it yet. A dry
  // run still counts it but writes nothing.
  std::string store(const std::string& kind, const std::string& bytes, bool& added) {
    std::string id = sha256_hex(bytes);
    std::error_code ignored;
    added = !fs::exists(repository_.folder / kind / id, ignored) && written_.insert(kind + id).second;
    if (added && !settings.dry_run) (void)repository_.write_object(kind, bytes);
    return id;
  }

  // An empty file gets an empty content list and stores no blob. Compared with the old node, it is
  // new when no old file exists, unmodified when size, mtime and content list all match, and
  // changed otherwise.
  std::optional<Json> file_node(const std::string& name, const std::string& bytes, const struct stat* info,
                                const Json& old) {
    Json node = metadata(name, info, "file");
    node["size"] = bytes.size();
    Json content = Json::array();
    if (!bytes.empty()) {
      bool added = false;
      content.push_back(store("data", bytes, added));
      if (added) {
        ++counts_.data_blobs;
        counts_.data_added_files += bytes.size();
      }
    }
    node["content"] = content;
    ++counts_.total_files;
    counts_.total_bytes += bytes.size();
    progress_->advance(bytes.size());
    if (!old.is_object() || old.value("type", "") != "file") {
      ++counts_.files_new;
    } else if (old.value("size", uint64_t{0}) == bytes.size() && node["mtime"] == old.value("mtime", "") &&
               old.value("content", Json::array()) == content) {
      ++counts_.files_unmodified;
    } else {
      ++counts_.files_changed;
    }
    return node;
  }

  // The node of one real path read recursively; nullopt when the item is left out.
  std::optional<Json> read_node(const std::string& name, const fs::path& real, const Json& old) {
    struct stat info {};
    // lstat does not follow symlinks, so a symlink is recorded as one rather than read through.
    if (lstat(real.c_str(), &info) != 0) {
      report_unread(real, fmt::format("{} (os error {})", std::strerror(errno), errno));
      return std::nullopt;
    }
    // Folders stay; the files in or below a listed path are the unreadable items.
    if (!S_ISDIR(info.st_mode) && unreadable(real)) {
      report_unread(real, unread_error_);
      return std::nullopt;
    }
    if (S_ISREG(info.st_mode)) {
      // errno is cleared so a failure that sets no errno is reported as EIO instead of a stale
      // error.
      errno = 0;
      auto bytes = read_file(real);
      if (!bytes) {
        report_unread(real, fmt::format("{} (os error {})", std::strerror(errno ? errno : EIO), errno ? errno : EIO));
        return std::nullopt;
      }
      return file_node(name, *bytes, &info, old);
    }
    if (S_ISDIR(info.st_mode)) {
      Plan plan;
      std::error_code error;
      // Each entry becomes a leaf keyed by file name. An error while listing drops the whole
      // folder, even entries already listed.
      for (const auto& child : fs::directory_iterator(real, error)) {
        plan.children[child.path().filename().string()] = Plan{child.path(), true, std::nullopt, {}};
      }
      if (error) {
        report_unread(real, fmt::format("{} (os error {})", error.message(), error.value()), true);
        return std::nullopt;
      }
      return dir_node(name, &info, plan, old);
    }
    // Anything that is not a link, fifo, socket or character device, such as a block device, is
    // typed "dev".
    const char* type = S_ISLNK(info.st_mode)    ? "symlink"
                       : S_ISFIFO(info.st_mode) ? "fifo"
                       : S_ISSOCK(info.st_mode) ? "socket"
                       : S_ISCHR(info.st_mode)  ? "chardev"
                                                : "dev";
    Json node = metadata(name, &info, type);
    if (S_ISLNK(info.st_mode)) {
      std::error_code error;
      // On a read error the link target is recorded as empty text.
      node["linktarget"] = valid_utf8(fs::read_symlink(real, error).string());
    }
    return node;
  }

  Json dir_node(const std::string& name, const struct stat* info, const Plan& plan, const Json& old) {
    Json node = metadata(name, info, "dir");
    // The old node is passed on only when it was a folder, so its subtree supplies the old
    // children for comparison.
    std::string subtree = save_children(plan, old.is_object() && old.value("type", "") == "dir" ? old : Json());
    node["subtree"] = subtree;
    ++counts_.total_dirs;
    // A folder counts as unmodified only when its new subtree id equals the old one, that is, when
    // nothing below it changed.
    if (!old.is_object() || old.value("type", "") != "dir") {
      ++counts_.dirs_new;
    } else if (old.value("subtree", "") == subtree) {
      ++counts_.dirs_unmodified;
    } else {
      ++counts_.dirs_changed;
    }
    return node;
  }

  std::optional<Json> plan_node(const std::string& name, const Plan& plan, const Json& old) {
    // Standard input gets synthetic stat data: a regular file with mode 0644, the current user and
    // group, and the current wall-clock time as mtime.
    if (plan.content) {
      struct stat info {};
      info.st_mode = S_IFREG | 0644;
      info.st_uid = getuid();
      info.st_gid = getgid();
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      info.st_mtim = now;
      return file_node(name, *plan.content, &info, old);
    }
    if (plan.leaf) return read_node(name, plan.real, old);
    struct stat info {};
    // An intermediate folder uses its real folder's stat data when lstat succeeds, and synthetic
    // metadata otherwise.
    bool real = !plan.real.empty() && lstat(plan.real.c_str(), &info) == 0;
    return dir_node(name, real ? &info : nullptr, plan, old);
  }

  // Writes the tree of a plan's children and returns its id.
  std::string save_children(const Plan& plan, const Json& old_dir) {
    // Old children are keyed by their decoded names. A missing or unloadable old subtree leaves
    // the map empty, so every child counts as new.
    std::map<std::string, Json> old_children;
    if (old_dir.is_object() && old_dir.contains("subtree")) {
      if (auto tree = repository_.try_tree(old_dir.value("subtree", ""))) {
        for (const auto& child : (*tree)["nodes"]) old_children[node_name(child)] = child;
      }
    }
    Json nodes = Json::array();
    for (const auto& [name, child] : plan.children) {
      auto old = old_children.find(name);
      // Children that read_node left out are simply missing from the tree.
      if (auto node = plan_node(name, child, old == old_children.end() ? Json() : old->second)) {
        nodes.push_back(*node);
      }
    }
    // Nodes are ordered by their decoded names, and the stable sort keeps equal names in insertion
    // order. This fixes the tree bytes and so its id.
    std::vector<Json> sorted(nodes.begin(), nodes.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Json& a, const Json& b) { return node_name(a) < node_name(b); });
    Json tree;
    tree["nodes"] = sorted;
    std::string bytes = compact(tree);
    bool added = false;
    std::string id = store("trees", bytes, added);
    // Every tree's size counts toward the processed folder size, even when the tree was already
    // stored.
    counts_.total_dirsize += bytes.size();
    if (added) {
      ++counts_.tree_blobs;
      counts_.data_added_trees += bytes.size();
    }
    return id;
  }

  Json snapshot_record(const EntrySpec& entry, const Time& start, const Time& end, double duration,
                       const std::vector<std::string>& paths, const std::string& tree_id, const Snapshot* parent) {
    Json record;
    record["time"] = format_time(start);
    record["program_version"] = "rustic v" + answered_version();
    if (parent != nullptr) record["parent"] = parent->id;
    record["tree"] = tree_id;
    if (!entry.label.empty()) record["label"] = entry.label;
    record["paths"] = paths;
    record["hostname"] = entry.host;
    record["username"] = user_name(getuid());
    record["uid"] = getuid();
    record["gid"] = getgid();
    record["tags"] = entry.tags;
    const Counts& c = counts_;
    Json summary;
    summary["files_new"] = c.files_new;
    summary["files_changed"] = c.files_changed;
    summary["files_unmodified"] = c.files_unmodified;
    summary["total_files_processed"] = c.total_files;
    summary["total_bytes_processed"] = c.total_bytes;
    summary["dirs_new"] = c.dirs_new;
    summary["dirs_changed"] = c.dirs_changed;
    summary["dirs_unmodified"] = c.dirs_unmodified;
    summary["total_dirs_processed"] = c.total_dirs;
    summary["total_dirsize_processed"] = c.total_dirsize;
    summary["data_blobs"] = c.data_blobs;
    summary["tree_blobs"] = c.tree_blobs;
    summary["data_added"] = c.data_added_files + c.data_added_trees;
    // The packed sizes add 32 bytes per new blob. Two new data blobs of 10 bytes in all plus one
    // new 100-byte tree give data_added 110 and data_added_packed 110 + 32 × 3 = 206.
    summary["data_added_packed"] = c.data_added_files + c.data_added_trees + 32 * (c.data_blobs + c.tree_blobs);
    summary["data_added_files"] = c.data_added_files;
    summary["data_added_files_packed"] = c.data_added_files + 32 * c.data_blobs;
    summary["data_added_trees"] = c.data_added_trees;
    summary["data_added_trees_packed"] = c.data_added_trees + 32 * c.tree_blobs;
    summary["command"] = join(arguments.argv, " ");
    summary["backup_start"] = format_time(start);
    // The end time is printed with the start's UTC offset, so both times share one offset.
    summary["backup_end"] = format_time(Time{end.seconds, end.nanos, start.offset});
    summary["backup_duration"] = duration;
    summary["total_duration"] = duration;
    record["summary"] = summary;
    return record;
  }

  // With --json-progress, a compact summary line with selected keys goes to stdout; otherwise
  // --json prints the whole record, with its id only when saved. Without either flag nothing is
  // printed here.
  void report(const Json& record, const std::optional<std::string>& id, double duration) {
    if (settings.json_progress) {
      const Json& s = record["summary"];
      Json line;
      line["message_type"] = "summary";
      for (const char* key : {"files_new", "files_changed", "files_unmodified", "dirs_new", "dirs_changed",
                              "dirs_unmodified", "data_blobs", "tree_blobs", "data_added", "data_added_packed",
                              "total_files_processed", "total_bytes_processed"}) {
        line[key] = s[key];
      }
      line["total_duration"] = duration;
      if (id) line["snapshot_id"] = *id;
      out(compact(line) + "\n");
    } else if (arguments.has("json")) {
      Json shown = record;
      if (id) shown["id"] = *id;
      out(pretty(shown));
    }
  }

  const Repository& repository_;
  const std::vector<Snapshot>& existing_;
  std::vector<std::string> unread_, source_fail_;
  std::string unread_error_;
  bool json_unread_ = false;
  // Keys are the blob kind followed by its id, kept across entries.
  std::set<std::string> written_;
  Counts counts_;
  // Replaced at the start of each entry's run.
  std::optional<Progress> progress_;
};

// Each setting is taken from the command-line option first, then the entry's table, then the
// profile's backup table. Sources given on the command line make one entry with no table;
// otherwise there is one entry per item of the profile's snapshots list, which may be none.
std::vector<EntrySpec> backup_entries() {
  auto from = [](const Json& table, const char* key) -> std::optional<Json> {
    if (table.is_object() && table.contains(key)) return table[key];
    return std::nullopt;
  };
  Json defaults = profile_json("backup");
  auto build = [&](const Json& entry, std::vector<std::string> sources) {
    EntrySpec spec;
    spec.sources = std::move(sources);
    auto pick = [&](const char* option, const char* key) -> std::optional<Json> {
      if (option != nullptr && arguments.has(option)) return Json(*arguments.value(option));
      if (auto value = from(entry, key)) return value;
      return from(defaults, key);
    };
    spec.host = pick("host", "host").value_or(Json(settings.hostname)).get<std::string>();
    spec.label = pick("label", "label").value_or(Json("")).get<std::string>();
    spec.stdin_filename = pick("stdin-filename", "stdin-filename").value_or(Json("stdin")).get<std::string>();
    if (auto as_path = pick("as-path", "as-path")) spec.as_path = as_path->get<std::string>();
    // skip-if-unchanged is on when either the flag or a true table value says so.
    spec.skip_if_unchanged = arguments.has("skip-if-unchanged") ||
                             pick(nullptr, "skip-if-unchanged").value_or(Json(false)).get<bool>();
    // Tags from the command line replace the profile's tags entirely rather than adding to them.
    if (arguments.has("tag")) {
      spec.tags = comma_items(arguments.values("tag"));
    } else if (auto tags = pick(nullptr, "tags")) {
      spec.tags = comma_items(tags->get<std::vector<std::string>>());
    }
    // Hooks come only from the entry's own table, never from the backup defaults.
    spec.hooks = from(entry, "hooks").value_or(Json());
    return spec;
  };
  std::vector<EntrySpec> entries;
  if (!arguments.positionals.empty()) {
    entries.push_back(build(Json(), arguments.positionals));
    return entries;
  }
  Json list = from(defaults, "snapshots").value_or(Json::array());
  for (const auto& entry : list) {
    entries.push_back(build(entry, from(entry, "sources").value_or(Json::array()).get<std::vector<std::string>>()));
  }
  return entries;
}

}  // namespace

// A lead byte fixes the sequence length (1 to 4), and each following byte must match 10xxxxxx.
// Otherwise one U+FFFD replaces that single byte and scanning resumes at the next byte, so
// "a\xFFb" gives "a", U+FFFD, "b".
std::string valid_utf8(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
    if (valid) {
      result.append(text.substr(i, length));
      i += length;
    } else {
      result += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return result;
}

std::string node_name(const Json& node) {
  const auto bytes = node.find("name-bytes");
  if (bytes == node.end() || !bytes->is_string()) return node.value("name", "");
  const std::string hex = bytes->get<std::string>();
  std::string name;
  // Hex pairs are turned back into raw bytes; an odd trailing digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return name;
}

int run_init() {
  Repository repository = main_repository();
  // An existing repository or a dry run stops init before any credentials are read.
  if (repository.exists()) fail_line("Config file already exists. Aborting.");
  if (settings.dry_run) fail_line(fmt::format("cannot initialize repository {} in dry-run mode!", repository.location));
  Credentials credentials = main_credentials();
  repository.create(credentials, "");
  log(Level::info, fmt::format("repository {} successfully created.", repository.location));
  return 0;
}

// The repository is created only when it is missing and --init or the profile's backup.init asks
// for it. Credentials are checked, and a lock is taken except in dry runs.
int run_backup() {
  Repository repository = main_repository();
  int lock_fd = -1;
  if (!repository.exists()) {
    if (!arguments.has("init") && !profile_bool("backup.init").value_or(false)) fail(no_config_report(repository.location));
    if (settings.dry_run) fail_line(fmt::format("cannot initialize repository {} in dry-run mode!", repository.location));
    repository.create(main_credentials(), "");
    log(Level::info, fmt::format("repository {} successfully created.", repository.location));
  }
  repository.check_credentials(main_credentials());
  if (!settings.dry_run) lock_fd = repository.lock();
  auto entries = backup_entries();
  if (entries.empty()) fail_line("No backup source given.");
  // Snapshots are loaded once before any entry runs, so snapshots saved earlier in this run never
  // become parents of later entries.
  auto existing = repository.snapshots();
  Backup backup(repository, existing);
  Json backup_hooks = profile_json("backup.hooks");
  // A failing global before-hook still runs the closing hooks, marked as failed, before the
  // command fails.
  if (auto report = run_before_hooks(backup_hooks, "backup")) {
    run_closing_hooks(backup_hooks, true);
    fail(*report);
  }
  bool any_failed = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    std::optional<std::string> problem =
        run_before_hooks(entry.hooks, fmt::format("backup {}", join(entry.sources, ",")));
    if (!problem) {
      try {
        // A Failure thrown inside the entry becomes that entry's problem, so later entries still
        // run.
        problem = backup.run(entry, static_cast<int>(i));
      } catch (const Failure& failure) {
        problem = failure.report;
      }
    }
    run_closing_hooks(entry.hooks, problem.has_value());
    if (!problem) continue;
    any_failed = true;
    std::string text = *problem;
    // Reports are reduced to one form: a leading "error: " is dropped and "error backing up
    // <sources>: " is added unless already present.
    if (text.starts_with("error: ")) text = text.substr(7);
    if (!text.starts_with("error backing up ")) text = fmt::format("error backing up {}: {}", join(entry.sources, ","), text);
    err("[ERROR] " + text);
  }
  run_closing_hooks(backup_hooks, any_failed);
  if (lock_fd >= 0) close(lock_fd);
  if (any_failed) fail_line("Not all snapshots were generated successfully!");
  // Reached only when every entry succeeded; returns 3 when the records style reported unread
  // items, otherwise 0.
  return backup.exit_code();
}

}  // namespace standin
