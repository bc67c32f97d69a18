/*
 * Locates rustic and checks its version on a side thread while the profiles the selection needs
 * are read through `rustic show-config` children run a few at a time, then gathers their models
 * into a `Configuration`. `load_configuration` scans the profile folders and narrows the files to
 * what the selection needs. It loads them and turns each failure into a problem, except profiles
 * that rustic rejects in the current folder when they were not named. It then adds the collections
 * that copy to selected repositories and any missing copy targets, fills the name list, and
 * finally swaps selected labels for collection names. That order matters: `resolve_labels` reads
 * `profile_names`, and the later loading steps skip what the first load already put in `profiles`.
 */
#include "profiles/configuration.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>

#include "base/log_record_json.hpp"
#include "base/log_sink.hpp"
#include "base/try.hpp"
#include "base/utf8_text.hpp"
#include "rustic/output.hpp"
#include "rustic/runner.hpp"
#include "state/repo_facts.hpp"
#include "sys/child_process.hpp"

namespace quarrytide {
namespace {

// Visitor for `to_text`: runner and settings errors give their long text, profile errors their
// plain text.
struct ConfigurationErrorText {
  std::string operator()(const RunnerError& error) const { return to_long_text(error); }
  std::string operator()(const ProfileError& error) const { return to_text(error); }
  std::string operator()(const SettingsError& error) const { return to_long_text(error); }
};

// Null when the services hold no store; `load_rustic_profile` then reads no recorded paths.
const StateStore* store_of(const Configuration& configuration) {
  return configuration.services->store ? &*configuration.services->store : nullptr;
}

bool is_separator(char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }

// Whether `text` is `stem` followed by a separator and more.
bool extends_stem(std::string_view text, std::string_view stem) {
  // Example: text "home-usb" with stem "home" is longer, starts with it, and has '-' at index 4,
  // so true; "home" itself or "homes" gives false.
  return text.size() > stem.size() && text.starts_with(stem) && is_separator(text[stem.size()]);
}

// True only for a runner error whose rustic error is `InvalidProfile`, which `read_show_config`
// gives when `show-config` exits unsuccessfully.
bool is_invalid_profile(const ConfigurationError& error) {
  const auto* runner = std::get_if<RunnerError>(&error.reason);
  if (runner == nullptr) return false;
  const auto* rustic = std::get_if<RusticError>(&runner->reason);
  return rustic != nullptr && rustic->is<RusticError::InvalidProfile>();
}

// Runs `work(0 … count-1)` on a few threads at once (the caller's among them) and returns when
// every index is done. Each rustic child is a process of its own, so more threads than cores
// would only make them queue for the processor.
template <typename Work>
void run_in_parallel(std::size_t count, Work work) {
  // The shared counter hands each index to exactly one worker; a worker stops at the first index
  // at or past `count`.
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t index = next++; index < count; index = next++) work(index);
  };
  // `wanted` counts the caller's thread too, hence the loop starting at 1; at least 2 even when
  // `hardware_concurrency` reports 0, never more than `count`. Example: 5 files on 8 cores gives 4
  // helpers plus the caller; 0 files starts no helper and the caller's loop ends at once.
  std::size_t wanted = std::min<std::size_t>(count, std::max(2u, std::thread::hardware_concurrency()));
  std::vector<std::jthread> helpers;
  for (std::size_t started = 1; started < wanted; ++started) {
    try {
      helpers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // the threads already there, and this one, do the rest
    }
  }
  // The caller works too; the `jthread`s in `helpers` are joined when the vector is destroyed on
  // return, so every index is done before the function ends.
  worker();
}

using LoadResult = std::expected<ProfileModel, ConfigurationError>;

