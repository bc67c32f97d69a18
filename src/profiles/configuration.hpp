// The loaded configuration of a command or of the server: the models of the profiles that the
// selection needs, the problems of those that failed to load, the names of every profile found,
// the selection and the rustic they were read with, beside the process's services
// (`state/services.hpp`), which a reload keeps while it replaces the rest whole. Built once by
// `prepare_rustic_and_profiles` and never changed afterwards, except the `recorded_path` cells of
// its backup sources; readers on any thread may share it. Every profile costs one `rustic show-config` child, and those run in
// parallel, a few at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/settings_error.hpp"
#include "profiles/profile_error.hpp"
#include "profiles/profile_folders.hpp"
#include "profiles/profile_model.hpp"
#include "rustic/bin.hpp"
#include "rustic/cli.hpp"
#include "state/services.hpp"
#include "state/state_store.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

// Why a configuration, or one profile of it, could not be loaded: rustic could not be run or
// rejected the profile, the profile is refused, or the profile folders are unknown.
struct ConfigurationError {
  std::variant<RunnerError, ProfileError, SettingsError> reason;
};

// The error's text with every cause, outermost first, joined with ": ".
std::string to_text(const ConfigurationError& error);

// A profile that failed to load, with its error's long text.
struct ProfileProblem {
  std::string name;
  std::string error;
  friend bool operator==(const ProfileProblem&, const ProfileProblem&) = default;
};

// Through what every rustic command of the work runs.
struct RusticContext {
  std::shared_ptr<RusticRunner> runner;
  RusticBinary binary;
  bool dry_run = false;
};

// The collections and repositories that a command names; both empty: everything.
struct ProfileSelection {
  std::vector<std::string> collections;
  std::vector<std::string> repositories;
  bool empty() const { return collections.empty() && repositories.empty(); }
};

// The rustic that the profiles were read with.
struct RusticTool {
  RusticBinary binary;
  bool dry_run = false;
};

struct Configuration {
  std::map<std::string, ProfileModel> profiles;  // loaded, by name
  std::vector<ProfileProblem> problems;          // in the order examined
  std::vector<std::string> profile_names;        // every profile found, in name order
  // The profile folders that could not be listed: whatever profiles they hold are unknown.
  std::vector<UnreadableFolder> unreadable_folders;
  ProfileSelection selection;                    // after the labels were replaced by names
  RusticTool rustic;
  // The process's services; never null. Every configuration of a process shares them.
  std::shared_ptr<Services> services = std::make_shared<Services>();
};

// The rustic context of the configuration's work: the services' runner and the configuration's
// rustic.
RusticContext rustic_context(const Configuration& configuration);

// What a command hands to the preparation.
struct PrepareInput {
  std::chrono::nanoseconds stall_timeout{};
  bool dry_run = false;
  // Where the recorded paths of hooked sources are read; none reads nothing.
  std::optional<StateStore> store;
  ProfileSelection selection;
  const sys::Platform* platform = &sys::platform();
  // How long `rustic --version` may take before it is killed.
  std::chrono::milliseconds version_time_limit = std::chrono::seconds(30);
};

// Locates rustic, reads its version (a child that outlasts the time limit is killed:
// `CannotRun`), refuses one that is too old (`TooOld`, `judge_rustic_version`; no version
// in its answer: `NoVersion`), gives the process's services (their registry and stop are the
// caller's; none: new ones) the input's store and platform and a runner with the stall time-out
// that ends on their stop, and loads the profiles.
[[nodiscard]] std::expected<Configuration, ConfigurationError> prepare_rustic_and_profiles(
    const PrepareInput& input, std::shared_ptr<Services> services);

// rustic located and its version read and judged as `prepare_rustic_and_profiles` does it.
[[nodiscard]] std::expected<RusticBinary, ConfigurationError> check_rustic(const sys::Platform& platform,
                                                                           std::chrono::milliseconds time_limit);

// Loads the profiles that the selection needs. Fails only when the profile folders are unknown
// or a selected repository has no profile file (`NotFound`); a profile that fails is a problem.
// The services' store, runner and platform are the ones used.
[[nodiscard]] std::expected<Configuration, ConfigurationError> load_configuration(std::shared_ptr<Services> services,
                                                                                  RusticTool rustic,
                                                                                  ProfileSelection selection);

// Reads one profile through rustic into its model, with the recorded paths of hooked sources
// that are missing now (read from `store` under the profile's name and the entry's sources).
[[nodiscard]] std::expected<ProfileModel, ConfigurationError> load_rustic_profile(
    const RusticContext& rustic, const StateStore* store, std::string_view name, const std::filesystem::path& folder,
    const sys::Platform& platform = sys::platform());

// `rustic -P <name> show-config` in the profile's folder, parsed. A non-zero exit is
// `InvalidProfile` with rustic's failure; output that is no TOML is `NotToml`, without its text.
[[nodiscard]] std::expected<ProfileTable, ConfigurationError> read_show_config(const RusticContext& rustic,
                                                                               std::string_view name,
                                                                               const std::filesystem::path& folder);

// A collection's label: its own name, or the stem (a beginning that ends before a separator)
// that it shares with all its copy targets and with no other profile.
std::string collection_family_prefix(std::string_view name, const std::vector<std::string>& targets,
                                     const std::vector<std::string>& profile_names);

// Logs every profile problem (errors), every unreadable profile folder and a rustic newer than
// the tested one (warnings). Returns 2 when there were problems, else 1 when a warning was
// written, else 0.
std::uint8_t log_configuration_warnings(const Configuration& configuration);

}  // namespace quarrytide
