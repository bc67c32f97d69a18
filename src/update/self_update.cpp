/*
 * Updates the running program from the configured release source. It reads the latest release
 * record and compares its tag with the running version. It stops early when already current, on a
 * dry run, or when a package manager seems to own the executable. Otherwise it finds
 * "dist-manifest.json" among the assets, picks the executable-zip artifact for this target, and
 * downloads the archive through the release asset of the same name. It checks the manifest's
 * sha256 and the attestation, extracts the executable, stages and version-checks it, then renames
 * it in, keeping the old file as "<name>.old".
 */
#include "update/self_update.hpp"

#include <fmt/core.h>

#include <fstream>

#include "base/hex.hpp"
#include "base/i18n.hpp"
#include "base/settings.hpp"
#include "base/version.hpp"
#include "rustic/bin.hpp"
#include "sys/files.hpp"
#include "sys/platform.hpp"
#include "update/release_download.hpp"
#include "update/release_keys.hpp"

namespace quarrytide {

namespace {

constexpr std::string_view artifact_kind = "executable-zip";
constexpr std::string_view packed_kind = "executable";

// Only A–Z are changed; every other byte, including non-ASCII, is left as is.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Looks for an exact line equal to `path` in each "*.list" file of `info`. An unreadable folder
// gives false, and an unreadable list file contributes no lines.
bool listed_by_dpkg(const std::filesystem::path& path, const std::filesystem::path& info) {
  std::error_code error;
  std::filesystem::directory_iterator entries(info, error);
  if (error) return false;
  const std::string wanted = path.string();
  for (const auto& entry : entries) {
    if (entry.path().extension() != ".list") continue;
    std::ifstream list(entry.path());
    std::string line;
    while (std::getline(list, line)) {
      if (line == wanted) return true;
    }
  }
  return false;
}

// Walks artifacts in name order and returns the first that has the artifact kind, a triple passing
// `test`, an executable entry with a path, and a "sha256" checksum. An artifact lacking any of
// these is skipped, not treated as an error.
template <typename Test>
std::optional<SelectedArtifact> select_manifest_artifact(const Manifest& manifest, Test test) {
  for (const auto& [name, artifact] : manifest.artifacts) {
    if (artifact.kind != artifact_kind) continue;
    bool fits = false;
    for (const auto& triple : artifact.target_triples) fits = fits || test(triple);
    if (!fits) continue;
    // Only the first "executable" entry counts; if it has no path the artifact is skipped, even
    // when a later entry has one.
    const Packed* executable = nullptr;
    for (const auto& packed : artifact.assets) {
      if (packed.kind == packed_kind) {
        executable = &packed;
        break;
      }
    }
    auto checksum = artifact.checksums.find("sha256");
    if (executable != nullptr && executable->path && checksum != artifact.checksums.end()) {
      return SelectedArtifact{name, *executable->path, checksum->second};
    }
  }
  return std::nullopt;
}

// Example: "dist/bin/tool" gives "tool"; a path with no '/' is returned whole.
std::string file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Resolution falls back to the path as given. The dpkg lists are checked first, then the folder
// names, then writability.
std::optional<PackageManager> detect_package_manager(const std::filesystem::path& path, const PackageFacts& facts) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) resolved = path;
  if (listed_by_dpkg(resolved, facts.dpkg_info)) return PackageManager::System;
  // Climbs one folder at a time until the root, where `has_relative_path` is false. Example:
  // "/opt/x/Cellar/q/1/bin/q" meets "cellar" and gives Homebrew. Nix needs "store" directly under
  // "/nix".
  for (auto current = resolved; current.has_relative_path(); current = current.parent_path()) {
    const std::string name = lower_ascii(current.filename().string());
    if (name == "cellar") return PackageManager::Homebrew;
    auto parent = current.parent_path();
    if (name == "store" && lower_ascii(parent.filename().string()) == "nix" && parent.parent_path() == "/") {
      return PackageManager::Nix;
    }
  }
  // A folder the process cannot write to is reported as System-managed, so no staging is attempted
  // there.
  if (!sys::writable_by_process(resolved.parent_path())) return PackageManager::System;
  return std::nullopt;
}