std::vector<LoadResult> load_profiles(const RusticContext& rustic, const StateStore* store,
                                      const std::vector<ProfileFile>& files, const sys::Platform& platform) {
  // Each slot is written by only the worker that took its index, so no lock is needed, and the
  // results keep the order of `files`.
  std::vector<std::optional<LoadResult>> slots(files.size());
  run_in_parallel(files.size(), [&](std::size_t index) {
    slots[index] = load_rustic_profile(rustic, store, files[index].name, files[index].folder, platform);
  });
  std::vector<LoadResult> results;
  results.reserve(slots.size());
  // Every slot is filled by now, since `run_in_parallel` returns only after all indexes ran.
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

void append_new_pair(std::vector<ProfileFile>& pairs, ProfileFile pair) {
  // A linear search keeps the first occurrence and the order of arrival.
  if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(std::move(pair));
}

// What the selection needs read: everything without a selection; else each named profile where
// rustic would find it, a collection name that is no file standing for the profiles named after
// it (or, with none, for every profile, so that the selection error can list the collections).
std::expected<std::vector<ProfileFile>, ConfigurationError> profiles_to_load(const std::vector<ProfileFile>& scanned,
                                                                            const ProfileSelection& selection,
                                                                            const sys::Platform& platform) {
  if (selection.empty()) return scanned;
  // When the folders are unknown, collections still fall back to the scanned files; only a
  // repository name turns that into an error.
  auto folders = profile_folders(current_profile_folder(platform), platform);
  std::vector<ProfileFile> pairs;
  for (const auto& name : selection.collections) {
    if (folders) {
      // A collection name that is a profile file where rustic looks is loaded from that folder,
      // without its family.
      if (auto folder = find_profile_folder(name, *folders)) {
        append_new_pair(pairs, {name, *folder});
        continue;
      }
    }
    // Otherwise the family is the scanned files that extend the name, e.g. "home" picks "home-usb"
    // and "home.nas"; with none, every scanned file is loaded.
    std::vector<ProfileFile> family;
    std::copy_if(scanned.begin(), scanned.end(), std::back_inserter(family),
                 [&](const ProfileFile& file) { return extends_stem(file.name, name); });
    for (auto& file : family.empty() ? scanned : family) append_new_pair(pairs, file);
  }
  for (const auto& name : selection.repositories) {
    if (!folders) return std::unexpected(ConfigurationError{folders.error()});
    auto folder = find_profile_folder(name, *folders);
    // `NotFound` carries the searched folders for its message.
    if (!folder) {
      return std::unexpected(
          ConfigurationError{ProfileError{ProfileError::NotFound{name, display_profile_folders(*folders)}}});
    }
    append_new_pair(pairs, {name, *folder});
  }
  return pairs;
}

bool names_any(const std::vector<std::string>& targets, const std::vector<std::string>& names) {
  return std::any_of(targets.begin(), targets.end(), [&](const auto& target) { return holds_name(names, target); });
}

// The collections that copy to a selected repository which is no collection itself: every
// profile not loaded yet is read, and those collections are kept. A copy target selected as a
// collection is looked up the same way, so that its error can name its collections.
std::expected<void, ConfigurationError> load_repository_owners(Configuration& configuration,
                                                               const sys::Platform& platform) {
  // Selected collection names that loaded as plain repositories count as repositories here.
  std::vector<std::string> repositories = configuration.selection.repositories;
  for (const auto& name : configuration.selection.collections) {
    if (auto found = configuration.profiles.find(name); found != configuration.profiles.end() &&
                                                        !found->second.is_collection()) {
      repositories.push_back(name);
    }
  }
  // Only a name that loaded as a non-collection needs owners; without one the second scan is
  // skipped.
  bool needed = std::any_of(repositories.begin(), repositories.end(), [&](const auto& name) {
    auto found = configuration.profiles.find(name);
    return found != configuration.profiles.end() && !found->second.is_collection();
  });
  if (!needed) return {};
  // A fresh scan without the non-UTF-8 and unreadable outputs; profiles already loaded are not
  // read again.
  auto scanned = scan_profile_files(platform);
  if (!scanned) return std::unexpected(ConfigurationError{scanned.error()});
  std::vector<ProfileFile> unloaded;
  for (auto& file : *scanned) {
    if (!configuration.profiles.contains(file.name)) unloaded.push_back(std::move(file));
  }
  for (auto& result : load_profiles(rustic_context(configuration), store_of(configuration), unloaded, platform)) {
    // Failed loads are dropped without a problem, and only collections copying to one of the names
    // are kept; `try_emplace` never replaces a loaded profile.
    if (result && result->is_collection() && names_any(result->copy_targets, repositories)) {
      configuration.profiles.try_emplace(result->name, std::move(*result));
    }
  }
  return {};
}

// Copy targets that the selection did not load, read from the folder of the collection that
// names them. A target that fails is left missing, without a problem.
void load_missing_targets(Configuration& configuration, const sys::Platform& platform) {
  // The set drops duplicate (target, folder) pairs; one target named from two folders yields two
  // loads, and `try_emplace` keeps the first in the set's order.
  std::set<std::pair<std::string, std::filesystem::path>> wanted;
  for (const auto& [name, profile] : configuration.profiles) {
    if (!profile.is_collection()) continue;
    for (const auto& target : profile.copy_targets) {
      if (!configuration.profiles.contains(target)) wanted.emplace(target, profile.folder);
    }
  }
  std::vector<ProfileFile> files;
  for (const auto& [name, folder] : wanted) files.push_back({name, folder});
  for (auto& result : load_profiles(rustic_context(configuration), store_of(configuration), files, platform)) {
    // Only a target that loaded and has a repository location is added; everything else stays
    // missing.
    if (result && result->location) configuration.profiles.try_emplace(result->name, std::move(*result));
  }
}

// A selected collection name that is a collection's label stands for that collection.
void resolve_labels(Configuration& configuration) {
  // Each selected name is compared with the label of every collection in map name order; the first
  // match replaces it, and an unmatched name stays as it is.
  for (auto& selected : configuration.selection.collections) {
    for (const auto& [name, profile] : configuration.profiles) {
      if (!profile.is_collection()) continue;
      if (collection_family_prefix(name, profile.copy_targets, configuration.profile_names) == selected) {
        selected = name;
        break;
      }
    }
  }
}

// `rustic --version`, read and judged: `CannotRun` when it cannot be run or outlasts the time
// limit, `NoVersion` without a version in its answer, `TooOld` below the tested major and minor
// version.
std::expected<SemanticVersion, ConfigurationError> probe_rustic_version(const std::filesystem::path& program,
                                                                        std::chrono::milliseconds time_limit) {
  auto rustic_error = [](RusticError::Reason reason) {
    return ConfigurationError{RunnerError{RusticError{std::move(reason)}}};
  };
  sys::ChildSpec probe{.program = program, .arguments = {"--version"}, .environment = rustic_environment()};
  // A child that cannot start or outlasts `time_limit` ends here as `CannotRun` with its error.
  auto answered = sys::run_child_captured(probe, time_limit);
  if (!answered) return std::unexpected(rustic_error(RusticError::CannotRun{answered.error()}));
  // The output is made valid UTF-8 before the version is looked for in it.
  std::string output = valid_utf8(answered->out);
  auto version = rustic_version_probe(output);
  if (!version) {
    return std::unexpected(rustic_error(RusticError::NoVersion{std::string(trim_white_space(output))}));
  }
  auto tested = tested_rustic_version();
  // Without a tested version nothing is refused; untested newer versions are only warned about in
  // `log_configuration_warnings`.
  if (tested && judge_rustic_version(*version, *tested) == RusticVersionFit::TooOld) {
    return std::unexpected(rustic_error(RusticError::TooOld{*version}));
  }
  return *version;
}

}  // namespace

