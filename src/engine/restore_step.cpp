/*
 * Runs rustic restores and test restores for a list of snapshots and holds the path and output
 * helpers they need. run_restore_step takes a read hold on the repository and skips snapshots that
 * cannot go back in place. For each snapshot path, a dry run compares the snapshot with the disk
 * through rustic's own dry-run restore, and a real run makes the parent folder and restores,
 * pushing one result per path. run_test_restore_step dumps each snapshot as tar and compares each
 * of its paths with the same path on disk. Counts come from parsing rustic's "Files:" line with
 * count_before_word.
 */
#include "engine/restore_step.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <tuple>

#include "base/utf8_text.hpp"
#include "engine/holds.hpp"
#include "engine/snapshot_browse.hpp"
#include "engine/rustic_steps.hpp"
#include "engine/snapshot_browse.hpp"
#include "engine/snapshot_listing.hpp"
#include "engine/step_support.hpp"
#include "profiles/configuration.hpp"
#include "rustic/stats.hpp"
#include "state/state_error.hpp"
#include "sys/files.hpp"

namespace quarrytide {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The pieces of `text` between the given separators, empty ones, "." and ".." left out.
std::vector<std::string> pieces(std::string_view text, std::string_view separators) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find_first_of(separators, start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece != "." && piece != "..") found.emplace_back(piece);
    start = end + 1;
  }
  return found;
}

}  // namespace

// A POSIX path is split on '/' only, so a backslash stays inside a name. A Windows form splits its
// prefix into words and the rest on both separators. For example, "C:\Users\x" gives {"C",
// "Users", "x"}, and "\\server\share\dir" gives {"server", "share", "dir"}.
std::vector<std::string> snapshot_path_words(std::string_view path) {
  if (!is_windows_form_path(path)) return pieces(path, "/");
  std::size_t prefix_end = 2;  // "X:"
  if (is_separator(path[0])) {
    // "\\server\share", "\\?\X:", "\\?\UNC\server\share", "\\.\X:": up to the share's end.
    const std::string_view rest = path.substr(2);
    const std::size_t skip = rest.starts_with("?\\UNC\\") || rest.starts_with("?/UNC/") ? 4 : 2;
    // Counts separators from index 2 until the skip-th one, which ends the prefix. For a UNC path
    // through "\\?\UNC\", four are skipped, giving the words UNC, server and share.
    for (std::size_t separators = 0; prefix_end < path.size(); ++prefix_end) {
      if (is_separator(path[prefix_end]) && ++separators == skip) break;
    }
  }
  std::vector<std::string> components = pieces(path.substr(0, prefix_end), "/:?\\");
  for (auto& piece : pieces(path.substr(std::min(prefix_end, path.size())), "/\\")) components.push_back(piece);
  return components;
}

namespace {

std::optional<std::string> last_component(std::string_view path) {
  auto components = snapshot_path_words(path);
  // A POSIX path ending in "/.." has no usable last word, because pieces drops "..".
  // restore_target_below then places the whole path below `to`.
  if (components.empty() || (!is_windows_form_path(path) && path.ends_with("/.."))) return std::nullopt;
  return components.back();
}

// The source of the primary that recorded the snapshot; none when its paths match no source.
const BackupSource* snapshot_source(const Collection& collection, const Snapshot& snapshot) {
  for (const BackupSource& source : collection.profile->sources) {
    // Matches only when the source's snapshot paths equal the snapshot's paths in the same order,
    // and the first such source wins.
    if (source_snapshot_path(source) == snapshot.paths) return &source;
  }
  return nullptr;
}

std::string joined_paths(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& path : paths) text += (text.empty() ? "" : ", ") + path;
  return text;
}

bool reads_standard_input_or_service(const BackupSource& source) {
  // A lone "-" (standard input) or an "opendal:" location names no folder on this system to
  // restore into or compare with.
  return source.sources.size() == 1 && (source.sources[0] == "-" || source.sources[0].starts_with("opendal:"));
}

