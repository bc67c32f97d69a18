/*
 * Builds the server's run registry and copies or swaps the configuration and services, each under
 * the context's reader-writer lock.
 */
#include "server/server_context.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace quarrytide {

std::shared_ptr<RunRegistry> server_run_registry(const ChangeSignal& changes) {
  return std::make_shared<RunRegistry>(
      [changes](std::string_view collection) { changes.mark_collection_changed(collection); });
}

std::shared_ptr<const Configuration> configuration_snapshot(const ServerContext& server) {
  std::shared_lock lock(server.configuration_mutex);
  return server.configuration;
}

std::shared_ptr<Services> services_snapshot(const ServerContext& server) {
  std::shared_lock lock(server.configuration_mutex);
  return server.services;
}

void replace_configuration(ServerContext& server, std::shared_ptr<const Configuration> configuration) {
  // Declared before the lock, so it is destroyed after the lock is released: an old configuration
  // whose last reference was here is freed outside the write lock.
  std::shared_ptr<const Configuration> old;
  std::lock_guard lock(server.configuration_mutex);
  // Only the first configuration sets the services; later ones keep them, and a null one leaves
  // them unset.
  if (!server.services && configuration) server.services = configuration->services;
  old = std::exchange(server.configuration, std::move(configuration));
}

}  // namespace quarrytide