std::string to_text(const ConfigurationError& error) { return std::visit(ConfigurationErrorText{}, error.reason); }

namespace {

std::expected<std::filesystem::path, ConfigurationError> located_rustic(const sys::Platform& platform) {
  auto located = locate_rustic(platform);
  // Not finding rustic is reported as `CannotRun` with `no_such_file_or_directory`.
  if (!located) {
    return std::unexpected(ConfigurationError{
        RunnerError{RusticError{RusticError::CannotRun{std::make_error_code(std::errc::no_such_file_or_directory)}}}});
  }
  return *located;
}

}  // namespace

std::expected<RusticBinary, ConfigurationError> check_rustic(const sys::Platform& platform,
                                                             std::chrono::milliseconds time_limit) {
  const std::filesystem::path program = QT_TRY(located_rustic(platform));
  const SemanticVersion version = QT_TRY(probe_rustic_version(program, time_limit));
  return RusticBinary{version, program};
}

std::expected<Configuration, ConfigurationError> prepare_rustic_and_profiles(const PrepareInput& input,
                                                                             std::shared_ptr<Services> services) {
  const sys::Platform& platform = *input.platform;
  // Located first, so the probe thread and the runner use the same program path.
  const std::filesystem::path program = QT_TRY(located_rustic(platform));
  // The version is asked beside the profiles' `show-config` children; a refused version is the
  // only error reported, and whatever the profiles gave is dropped.
  std::optional<std::expected<SemanticVersion, ConfigurationError>> version;
  // The lambda captures `program`, `input` and `version` by reference, so the thread must be
  // joined before they go out of scope, which happens before any return below. When no thread can
  // be started the probe runs here, before the profiles.
  std::thread probe;
  try {
    probe = std::thread([&] { version = probe_rustic_version(program, input.version_time_limit); });
  } catch (const std::system_error&) {
    version = probe_rustic_version(program, input.version_time_limit);
  }
  // A null `services` gets fresh ones.
  if (!services) services = std::make_shared<Services>();
  if (input.store) services->use_store(*input.store);
  // The runner's stop check reads the services' stop token, so a stop request ends rustic runs in
  // progress.
  services->runner = std::make_shared<SystemRusticRunner>(input.stall_timeout, system_clock(),
                                                          [stop = services->stop()] { return stop.stop_requested(); });
  services->platform = &platform;
  // The binary's version is an empty placeholder while the probe runs; it is filled in once the
  // probe's result is known.
  auto configuration =
      load_configuration(std::move(services),
                         RusticTool{.binary = {SemanticVersion{}, program}, .dry_run = input.dry_run}, input.selection);
  // Joined before `version` is read.
  if (probe.joinable()) probe.join();
  // A refused version is returned even when the configuration failed too, and the configuration is
  // dropped.
  if (!*version) return std::unexpected(std::move(*version).error());
  if (configuration) configuration->rustic.binary.version = **version;
  return configuration;
}

