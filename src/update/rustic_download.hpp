// Makes sure a usable rustic exists: finds the rustic that runs would use, and when there is
// none, or the managed copy in the install folder is older than the release this build is tested
// with, offers to download that release from rustic's own release page, checks its minisign
// signature with the key of rustic's maintainers, stages it beside the managed path, checks
// that it reports the tested version, moves it into place, and puts its folder on PATH.
// Reports through the step board's texts only. Blocking.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/semver.hpp"
#include "update/update_error.hpp"

namespace quarrytide {

// As rustic publishes them for binary installs.
inline constexpr std::string_view rustic_releases_url = "https://github.com/rustic-rs/rustic/releases/download";
inline constexpr std::string_view rustic_public_key = "RWSWSCEJEEacVeCy0va71hlrVtiW8YzMzOyJeso0Bfy/ZXq5OryWi/8T";
inline constexpr std::string_view rustic_target = "x86_64-unknown-linux-musl";

// Puts a folder on PATH for new terminals (the install module's, handed down by the command
// line); its error text, when it fails.
using AddToPath = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

struct RusticSource {
  std::string releases{rustic_releases_url};
  std::string public_key{rustic_public_key};
};

// Where the program looks and what it places, so that tests can point elsewhere.
struct RusticPlace {
  std::optional<std::filesystem::path> located;  // the rustic runs would use
  std::optional<std::filesystem::path> managed;  // the install folder's rustic
  std::optional<std::string> rustic_bin;         // QUARRYTIDE_RUSTIC_BIN, when set
  SemanticVersion tested;
};

// What is offered.
struct RusticOffer {
  enum class Kind { Download, Replace };
  Kind kind = Kind::Download;
  std::string version;  // the tested version
  std::string dir;      // the download folder
  std::string found;    // Replace: the found version, empty when unread
};

std::string rustic_download_question(const RusticOffer& offer, std::string_view releases);

// "<releases>/v<version>/rustic-v<version>-<target>.tar.gz".
std::string rustic_archive_url(std::string_view releases, std::string_view version);

// Any error ends at once; a refusal to download is no error.
[[nodiscard]] std::expected<void, UpdateError> download_rustic(bool ask, const RusticSource& source,
                                                               const RusticPlace& place, const AddToPath& add_to_path);

// The same for this process: `locate_rustic`, the install folder and the tested version.
[[nodiscard]] std::expected<void, UpdateError> download_rustic(bool ask, const AddToPath& add_to_path);

}  // namespace quarrytide
