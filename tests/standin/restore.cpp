// Giving files back: `dump` (content, tar, zip) and `restore`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "standin.hpp"

namespace standin {
namespace {

// Result of resolving a "snapshot:path" argument: the chosen snapshot, the path part exactly as
// given, and the tree node found at that path.
struct Located {
  Snapshot snapshot;
  std::string path;
  Json node;
};

// Splits at the first colon, so "abc:/home/x" gives id "abc" and path "/home/x", while a bare
// "abc" gives an empty path. The id is resolved against every snapshot, filtered with LastOf::all.
Located locate(const Repository& repository, const std::string& argument) {
  auto all = repository.snapshots();
  auto colon = argument.find(':');
  std::string id = argument.substr(0, colon);
  std::string path = colon == std::string::npos ? "" : argument.substr(colon + 1);
  Snapshot snapshot = resolve_snapshot(all, id, filter_snapshots(all, LastOf::all));
  Json node = find_node(repository, snapshot, path);
  return {snapshot, path, node};
}

// Streams a file node's data files in pieces.
template <typename Sink>
void stream_content(const Repository& repository, const Json& node, Sink&& sink) {
  // A node without a "content" list yields no pieces, so the sink is never called for it.
  if (!node.contains("content")) return;
  for (const auto& data : node["content"]) {
    // Each content entry names a file under the repository's data folder; pieces reach the sink in
    // list order.
    fs::path path = repository.folder / "data" / data.get<std::string>();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      fail(core_report("the repository", fmt::format("Failed to read repository file `{}`.", path.string()),
                       "No such file or directory (os error 2)"));
    }
    char buffer[65536];
    // The loop also runs when read comes up short but gcount is positive, so the last partial
    // chunk is delivered; a 70000-byte data file gives pieces of 65536 and 4464 bytes.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      sink(std::string_view(buffer, static_cast<size_t>(in.gcount())));
    }
  }
}

