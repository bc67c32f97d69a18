#include "engine/repo_creation.hpp"

#include <system_error>

#include "engine/engine_error.hpp"
#include "profiles/configuration.hpp"

namespace quarrytide {
namespace {

constexpr std::string_view no_config_report = "No repository config file found";

bool reports_no_config(const RunnerError& error) {
  return to_long_text(error).find(no_config_report) != std::string::npos;
}

// rustic's report of credentials that open no key of the repository.
constexpr std::string_view wrong_password_reports[] = {"seems to be incorrect", "No suitable key found"};

}  // namespace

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
    const bool has_config = std::filesystem::exists(*folder / "config", error);
    if (error || has_config) return Creatable::No;
    if (repository_disk_away(configuration, repository)) return Creatable::No;
    return Creatable::Yes;
  }
  return reports_no_config(listing) ? Creatable::Yes : Creatable::No;
}

std::optional<std::string> wrong_password_text(const Repository& repository, const RunnerError& listing) {
  const std::string text = to_long_text(listing);
  for (std::string_view report : wrong_password_reports) {
    if (text.find(report) != std::string::npos) {
      return to_long_text(EngineError{EngineError::WrongPassword{repository.profile_name(),
                                                                 repository.profile_name() + ".toml"}});
    }
  }
  return std::nullopt;
}

}  // namespace quarrytide
