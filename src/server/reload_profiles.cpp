#include "server/reload_profiles.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "runs/events.hpp"
#include "server/listing_starts.hpp"

namespace quarrytide {

ProfileLoader current_profile_loader(const ServerContext& server) {
  return [&server]() -> std::expected<Configuration, ConfigurationError> {
    const std::shared_ptr<const Configuration> current = configuration_snapshot(server);
    // rustic may have been replaced meanwhile: it is located and checked as at the start.
    RusticTool rustic = current->rustic;
    rustic.binary = QT_TRY(check_rustic(*current->services->platform, PrepareInput{}.version_time_limit));
    return load_configuration(current->services, std::move(rustic), current->selection);
  };
}

void reload_profiles(ServerContext& server, WatchState& watch, const ProfileLoader& load,
                     const sys::ServiceManager& manager) {
  // Changes of the wait are loaded now and start no second reload.
  (void)watch.signal.take();
  std::vector<std::string> changed = take_changed_files(watch);
  std::optional<std::expected<Configuration, ConfigurationError>> loaded;
  std::string failure;
  try {
    loaded = load();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // A rustic that can no longer be used holds the scheduled runs back until a reload finds it usable.
  server.rustic_refused = loaded && !*loaded && std::holds_alternative<RunnerError>(loaded->error().reason);
  if (loaded && *loaded) {
    auto configuration = std::make_shared<const Configuration>(std::move(**loaded));
    // In place before it is said: whoever reads the line finds the new profiles.
    replace_configuration(server, configuration);
    emit_server_event(std::nullopt, server_event::Reloaded{std::move(changed)});
    log_configuration_warnings(*configuration);
    server.changes.mark_all_changed();
    start_missing_listings(server);
  } else {
    if (loaded) failure = to_text(loaded->error());
    emit_server_event(std::nullopt, server_event::NotReloaded{std::move(failure)});
  }
  sys::report_service_status(manager, sys::ServiceState::Running);
}

}  // namespace quarrytide
