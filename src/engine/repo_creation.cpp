/*
 * Decides what an unlistable repository's error means and whether the repository may be created. A
 * local repository is judged by whether its `config` file exists and whether its disk is away. Any
 * other repository is judged by rustic's "No repository config file found" report.
 * `open_failure_of` sorts other error texts into causes by plain, case-sensitive substring
 * matches.
 */
#include "engine/repo_creation.hpp"

#include <algorithm>
#include <initializer_list>
#include <system_error>

#include "engine/engine_error.hpp"
#include "profiles/configuration.hpp"

namespace quarrytide {
namespace {

constexpr std::string_view no_config_report = "No repository config file found";

bool reports_no_config(const RunnerError& error) {
  return to_long_text(error).find(no_config_report) != std::string::npos;
}

bool says_any(std::string_view text, std::initializer_list<std::string_view> reports) {
  return std::ranges::any_of(reports, [&](std::string_view report) { return text.find(report) != std::string_view::npos; });
}

}  // namespace

// A repository without a local path is never away. The platform comes from the services when it is
// set, else from `sys::platform()`.
std::optional<std::filesystem::path> repository_disk_away(const Configuration& configuration,
                                                          const Repository& repository) {
  const auto& folder = repository.local_path();
  if (!folder) return std::nullopt;
  const sys::Platform& platform =
      configuration.services->platform ? *configuration.services->platform : sys::platform();
  return sys::away_mount_point(*folder, platform.mount_tables());
}

Creatable may_create_repository(const Configuration& configuration, const Repository& repository,
                                const RunnerError& listing) {
  if (const auto& folder = repository.local_path()) {
    std::error_code error;
    // A filesystem error while checking, or an existing config, both forbid creation.
    const bool has_config = std::filesystem::exists(*folder / "config", error);
    if (error || has_config) return Creatable::No;
    if (repository_disk_away(configuration, repository)) return Creatable::No;
    return Creatable::Yes;
  }
  // Without a local folder only rustic's no-config report permits creation.
  return reports_no_config(listing) ? Creatable::Yes : Creatable::No;
}

std::optional<OpenFailure> open_failure_of(std::string_view error) {
  // A missing config is not treated as an open failure, so it gives none.
  if (error.find(no_config_report) != std::string_view::npos) return std::nullopt;
  // rustic's report of credentials that open no key of the repository, and of a password it
  // would have to ask for on a terminal that is not there.
  if (says_any(error, {"seems to be incorrect", "No suitable key found"})) return OpenFailure::WrongPassword;
  if (says_any(error, {"not a terminal"})) return OpenFailure::NoPassword;
  // The groups are tried in order and the first match wins; for example, a text with both
  // "permission denied" and "timed out" gives `AccessDenied`. Both letter cases are listed because
  // matching is case-sensitive.
  if (says_any(error, {"Permission denied", "permission denied", "Access Denied", "AccessDenied", "Forbidden",
                       "Unauthorized"})) {
    return OpenFailure::AccessDenied;
  }
  if (says_any(error, {"Connection refused", "connection refused", "timed out", "dns error", "failed to lookup address",
                       "No route to host", "Network is unreachable", "error sending request"})) {
    return OpenFailure::Unreachable;
  }
  if (says_any(error, {"is locked", "already locked", "lock file"})) return OpenFailure::Locked;
  return OpenFailure::Other;
}

std::optional<std::string> cannot_open_text(const Repository& repository, const RunnerError& listing) {
  const std::string text = to_long_text(listing);
  const auto cause = open_failure_of(text);
  // Neither an unclassified failure nor a missing config gives a text, so the caller goes on to
  // its other checks.
  if (!cause || *cause == OpenFailure::Other) return std::nullopt;
  return to_long_text(EngineError{EngineError::CannotOpen{repository.profile_name(), repository.profile_name() + ".toml",
                                                          *cause, text}});
}

bool listing_says_missing(const Repository& repository, const RunnerError& listing) {
  if (reports_no_config(listing)) return true;
  const auto& folder = repository.local_path();
  if (!folder) return false;
  std::error_code error;
  // A local repository counts as missing only when the existence check itself reported no error.
  return !std::filesystem::exists(*folder / "config", error) && !error;
}

}  // namespace quarrytide
