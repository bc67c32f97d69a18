// The self-update: finds the latest of our releases, compares it with the running version,
// and, unless only asked to look, downloads the build for this computer, checks its checksum
// and its attestation, stages the executable beside the running one, checks that it runs and
// answers with the release's version, and renames it over the running executable (the old one
// kept as "<name>.old" until the new one has started). An executable that a package manager
// installed is never replaced: the event says how to update it instead. Blocking.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/semver.hpp"
#include "runs/events.hpp"
#include "update/attestation.hpp"
#include "update/release_records.hpp"
#include "update/update_error.hpp"

namespace quarrytide {

enum class PackageManager { Homebrew, Nix, System };

// Where a package manager's records are, so that tests can point elsewhere.
struct PackageFacts {
  std::filesystem::path dpkg_info = "/var/lib/dpkg/info";
};

// The package manager that installed the executable at `path`: Homebrew under a "Cellar"
// folder, Nix under "/nix/store", System when a Debian package lists it or this user cannot
// write its folder; none otherwise. The path is resolved first (links followed).
[[nodiscard]] std::optional<PackageManager> detect_package_manager(const std::filesystem::path& path,
                                                                   const PackageFacts& facts = {});

// How to update with that package manager, in the current language.
std::string package_manager_update_hint(PackageManager manager);

// The release tag as a version: every leading lower-case "v" dropped; none when the rest is
// not a semantic version.
[[nodiscard]] std::optional<SemanticVersion> tag_version(std::string_view tag);

struct SelectedArtifact {
  std::string name;
  std::string path;
  std::string sha256;
};

// The artifact to download: a zip for our target, else for a compatible one, whose first
// "executable" entry has a path and which has a "sha256" checksum.
[[nodiscard]] std::optional<SelectedArtifact> select_target_artifact(const Manifest& manifest);

struct SelfUpdateContext {
  std::filesystem::path executable;  // the running executable
  SemanticVersion current;
  PackageFacts facts{};
};

// The release source of the settings: `QUARRYTIDE_RELEASE_URL` (https; empty: updates are off)
// and the keys of the file `QUARRYTIDE_RELEASE_KEYS` names, else the built-in ones. An elevated
// process refuses a key file that others could change.
[[nodiscard]] std::expected<ReleaseSource, SelfUpdateError> release_source_from_settings();

// The whole update against `source`; see the top of this file.
[[nodiscard]] std::expected<UpdateEvent, UpdateError> self_update(bool dry_run, const ReleaseSource& source,
                                                                  const SelfUpdateContext& context);

// The same for this process: its settings, its executable and its version.
[[nodiscard]] std::expected<UpdateEvent, UpdateError> self_update(bool dry_run);

// Where the replaced executable is kept until the new one has started.
std::filesystem::path old_executable_path(const std::filesystem::path& executable);

// Removes the kept old executable beside `executable`, if any. Errors are ignored.
void remove_old_executable(const std::filesystem::path& executable);

}  // namespace quarrytide