RusticContext rustic_context(const Configuration& configuration) {
  // The runner pointer is shared, so every context built from one configuration runs through the
  // same runner.
  return {.runner = configuration.services->runner,
          .binary = configuration.rustic.binary,
          .dry_run = configuration.rustic.dry_run};
}

std::expected<Configuration, ConfigurationError> load_configuration(std::shared_ptr<Services> services,
                                                                    RusticTool rustic, ProfileSelection selection) {
  const sys::Platform& platform = *services->platform;
  std::vector<std::filesystem::path> not_utf8;
  std::vector<UnreadableFolder> unreadable;
  // The scan also collects file names that are no UTF-8 and folders that could not be listed, both
  // reported below.
  auto scanned = scan_profile_files(platform, &not_utf8, &unreadable);
  if (!scanned) return std::unexpected(ConfigurationError{scanned.error()});
  auto pairs = QT_TRY(profiles_to_load(*scanned, selection, platform));

  Configuration configuration{.unreadable_folders = std::move(unreadable),
                              .selection = std::move(selection),
                              .rustic = std::move(rustic),
                              .services = std::move(services)};
  // When the current folder is unknown nothing is set aside.
  auto here = current_profile_folder(platform);
  std::set<std::string> set_aside;
  // `results` is index-aligned with `pairs`.
  auto results = load_profiles(rustic_context(configuration), store_of(configuration), pairs, platform);
  for (std::size_t index = 0; index < pairs.size(); ++index) {
    const auto& [name, folder] = pairs[index];
    auto& result = results[index];
    if (result) {
      // A name loaded twice keeps the later model.
      configuration.profiles.insert_or_assign(name, std::move(*result));
      continue;
    }
    // Other tools keep TOML files in working folders too; rustic's refusal of one is news only
    // when the user named it.
    bool named = holds_name(configuration.selection.collections, name) ||
                 holds_name(configuration.selection.repositories, name);
    // A set-aside name is also left out of `profile_names` further down.
    if (here && sys::same_folder(folder, *here) && is_invalid_profile(result.error()) && !named) {
      set_aside.insert(name);
      continue;
    }
    configuration.problems.push_back({name, to_text(result.error())});
  }
  // Files refused in the current folder are reported only without a selection or when the user
  // named them.
  for (auto& [name, refused] : profiles_left_out_here(platform)) {
    if (configuration.selection.empty() || holds_name(configuration.selection.collections, name) ||
        holds_name(configuration.selection.repositories, name)) {
      configuration.problems.push_back({name, to_text(refused)});
    }
  }
  for (const auto& file : not_utf8) {
    // The problem's name is the file's stem made valid UTF-8, since the real name cannot be kept
    // as text.
    configuration.problems.push_back({valid_utf8(file.stem().string()),
                                      to_text(ProfileError{ProfileError::NameNotUtf8{valid_utf8(file.string())}})});
  }

  // Needs the profiles loaded above; its scan failure ends the load.
  QT_TRY_VOID(load_repository_owners(configuration, platform));
  load_missing_targets(configuration, platform);
  // `profile_names` follows the scan order, minus set-aside names, and must be complete before
  // `resolve_labels`.
  for (const auto& file : *scanned) {
    if (!set_aside.contains(file.name)) configuration.profile_names.push_back(file.name);
  }
  resolve_labels(configuration);
  return configuration;
}

