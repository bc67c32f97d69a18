// The reload of the profiles after the file watcher saw a profile folder change: the new
// configuration is loaded beside the running server, around the same services, and swapped in
// whole; runs and pages keep the one they copied. A configuration that cannot be loaded leaves the
// current one in place.
#pragma once

#include <expected>
#include <functional>

#include "profiles/configuration.hpp"
#include "server/server_context.hpp"
#include "server/watch_state.hpp"
#include "sys/service_status.hpp"

namespace quarrytide {

using ProfileLoader = std::function<std::expected<Configuration, ConfigurationError>()>;

// Locates and checks rustic as the start does, then loads the profiles of the server's current
// configuration (its selection) again, around the same services.
ProfileLoader current_profile_loader(const ServerContext& server);

// Blocking, off the runtime's thread, after the wait loop waited out the burst of changes: takes
// the watcher's stored notification and the changed files, loads the profiles and, when they load,
// logs "profiles reloaded" with the changed files and the new configuration's warnings, swaps it
// in, marks everything changed and lists the collections never listed; when they do not (or the
// loader throws), logs "cannot reload profiles: …" and keeps the current one; when rustic itself
// was refused, the scheduler starts nothing until a reload succeeds. Either way tells the service
// manager the server runs.
void reload_profiles(ServerContext& server, WatchState& watch, const ProfileLoader& load,
                     const sys::ServiceManager& manager = sys::ServiceManager::from_environment());

}  // namespace quarrytide