// System falls out of the switch to the generic hint, as would any other value.
std::string package_manager_update_hint(PackageManager manager) {
  switch (manager) {
    case PackageManager::Homebrew: return message_text("update-with-homebrew");
    case PackageManager::Nix: return message_text("update-with-nix");
    case PackageManager::System: break;
  }
  return message_text("update-with-system");
}

// Every leading 'v' is stripped: "v1.2.3" and "vv1.2.3" both parse as 1.2.3.
std::optional<SemanticVersion> tag_version(std::string_view tag) {
  while (!tag.empty() && tag.front() == 'v') tag.remove_prefix(1);
  return parse_semantic_version(tag);
}

// Every artifact is tried for the exact target first; the compatible target is tried only when
// none fits exactly.
std::optional<SelectedArtifact> select_target_artifact(const Manifest& manifest) {
  if (auto exact = select_manifest_artifact(manifest, [](const std::string& t) { return t == release_target; })) {
    return exact;
  }
  return select_manifest_artifact(manifest, [](const std::string& t) { return t == release_compatible_target; });
}

// Example: "/usr/local/bin/q" gives "/usr/local/bin/q.old".
std::filesystem::path old_executable_path(const std::filesystem::path& executable) {
  auto old = executable;
  old += ".old";
  return old;
}

// Errors are ignored, so a missing ".old" file is no problem.
void remove_old_executable(const std::filesystem::path& executable) {
  std::error_code ignored;
  std::filesystem::remove(old_executable_path(executable), ignored);
}

// Trailing spaces and newlines are trimmed before the checks, so a setting of only white space
// counts as Off.
std::expected<ReleaseSource, SelfUpdateError> release_source_from_settings() {
  std::string base = read_setting(setting::RELEASE_URL).value_or("");
  while (!base.empty() && (base.back() == ' ' || base.back() == '\n')) base.pop_back();
  if (base.empty()) return std::unexpected(SelfUpdateError{SelfUpdateError::Off{}});
  if (!base.starts_with("https://")) return std::unexpected(SelfUpdateError{SelfUpdateError::NotHttps{base}});
  while (base.ends_with('/')) base.pop_back();
  auto keys = release_keys_from_settings();
  if (!keys) return std::unexpected(std::move(keys.error()));
  return ReleaseSource{std::move(base), std::move(*keys)};
}