std::expected<ProfileModel, ConfigurationError> load_rustic_profile(const RusticContext& rustic,
                                                                    const StateStore* store, std::string_view name,
                                                                    const std::filesystem::path& folder,
                                                                    const sys::Platform& platform) {
  // A profile file that is refused never reaches rustic.
  if (auto refused = open_profile_file(folder, name, platform)) return std::unexpected(ConfigurationError{std::move(*refused)});
  auto table = QT_TRY(read_show_config(rustic, name, folder));
  auto model = QT_TRY_WITH(read_profile_model(name, folder, table, platform),
                           [](ProfileError error) { return ConfigurationError{std::move(error)}; });
  // Recorded paths are read only with a store, only for hooked sources, and set only when the
  // store returns some.
  if (store != nullptr) {
    for (auto& source : model.sources) {
      if (!source.is_hooked()) continue;
      if (auto paths = read_hooked_paths(*store, model.name, source.sources)) source.recorded_path->set_value(*paths);
    }
  }
  return model;
}

std::expected<ProfileTable, ConfigurationError> read_show_config(const RusticContext& rustic, std::string_view name,
                                                                 const std::filesystem::path& folder) {
  UnrecordedCalls calls;
  RusticInvocation invocation{.profile = std::string(name), .folder = folder, .args = {"show-config"}};
  // The calls are not recorded, and no output handler is passed.
  auto output = rustic.runner->run(invocation, calls, nullptr);
  if (!output) return std::unexpected(ConfigurationError{std::move(output.error())});
  // A failed exit is `InvalidProfile`, which lets `load_configuration` set such profiles aside.
  if (!output->success) {
    return std::unexpected(
        ConfigurationError{RunnerError{RusticError{RusticError::InvalidProfile{failure_from_output(*output)}}}});
  }
  auto table = ProfileTable::parse(output->stdout_text);
  if (!table) return std::unexpected(ConfigurationError{std::move(table.error())});
  return std::move(*table);
}

std::string collection_family_prefix(std::string_view name, const std::vector<std::string>& targets,
                                     const std::vector<std::string>& profile_names) {
  auto all_extend = [&](std::string_view stem) {
    return std::all_of(targets.begin(), targets.end(), [&](const auto& target) { return extends_stem(target, stem); });
  };
  // No copy targets: the label is the name itself.
  if (targets.empty()) return std::string(name);
  std::optional<std::string_view> candidate;
  if (all_extend(name)) {
    candidate = name;
  } else {
    // Stems are tried from the longest down; `end-- > 1` stops before index 0, so the stem is
    // never empty. Example: "home-all" with targets "home-usb" and "home-nas" fails as a whole
    // name, then at the '-' at index 4 the stem "home" fits both.
    for (std::size_t end = name.size(); end-- > 1;) {
      if (is_separator(name[end]) && all_extend(name.substr(0, end))) {
        candidate = name.substr(0, end);
        break;
      }
    }
  }
  if (!candidate) return std::string(name);
  // A profile named exactly the stem, or extending it, that is neither this collection nor one of
  // its targets makes the label the full name; in the example, a profile "home-old" would keep
  // "home-all".
  for (const auto& other : profile_names) {
    bool in_family = other == *candidate || extends_stem(other, *candidate);
    if (in_family && other != name && !holds_name(targets, other)) return std::string(name);
  }
  return std::string(*candidate);
}

std::uint8_t log_configuration_warnings(const Configuration& configuration) {
  for (const auto& problem : configuration.problems) {
    // Each problem is logged as an error with kind "unreadable" under the profile's name.
    Json value = {{"event", {{"error", problem.error}, {"kind", "unreadable"}}}};
    detail::write_log_record_json(log_target::quarrytide, LogLevel::Error, problem.name, problem.error, std::move(value));
  }
  // 2 when there are problems; the later `max` calls never lower it, so warnings raise it only
  // from 0 to 1.
  std::uint8_t level = configuration.problems.empty() ? 0 : 2;
  for (const auto& folder : configuration.unreadable_folders) {
    const std::string dir = valid_utf8(folder.folder.string());
    Json value = {{"event", {{"dir", dir}, {"error", folder.error}, {"kind", "folder-unreadable"}}}};
    detail::write_log_record_json(log_target::quarrytide, LogLevel::Warn, std::nullopt,
                                  display_unreadable_folder(folder), std::move(value));
    level = std::max<std::uint8_t>(level, 1);
  }
  auto tested = tested_rustic_version();
  const auto& found = configuration.rustic.binary.version;
  // Only an `Untested` fit warns; a too-old rustic was already refused at preparation.
  if (tested && judge_rustic_version(found, *tested) == RusticVersionFit::Untested) {
    Json value = {{"event", {{"found", display_semantic_version(found)}, {"kind", "rustic-untested"}}}};
    detail::write_log_record_json(log_target::quarrytide, LogLevel::Warn, std::nullopt,
                                  display_rustic_untested(found), std::move(value));
    level = std::max<std::uint8_t>(level, 1);
  }
  return level;
}

}  // namespace quarrytide
