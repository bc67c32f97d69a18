#include "server/reload_profiles.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runs/events.hpp"
#include "server/listing_starts.hpp"

namespace quarrytide {

ProfileLoader current_profile_loader(const ServerContext& server) {
  return [&server]() -> std::expected<Configuration, ConfigurationError> {
    const std::shared_ptr<const Configuration> current = configuration_snapshot(server);
    return load_configuration(current->services, current->rustic, current->selection);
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
