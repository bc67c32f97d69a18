// Looking inside a repository's snapshots without a run: the folder a snapshot opens at, rustic
// `find` over a collection's snapshots and `diff` of two snapshots, and the readers of their
// text output. The readers are pure and never fail: lines they do not understand are skipped.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "profiles/collection.hpp"
#include "rustic/stats.hpp"

namespace quarrytide {

struct Configuration;

// Whether any path is written in Windows' form: then rustic's escaped backslash pairs are
// separators, else a backslash is part of a name.
bool windows_form_snapshot(std::span<const std::string> paths);

// The text with every pair of backslashes turned into one "/".
std::string slash_backslash_pairs(std::string_view text);

// The folder a snapshot page shows: `requested` when given or when the snapshot has other than
// one path; else "/" and the words of its one path when that path has a root ("C:\Users\me"
// gives "/C/Users/me"), else "" (the top).
std::string resolve_browse_path(std::string_view requested, std::span<const std::string> paths);

// The text in front of a line's first double quote, and the text up to the next unescaped quote
// (else up to the last quote) unescaped: \n, \r, \t, \0, \u{…}, \xHH as that byte, and a
// backslash before any other character gives that character.
struct QuotedPath {
  std::string_view prefix;
  std::string path;
};
std::optional<QuotedPath> split_quoted_paths(std::string_view line);

struct FindHit {
  std::string note;  // what stands in front of the path: mode, owner, size, time
  std::string path;  // "/" and the path
};

// One "found in <snapshots> from <time> (+<more>)" block of `find`.
struct FindGroup {
  std::string snapshots;
  std::string time;
  std::vector<FindHit> hits;
  std::uint64_t more = 0;
};

std::vector<FindGroup> read_find_output(std::string_view text);

// The time of a `find` hit's or `ls --long` line's text before its path (mode, user, group, size
// and the time's four words "%_d %b %Y %H:%M", which rustic writes in UTC); none when it does not read.
[[nodiscard]] std::optional<Timestamp> node_minute(std::string_view note);

// The entries of `ls --long` output, whose lines have the form of `find`'s hits: the kind from the
// mode letter, a file's size, and the time, which rustic writes in UTC, to the minute (none for "?").
std::vector<Listed> read_long_listing(std::string_view text);
// The same entries handed over one at a time, in their order.
void read_long_listing(std::string_view text, const std::function<void(Listed&&)>& take);

// The text as a glob that matches it as it stands: each of * ? [ ] { } and \ in brackets.
std::string glob_escaped(std::string_view text);

// Per source, "--filter-paths-exact=" and its snapshot paths joined with ",".
std::vector<std::string> filter_paths_exact_args(std::span<const BackupSource> sources);

// `find --iglob=*<name, glob-escaped>* <filters>` for the repository's profile over the sources' snapshots;
// the output with backslash pairs made "/" for Windows-form sources. The failure's text with its
// causes.
[[nodiscard]] std::expected<std::vector<FindGroup>, std::string> find_in_snapshots(
    const Configuration& configuration, const Repository& repository, std::span<const BackupSource> sources,
    std::string_view name);

struct ChangedPath {
  std::string change;  // the change's catalog text, or rustic's code when unknown
  std::string path;    // "/" and the path
};

struct SnapshotDiff {
  std::vector<ChangedPath> changed;
  std::vector<std::string> summary;  // "files: 3 added, 1 changed"
};

// The changes and summary lines of `diff` output (backslash pairs already made "/" where due).
SnapshotDiff read_diff_output(std::string_view text);

// `diff -- <from> <to>` for the repository's profile; the failure's text with its causes.
[[nodiscard]] std::expected<SnapshotDiff, std::string> snapshot_diff(const Configuration& configuration,
                                                                     const Repository& repository,
                                                                     std::string_view from, std::string_view to,
                                                                     bool windows_form);

}  // namespace quarrytide
