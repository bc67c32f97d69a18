// The error that ends `serve`: a setting that cannot be read, rustic or the profiles that cannot
// be prepared, the state store, one of the server's own faults, `Restarting` after an update, or
// an operating-system error of the runtime itself.
#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "base/settings_error.hpp"
#include "profiles/configuration.hpp"
#include "server/fault.hpp"
#include "state/state_error.hpp"

namespace quarrytide {

struct ServeError {
  std::variant<Fault, Restarting, SettingsError, ConfigurationError, StateError, std::error_code> reason;
};

// The error's text followed by each of its causes, each after ": ".
std::string to_long_text(const ServeError& error);

}  // namespace quarrytide
