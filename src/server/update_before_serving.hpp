// What `serve` does before it serves when automatic updates are on: it updates the program and
// then rustic, and when the program's file was replaced it starts the new one instead of serving.
// The updates themselves are parameters, so that this module needs nothing of the update module
// and tests can say what an update did.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "runs/events.hpp"
#include "server/fault.hpp"

namespace quarrytide {

struct UpdateBeforeServing {
  // The program's update: its outcome as the update event to log, or the error's text with its
  // causes. An `Updated` outcome means the running executable's file was replaced.
  std::function<std::expected<UpdateEvent, std::string>()> self_update;
  // Downloads rustic when needed; the error's text with its causes.
  std::function<std::expected<void, std::string>()> download_rustic;
  // This process's arguments after the program's name, for the new process.
  std::vector<std::string> arguments;
  bool is_service = false;
  // Where the running executable is; read before the update replaces it.
  std::function<std::optional<std::filesystem::path>()> executable_path;
  // Closes and removes this process's stop socket before the new file starts (none: nothing to
  // release), so that the new process takes it over: a server that another still holds runs
  // without one.
  std::function<void()> release_stop_socket;
  // Starts the new executable detached from this process.
  std::function<std::expected<void, std::error_code>(const std::filesystem::path&, const std::vector<std::string>&)>
      spawn;
};

// The real executable path and detached start, for `executable_path` and `spawn`.
UpdateBeforeServing with_system_restart(UpdateBeforeServing update);

enum class AfterUpdate {
  Serve,      // go on and serve
  Restarted,  // the updated executable runs now with our arguments: end with status 0
};

// Runs the updates, logging each outcome as an update event (a failure as `not-updated`, after
// which serving goes on). After a replacement rustic is not updated: a service ends with
// `Restarting` (its manager starts it again from the new file), any other process releases its
// stop socket and then starts the new file with the same arguments. Fails with `NoExecutable`
// before updating when the executable's path cannot be read, and with `NotRestarted` when the new
// file cannot be started.
[[nodiscard]] std::expected<AfterUpdate, std::variant<Fault, Restarting>> update_before_serving(
    const UpdateBeforeServing& update);

}  // namespace quarrytide