// Whether the target holds something a restore of missing paths must leave alone.
bool target_taken(const std::filesystem::path& target) {
  std::error_code error;
  if (!std::filesystem::exists(target, error)) return false;
  std::filesystem::directory_iterator entries(target, error);
  if (error) return true;  // a file, or a folder that cannot be listed
  // An existing empty folder counts as free.
  return entries != std::filesystem::directory_iterator();
}

// Takes the first line that, after trimming, starts with "Files:" and reads each count from its
// comma-separated phrases, adding the unchanged and verified counts into keep. For example,
// "Files: 3 to restore, 1 to modify, 5 unchanged" gives create 3, replace 1, keep 5 and additional
// 0.
std::optional<RestoreCounts> files_counts(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size()) {
    const auto end = std::min(output.find('\n', start), output.size());
    const std::string_view line = trim_ascii_white_space(output.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with("Files:")) continue;
    const std::string_view rest = line.substr(6);
    return RestoreCounts{.create = count_before_word(rest, "to restore"),
                         .replace = count_before_word(rest, "to modify"),
                         .keep = count_before_word(rest, "unchanged") + count_before_word(rest, "verified"),
                         .additional = count_before_word(rest, "additional")};
  }
  return std::nullopt;
}

// The nearest ancestor of `path` that exists, the path included.
std::optional<std::filesystem::path> existing_ancestor(std::filesystem::path path) {
  std::error_code error;
  while (!path.empty()) {
    // symlink_status makes a dangling link count as existing. An error counts as not existing, and
    // the walk climbs on.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) return path;
    // The root is its own parent, so the walk stops there. A relative path ends when its parent
    // becomes empty.
    if (path == path.parent_path()) break;
    path = path.parent_path();
  }
  return std::nullopt;
}

// Removes the empty folders a comparison left, from `path` up to `stop`; only empty folders go.
// A path that is not there (a file's, whose folder was made) is passed over.
void remove_left_folders(std::filesystem::path path, const std::optional<std::filesystem::path>& stop) {
  // Stops at `stop`, the ancestor that existed before rustic ran, so folders that were already
  // there stay even when empty.
  while (!path.empty() && (!stop || path != *stop)) {
    // The walk ends at the first path for which remove_folder_if_empty reports false.
    if (!sys::remove_folder_if_empty(path)) return;
    if (path == path.parent_path()) return;
    path = path.parent_path();
  }
}

// The whole paths of the files rustic named to be replaced below `target` (names relative to it;
// an empty one is the target itself).
std::vector<std::string> replaced_below(const std::filesystem::path& target, const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(name.empty() ? target.string() : (target / name).string());
  return paths;
}

// Runs rustic for the repository's profile and folds both a failed call and a failing outcome into
// one long error text. `raw` is passed to invoke_rustic unchanged.
[[nodiscard]] std::expected<RusticOutput, std::string> run_rustic(const Configuration& configuration,
                                                                  const RunContext& context,
                                                                  const Repository& repository,
                                                                  std::vector<std::string> args, bool raw) {
  RunCallSink sink = context.sink;
  auto output = invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder,
                              std::move(args), nullptr, raw);
  if (!output) return std::unexpected(to_long_text(output.error()));
  auto checked = check_rustic_outcome(std::move(*output));
  if (!checked) return std::unexpected(to_long_text(checked.error()));
  return std::move(*checked);
}

// What a restore of `node` (a snapshot id, ":" and a path in it) to `target` would create, replace
// and keep there, by rustic's own comparison: the counts of its "Files:" line, none when it printed
// none, and the first names of the files it would replace. rustic makes the target's folders
// also in a dry run; the empty ones it leaves are removed again.
struct Comparison {
  std::optional<RestoreCounts> counts;
  std::vector<std::string> replaced;
};