// Gathers all pieces into one string, so the whole content is held in memory; used to compare
// existing files byte for byte.
std::string content_of(const Repository& repository, const Json& node) {
  std::string bytes;
  stream_content(repository, node, [&](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

// Set once a write to standard output throws; write_archive uses it to stop adding entries and to
// end with status 1 after closing the writer.
bool write_failed = false;

// libarchive write callback: it reports the full length on success, or records the failure and
// returns -1 so the library sees an error.
la_ssize_t write_to_stdout(struct archive*, void*, const void* buffer, size_t length) {
  try {
    out_binary(std::string_view(static_cast<const char*>(buffer), length));
  } catch (...) {
    write_failed = true;
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

std::optional<Time> node_time(const Json& node) { return parse_time(node.value("mtime", std::string())); }

// Builds a zip for "zip" and a pax tar for any other kind, gzip-filtered for "targz", writing
// straight to standard output through write_to_stdout.
void write_archive(const Repository& repository, const std::vector<Entry>& entries, const std::string& kind) {
  struct archive* writer = archive_write_new();
  if (kind == "zip") {
    archive_write_set_format_zip(writer);
  } else {
    archive_write_set_format_pax(writer);
    if (kind == "targz") archive_write_add_filter_gzip(writer);
  }
  // With 1, the final block is not padded out to a full block size, so output stops right after
  // the archive data.
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_open(writer, nullptr, nullptr, write_to_stdout, nullptr);
  for (const auto& entry : entries) {
    // After an output failure the remaining entries are skipped, but the writer is still closed
    // and freed below.
    if (write_failed) break;
    std::string type = entry.node.value("type", "");
    struct archive_entry* header = archive_entry_new();
    archive_entry_set_pathname(header, entry.path.c_str());
    // Missing node fields fall back to mode 0644 and uid and gid 0.
    archive_entry_set_perm(header, entry.node.value("mode", 0644u));
    if (auto time = node_time(entry.node)) archive_entry_set_mtime(header, time->seconds, time->nanos);
    archive_entry_set_uid(header, entry.node.value("uid", 0));
    archive_entry_set_gid(header, entry.node.value("gid", 0));
    if (type == "dir") {
      archive_entry_set_filetype(header, AE_IFDIR);
      archive_entry_set_size(header, 0);
    } else if (type == "symlink") {
      archive_entry_set_filetype(header, AE_IFLNK);
      archive_entry_set_symlink(header, entry.node.value("linktarget", std::string()).c_str());
      archive_entry_set_size(header, 0);
    } else if (type == "file") {
      archive_entry_set_filetype(header, AE_IFREG);
      // The header's size comes from the node's recorded "size", not from counting the streamed
      // bytes.
      archive_entry_set_size(header, static_cast<la_int64_t>(entry.node.value("size", uint64_t{0})));
    } else {
      // Nodes of any other type are left out of the archive entirely.
      archive_entry_free(header);
      continue;
    }
    archive_write_header(writer, header);
    if (type == "file") {
      stream_content(repository, entry.node, [&](std::string_view piece) {
        // After a failure, pieces are still read from the repository but no longer passed to the
        // writer.
        if (!write_failed) archive_write_data(writer, piece.data(), piece.size());
      });
    }
    archive_entry_free(header);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  // Exit is thrown only after the writer has been closed and freed.
  if (write_failed) throw Exit{1};
}

// Counters printed in the summary; symlinks and other non-directories are counted with files.
struct RestoreCounts {
  uint64_t files_restore = 0, files_unchanged = 0, files_verified = 0, files_modify = 0, files_additional = 0;
  uint64_t dirs_restore = 0, dirs_modify = 0, dirs_additional = 0;
};

// One step of the restore plan: absolute target path, its node, and whether the write pass must
// touch it.
struct Planned {
  fs::path destination;
  Json node;
  bool write = false;
};

// Access and modification times both get the node's mtime; AT_SYMLINK_NOFOLLOW sets a symlink's
// own times rather than its target's. Nodes without a parseable mtime are left untouched.
void set_times(const fs::path& path, const Json& node) {
  auto time = node_time(node);
  if (!time) return;
  timespec times[2] = {{time->seconds, time->nanos}, {time->seconds, time->nanos}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

int run_dump() {
  Repository repository = open_repository();
  Located located = locate(repository, arguments.positionals.at(0));
  std::string kind = arguments.value("archive").value_or("auto");
  bool is_dir = located.node.value("type", "") == "dir";
  // "auto" picks tar for a directory and raw content for anything else.
  if (kind == "auto") kind = is_dir ? "tar" : "content";
  if (kind == "content") {
    // For a directory, the contents of every file that walk returns are concatenated on standard
    // output in walk order, with no separators; other entry types add nothing.
    std::vector<Entry> files = is_dir ? walk(repository, located.node, true)
                                      : std::vector<Entry>{{node_name(located.node), located.node}};
    for (const auto& entry : files) {
      if (entry.node.value("type", "") == "file") {
        stream_content(repository, entry.node, [](std::string_view piece) { out_binary(piece); });
      }
    }
    return 0;
  }
  std::vector<Entry> entries = walk(repository, located.node, true);
  write_archive(repository, entries, kind);
  return 0;
}

// Works in phases: compare each entry with what is on disk and plan the writes, list additional
// paths, print the summary, then, outside dry runs, write, optionally delete the additional paths,
// and finally set modes and times.
int run_restore() {
  Repository repository = open_repository();
  Located located = locate(repository, arguments.positionals.at(0));
  // Made absolute and normalized so target strings can match the paths produced by
  // recursive_directory_iterator when looking for additional entries.
  fs::path destination = fs::absolute(arguments.positionals.at(1)).lexically_normal();
  bool verify = arguments.has("verify-existing");
  RestoreCounts counts;
  std::vector<Planned> planned;
  std::set<std::string> expected;
  bool is_dir = located.node.value("type", "") == "dir";
  std::error_code error;
  // rustic prepares the destination before it compares, also in a dry run: the folder (for a file,
  // the folder it goes into) and its parents are created empty, and an existing folder counts as
  // one to modify.
  if (settings.dry_run) fs::create_directories(is_dir ? destination : destination.parent_path(), error);
  std::vector<Entry> entries;
  if (is_dir) {
    // The located node itself maps to the destination (empty relative path) and comes first in the
    // plan.
    entries.push_back({"", located.node});
    for (auto& entry : walk(repository, located.node, true)) entries.push_back(std::move(entry));
  } else {
    entries.push_back({"", located.node});
  }
  for (const auto& entry : entries) {
    fs::path target = entry.path.empty() ? destination : destination / entry.path;
    // Every planned path is recorded so that anything else found under the destination counts as
    // additional.
    expected.insert(target.string());
    std::string type = entry.node.value("type", "");
    struct stat info {};
    // lstat inspects a symlink at the target itself, not what it points to.
    bool exists = lstat(target.c_str(), &info) == 0;
    Planned plan{target, entry.node, false};
    // rustic names each file it would write at debug level, relative to the destination; a file it
    // would overwrite bare, as a path displays (a byte that is not UTF-8 as U+FFFD).
    const auto to_restore = [&] { log(Level::debug, "to restore: " + debug_quoted(entry.path)); };
    const auto to_modify = [&] {
      ++counts.files_modify;
      plan.write = true;
      log(Level::debug, "to modify: " + valid_utf8(entry.path));
    };
    if (type == "dir") {
      if (!exists) {
        ++counts.dirs_restore;
        plan.write = true;
        to_restore();
      } else if (settings.dry_run || !S_ISDIR(info.st_mode) || (info.st_mode & 07777) != entry.node.value("mode", 0755u)) {
        ++counts.dirs_modify;
        plan.write = true;
      }
    } else if (!exists) {
      ++counts.files_restore;
      plan.write = true;
      to_restore();
    } else if (type == "file" && S_ISREG(info.st_mode)) {
      auto time = node_time(entry.node);
      bool same = false;
      // With verify-existing the bytes are compared; otherwise size plus exact mtime, so equal
      // size with a 1 ns mtime difference still counts as to modify.
      if (verify) {
        auto bytes = read_file(target);
        same = bytes && *bytes == content_of(repository, entry.node);
      } else {
        same = static_cast<uint64_t>(info.st_size) == entry.node.value("size", uint64_t{0}) && time &&
               info.st_mtim.tv_sec == time->seconds && info.st_mtim.tv_nsec == time->nanos;
      }
      if (same) {
        ++(verify ? counts.files_verified : counts.files_unchanged);
      } else {
        to_modify();
      }
    } else if (type == "symlink" && S_ISLNK(info.st_mode)) {
      std::error_code ignored;
      if (fs::read_symlink(target, ignored).string() == entry.node.value("linktarget", std::string())) {
        ++(verify ? counts.files_verified : counts.files_unchanged);
      } else {
        to_modify();
      }
    } else {
      // Any kind mismatch, such as a directory where a file belongs, is planned as a modification.
      to_modify();
    }
    planned.push_back(std::move(plan));
  }
  std::vector<fs::path> additional;
  // Additional paths are looked for only when restoring a directory; an iteration error ends the
  // search without a report.
  if (is_dir && fs::is_directory(destination, error)) {
    for (auto it = fs::recursive_directory_iterator(destination, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (expected.contains(it->path().string())) continue;
      // A symlink to a directory counts as an additional file.
      bool dir = it->is_directory(error) && !it->is_symlink(error);
      ++(dir ? counts.dirs_additional : counts.files_additional);
      log(Level::debug, "additional " + debug_quoted(it->path().string()));
      additional.push_back(it->path());
    }
  }
  out(fmt::format("Files:  {} to restore, {} unchanged, {} verified, {} to modify, {} additional\n",
                  counts.files_restore, counts.files_unchanged, counts.files_verified, counts.files_modify,
                  counts.files_additional));
  out(fmt::format("Dirs:   {} to restore, {} to modify, {} additional\n", counts.dirs_restore, counts.dirs_modify,
                  counts.dirs_additional));
  // A warm-up restores nothing, and still ends as a success.
  if (settings.dry_run || settings.dry_run_warmup) return 0;
  // The progress total covers only bytes of files that will be written.
  uint64_t total = 0;
  for (const auto& plan : planned) {
    if (plan.write && plan.node.value("type", "") == "file") total += plan.node.value("size", uint64_t{0});
  }
  Progress progress(settings.json_progress, total);
  auto cannot_write = [](const fs::path& path, int number) {
    fail(core_report("input/output operations", fmt::format("Failed to write `{}`.", path.string()),
                     fmt::format("{} (os error {})", std::strerror(number), number)));
  };
  // A single file needs its parent folders; directory restores create folders through their own
  // planned entries.
  if (!is_dir) fs::create_directories(destination.parent_path(), error);
  for (const auto& plan : planned) {
    if (!plan.write) continue;
    std::string type = plan.node.value("type", "");
    struct stat info {};
    bool exists = lstat(plan.destination.c_str(), &info) == 0;
    // A target whose kind differs, directory versus non-directory, is removed first; a file over a
    // regular file is instead truncated by O_TRUNC.
    if (exists && (type == "dir") != S_ISDIR(info.st_mode)) fs::remove_all(plan.destination, error);
    if (type == "dir") {
      fs::create_directories(plan.destination, error);
      if (error) cannot_write(plan.destination, error.value());
    } else if (type == "file") {
      // Created owner-only; the node's mode is applied in the final pass.
      int fd = ::open(plan.destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) cannot_write(plan.destination, errno);
      stream_content(repository, plan.node, [&](std::string_view piece) {
        if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
          int number = errno;
          ::close(fd);
          cannot_write(plan.destination, number);
        }
        progress.advance(piece.size());
      });
      ::close(fd);
    } else if (type == "symlink") {
      // The old entry goes first, as create_symlink does not replace an existing path.
      fs::remove(plan.destination, error);
      fs::create_symlink(plan.node.value("linktarget", std::string()), plan.destination, error);
      if (error) cannot_write(plan.destination, error.value());
    }
  }
  if (arguments.has("delete")) {
    // Deletion happens only after all writes, and its errors are ignored.
    for (const auto& path : additional) fs::remove_all(path, error);
  }
  // Runs after all writes and deletions, because adding or removing entries in a directory changes
  // its mtime. Reverse order finishes the root, planned first, last. Unchanged entries get their
  // modes and times set too.
  for (auto it = planned.rbegin(); it != planned.rend(); ++it) {
    std::string type = it->node.value("type", "");
    // Symlinks are skipped because chmod would follow the link to its target.
    if (type != "symlink") chmod(it->destination.c_str(), it->node.value("mode", 0644u));
    set_times(it->destination, it->node);
  }
  progress.finish();
  out("restore done.\n");
  return 0;
}

}  // namespace standin