std::expected<UpdateEvent, UpdateError> self_update(bool dry_run, const ReleaseSource& source,
                                                    const SelfUpdateContext& context) {
  auto self_error = [](auto reason) { return std::unexpected(UpdateError{SelfUpdateError{std::move(reason)}}); };
  const std::string latest_url = source.base + "/releases/latest";
  auto release_body = fetch_release_url(latest_url);
  if (!release_body) return std::unexpected(UpdateError{std::move(release_body.error())});
  auto release = read_release(*release_body);
  if (!release) return self_error(SelfUpdateError::Unreadable{latest_url, release.error()});
  auto latest = tag_version(release->tag_name);
  if (!latest) return self_error(SelfUpdateError::BadTag{release->tag_name});
  const std::string from = display_semantic_version(context.current);
  const std::string to = display_semantic_version(*latest);
  // Build metadata does not count: a rebuild of the running version is no update.
  if (!(*latest > context.current)) return UpdateEvent{update_event::Current{from}};
  if (dry_run) return UpdateEvent{update_event::Available{from, to}};
  // Placed after the dry-run return, so a dry run reports Available even for a packaged install.
  if (auto manager = detect_package_manager(context.executable, context.facts)) {
    return UpdateEvent{update_event::Packaged{from, to, package_manager_update_hint(*manager)}};
  }
  // A missing key is refused only once a newer unpackaged update is really to be installed.
  if (source.keys.empty()) return self_error(SelfUpdateError::NoKey{});

  // The first asset with exactly the manifest's name is used.
  const ReleaseAsset* manifest_asset = nullptr;
  for (const auto& asset : release->assets) {
    if (asset.name == release_manifest_name) {
      manifest_asset = &asset;
      break;
    }
  }
  if (manifest_asset == nullptr) return self_error(SelfUpdateError::NoManifest{release->tag_name});
  auto manifest_body = fetch_release_url(manifest_asset->browser_download_url);
  if (!manifest_body) return std::unexpected(UpdateError{std::move(manifest_body.error())});
  auto manifest = read_manifest(*manifest_body);
  if (!manifest) return self_error(SelfUpdateError::Unreadable{manifest_asset->browser_download_url, manifest.error()});
  auto artifact = select_target_artifact(*manifest);
  if (!artifact) return self_error(SelfUpdateError::NoArchive{release->tag_name});
  // The archive is found by matching the selected artifact's name against the release asset names;
  // the first match wins.
  const ReleaseAsset* archive_asset = nullptr;
  for (const auto& asset : release->assets) {
    if (asset.name == artifact->name) {
      archive_asset = &asset;
      break;
    }
  }
  if (archive_asset == nullptr) return self_error(SelfUpdateError::NoArchive{release->tag_name});
  const std::string& archive_url = archive_asset->browser_download_url;
  auto archive = fetch_release_url(archive_url);
  if (!archive) return std::unexpected(UpdateError{std::move(archive.error())});
  // The digest is compared exactly as text with `sha256_hex`'s output, before the attestation
  // check and before extraction.
  if (sha256_hex(*archive) != artifact->sha256) return self_error(SelfUpdateError::Checksum{archive_url});
  if (auto attested = verify_attestation(source, release->tag_name, to, archive_url, *archive); !attested) {
    return std::unexpected(UpdateError{std::move(attested.error())});
  }
  // Only the last component of the manifest path is passed, matching how the extraction compares
  // names.
  auto executable = extract_packed_file(archive_url, *archive, file_name_of(artifact->path), ArchiveFormat::Zip);
  if (!executable) return std::unexpected(UpdateError{std::move(executable.error())});

  auto staged = stage_executable(context.executable, *executable);
  if (!staged) return std::unexpected(UpdateError{std::move(staged.error())});
  // The staged file must run and report exactly the new tag's version.
  auto refusal = staged_version_refusal(*staged, *latest);
  if (refusal) {
    std::error_code ignored;
    std::filesystem::remove(*staged, ignored);
    return self_error(SelfUpdateError::NotRunnable{to, *refusal});
  }
  // The running file is hard-linked as "<name>.old" before the rename, replacing any earlier
  // ".old".
  if (auto replaced = replace_with_staged(*staged, context.executable, old_executable_path(context.executable));
      !replaced) {
    return std::unexpected(UpdateError{std::move(replaced.error())});
  }
  return UpdateEvent{update_event::Updated{from, to}};
}

// The source is checked first, so Off or NotHttps is reported before the executable is located.
// `program_version` must parse, or BadTag names it.
std::expected<UpdateEvent, UpdateError> self_update(bool dry_run) {
  auto source = release_source_from_settings();
  if (!source) return std::unexpected(UpdateError{std::move(source.error())});
  auto executable = sys::running_executable();
  if (!executable) return std::unexpected(UpdateError{SelfUpdateError{SelfUpdateError::NoPath{}}});
  auto current = parse_semantic_version(program_version);
  if (!current) return std::unexpected(UpdateError{SelfUpdateError{SelfUpdateError::BadTag{std::string(program_version)}}});
  return self_update(dry_run, *source, SelfUpdateContext{*executable, *current});
}

}  // namespace quarrytide