[[nodiscard]] std::expected<Comparison, std::string> compare_with_disk(const Configuration& configuration,
                                                                     const RunContext& context,
                                                                     const Repository& repository,
                                                                     const std::string& node,
                                                                     const std::filesystem::path& target) {
  // Found before rustic runs, so the clean-up afterwards removes only folders that appeared during
  // the dry run.
  const auto ancestor = existing_ancestor(target);
  // The debug dry-run logging with --verify-existing makes rustic name the files it would modify,
  // and these arrive in errors.to_modify.
  auto compared = run_rustic(configuration, context, repository,
                             {"restore", "--dry-run", "--verify-existing", "--log-level-dryrun", "debug", "--", node,
                              target.string()},
                             false);
  // Runs before the error check, so the clean-up happens even when rustic failed.
  remove_left_folders(target, ancestor);
  if (!compared) return std::unexpected(compared.error());
  Comparison comparison{files_counts(compared->stdout_text), {}};
  comparison.replaced = replaced_below(target, compared->errors.to_modify);
  return comparison;
}

[[nodiscard]] std::expected<HoldsGuard, RestoreFailure> read_hold(const Configuration& configuration,
                                                                  const RunContext& context,
                                                                  const Repository& repository) {
  // Holds one repository for reading, without a CPU hold.
  const RepoHold entries[] = {{repository, RepoUse::Read}};
  auto holds = acquire_holds(configuration, context, CpuHold::No, entries);
  if (!holds) return std::unexpected(RestoreFailure{to_long_text(holds.error())});
  return std::move(*holds);
}

// The files below `node` (a snapshot id and a path in it) and their bytes, from rustic's listing:
// regular files only, as a snapshot's summary counts them; fifos, sockets and devices hold no data.
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> count_below(const Configuration& configuration,
                                                                              const RunContext& context,
                                                                              const Repository& repository,
                                                                              const std::string& node) {
  auto output = run_rustic(configuration, context, repository, {"ls", "--long", "--recursive", "--", node}, false);
  if (!output) return std::unexpected(output.error());
  std::pair<std::uint64_t, std::uint64_t> counts{0, 0};
  for (const Listed& entry : read_long_listing(output->stdout_text)) {
    // Only entries of kind Other are counted, and each adds its size to the byte total.
    if (entry.kind != ListedKind::Other) continue;
    ++counts.first;
    counts.second += entry.size;
  }
  return counts;
}

}  // namespace

std::string to_long_text(const RestoreFailure& failure) {
  if (const auto* error = std::get_if<EngineError>(&failure)) return to_long_text(*error);
  return std::get<std::string>(failure);
}

// Scans comma-separated phrases for the first that ends with `word` and has only digits, after an
// optional '+', before it. For example, "+12 additional" with "additional" gives 12. The result is
// 0 when no phrase matches or every match overflows 64 bits.
std::uint64_t count_before_word(std::string_view text, std::string_view word) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find(',', start), text.size());
    const std::string_view piece = trim_ascii_white_space(text.substr(start, end - start));
    start = end + 1;
    if (!piece.ends_with(word)) continue;
    std::string_view number = trim_ascii_white_space(piece.substr(0, piece.size() - word.size()));
    if (number.starts_with('+')) number.remove_prefix(1);
    // The digit check rules out a sign or spaces inside the number, which from_chars would stop at
    // instead of failing.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::uint64_t value = 0;
    const auto [end_of_number, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc() && end_of_number == number.data() + number.size()) return value;
  }
  return 0;
}

// True for two leading separators of either kind, or for a drive letter and colon that stand alone
// or are followed by a separator. "c:/x" and "\\host" qualify, while "C:foo" and "1:" do not.
bool is_windows_form_path(std::string_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
  const bool letter = path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':' && (path.size() == 2 || is_separator(path[2]));
}

// With last_only, only the path's last word goes below `to`: "/home/a/docs" with to "/r" gives
// "/r/docs". Otherwise every word goes below it, giving "/r/home/a/docs", and this also serves a
// path with no last word.
std::filesystem::path restore_target_below(const std::filesystem::path& to, std::string_view path, bool last_only) {
  if (last_only) {
    if (auto last = last_component(path)) return to / *last;
  }
  std::filesystem::path target = to;
  for (const auto& component : snapshot_path_words(path)) target /= component;
  return target;
}

std::expected<bool, RestoreFailure> run_restore_step(const Configuration& configuration, const RunContext& context,
                                                     const Repository& repository,
                                                     std::span<const Snapshot> snapshots,
                                                     const RestoreOptions& options) {
  // A relative `to` or `path` is refused before any hold is taken.
  for (const auto& path : {options.to ? std::optional<std::string>(options.to->string()) : std::nullopt, options.path}) {
    if (path && !path->starts_with('/')) return std::unexpected(EngineError{EngineError::NotAbsolute{*path}});
  }
  const bool dry_run = restore_dry_run(configuration, options);
  // The hold is kept in scope for every rustic call below, until the function returns.
  auto holds = read_hold(configuration, context, repository);
  if (!holds) return std::unexpected(holds.error());
  const std::string& repo = repository.profile_name();
  // Becomes false when any snapshot is skipped, and it is the success value. restore_from records
  // a whole backup only for true.
  bool in_place_everywhere = true;
  for (const Snapshot& snapshot : snapshots) {
    const BackupSource* source = snapshot_source(context.collection(), snapshot);
    // Applies only in place, without `to`. A source read from standard input or a service, or one
    // with a Windows-form path, is skipped with NoPlace, and a hooked source is skipped with
    // Hooked.
    if (source != nullptr && !options.to) {
      const bool elsewhere = reads_standard_input_or_service(*source) ||
                             std::ranges::any_of(source->sources, [](const std::string& path) {
                               return is_windows_form_path(path);
                             });
      if (elsewhere) {
        push_step_result(context, run_result::NoPlace{joined_paths(source->sources)});
        in_place_everywhere = false;
        continue;
      }
      if (source->is_hooked()) {
        push_step_result(context, run_result::Hooked{joined_paths(source->sources)});
        in_place_everywhere = false;
        continue;
      }
    }
    // A snapshot of no configured source with a path that is not absolute here (taken on another
    // system): in place it would land below the server's working folder.
    if (source == nullptr && !options.to &&
        std::ranges::any_of(snapshot.paths, [](const std::string& path) {
          return is_windows_form_path(path) || !path.starts_with('/');
        })) {
      push_step_result(context, run_result::NoPlace{joined_paths(snapshot.paths)});
      in_place_everywhere = false;
      continue;
    }
    const std::string id = short_snapshot_id(snapshot.id);
    for (const std::string& path : snapshot.paths) {
      // A stop returns success with what is done so far, and the remaining paths are not tried.
      if (step_stopping(context)) return in_place_everywhere;
      const std::filesystem::path target =
          options.to ? restore_target_below(*options.to, path, options.path.has_value()) : std::filesystem::path(path);
      // With `missing`, an existing file or non-empty folder is kept and reported as LeftAsItIs.
      if (options.missing && target_taken(target)) {
        push_step_result(context, run_result::LeftAsItIs{path});
        continue;
      }
      std::optional<std::string> shown_to;
      // The target is shown only when its words differ from the snapshot path's, that is, when
      // `to` moved it.
      if (snapshot_path_words(target.string()) != snapshot_path_words(path)) shown_to = target.string();
      if (dry_run) {
        // A snapshot without a summary counts as zero files and zero bytes.
        const Summary summary = snapshot.summary.value_or(Summary{});
        std::uint64_t files = summary.total_files_processed;
        std::uint64_t bytes = summary.total_bytes_processed;
        if (options.path) {
          // One path of the snapshot: what lies below it, not the whole snapshot's summary.
          auto counted = count_below(configuration, context, repository, snapshot.id.text + ":" + path);
          if (!counted) return std::unexpected(EngineError{EngineError::NotRestored{path, counted.error()}});
          std::tie(files, bytes) = *counted;
        }
        set_step_activity(context, run_activity::Path{path}, WithDoingLabel::Yes);
        auto compared = compare_with_disk(configuration, context, repository, snapshot.id.text + ":" + path, target);
        clear_step_activities(context);
        if (!compared) return std::unexpected(EngineError{EngineError::NotRestored{path, compared.error()}});
        push_step_result(context, run_result::WouldRestore{path, repo, id, files, bytes, shown_to, compared->counts,
                                                           std::move(compared->replaced), snapshot.time});
        continue;
      }
      std::error_code error;
      // A target with no parent gets "." as the folder to make.
      const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : ".";
      std::filesystem::create_directories(parent, error);
      // A failure to make the parent is a plain text error, not NotRestored, so restore_from does
      // not fall back on it.
      if (error) return std::unexpected(RestoreFailure{parent.string() + ": " + error.message()});
      set_step_activity(context, run_activity::Path{path}, WithDoingLabel::Yes);
      // At debug level rustic names each file it writes over, as in the comparison of a dry run.
      auto restored = run_rustic(configuration, context, repository,
                                 {"restore", "--verify-existing", "--log-level", "debug", "--",
                                  snapshot.id.text + ":" + path, target.string()},
                                 false);
      clear_step_activities(context);
      // A rustic failure becomes NotRestored, which lets restore_from try the next repository.
      if (!restored) return std::unexpected(EngineError{EngineError::NotRestored{path, restored.error()}});
      // The replaced count is given only when rustic printed a "Files:" line.
      const auto counts = files_counts(restored->stdout_text);
      push_step_result(context,
                       run_result::Restored{path, repo, id, snapshot.time, shown_to,
                                            counts ? std::optional<std::uint64_t>(counts->replace) : std::nullopt,
                                            replaced_below(target, restored->errors.to_modify)});
    }
  }
  return in_place_everywhere;
}

std::expected<void, RestoreFailure> run_test_restore_step(const Configuration& configuration,
                                                          const RunContext& context, const Repository& repository,
                                                          std::span<const Snapshot> snapshots) {
  auto holds = read_hold(configuration, context, repository);
  if (!holds) return std::unexpected(holds.error());
  for (const Snapshot& snapshot : snapshots) {
    // A stop ends the test as a success after the snapshots already done.
    if (step_stopping(context)) return {};
    const std::string id = short_snapshot_id(snapshot.id);
    set_step_activity(context, run_activity::Snapshot{id}, WithDoingLabel::Yes);
    // Dumps the whole snapshot as tar with raw output, and only its stdout_bytes go into the
    // result.
    auto dump = run_rustic(configuration, context, repository, dump_arguments(DumpArchive::Tar, snapshot.id.text),
                           true);
    if (!dump) return std::unexpected(RestoreFailure{dump.error()});
    std::vector<RestorePlan> plans;
    const BackupSource* source = snapshot_source(context.collection(), snapshot);
    // Snapshots of standard input or a service have no disk paths, so they get no plans. For any
    // other snapshot, each path is compared with the same path on disk.
    if (source == nullptr || !reads_standard_input_or_service(*source)) {
      for (const std::string& path : snapshot.paths) {
        set_step_activity(context, run_activity::Path{path}, WithDoingLabel::Yes);
        auto compared = compare_with_disk(configuration, context, repository, snapshot.id.text + ":" + path, path);
        if (!compared) return std::unexpected(RestoreFailure{compared.error()});
        plans.push_back(RestorePlan{path, compared->counts, std::move(compared->replaced)});
      }
    }
    // Activities are cleared once per snapshot, after all its comparisons, not after each path.
    clear_step_activities(context);
    push_step_result(context, run_result::TestRestored{repository.profile_name(), id, dump->stdout_bytes, std::move(plans)});
  }
  return {};
}

}  // namespace quarrytide
