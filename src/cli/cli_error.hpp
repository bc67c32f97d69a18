// `CliError`: the error that ends a command, as it reaches the program's entry: the error of the
// module that failed, kept whole, or one of the command line's own reasons. Its text is the
// failing module's text followed by its causes, each after ": ".
#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "base/settings_error.hpp"
#include "server/health_probe.hpp"
#include "server/serve_error.hpp"
#include "engine/engine_error.hpp"
#include "install/install_error.hpp"
#include "install/path_entry.hpp"
#include "profiles/configuration.hpp"
#include "profiles/selection_error.hpp"
#include "state/state_error.hpp"
#include "update/update_error.hpp"

namespace quarrytide {

struct CliError {
  // cli-not-built: a command whose handler this version does not have yet.
  struct NotBuilt {
    std::string command;
  };
  // cli-not-written: a page or line that could not be written; `error` is the errno value.
  enum class Stream { Output, Error };
  struct NotWritten {
    Stream stream = Stream::Output;
    int error = 0;
  };
  // cli-no-signal-handler: Ctrl-C cannot be handled.
  // cli-not-kept: a profile that could not be copied, or the folder it goes to.
  struct NotKept {
    std::string path;
    std::error_code error;
  };
  struct NoSignalHandler {
    std::error_code source;
  };

  std::variant<SettingsError, StateError, ConfigurationError, SelectionError, EngineError, HealthError, NotBuilt,
               NotWritten, NotKept, NoSignalHandler, UpdateError, ServeError, InstallError>
      reason;
};

// The message followed by each cause after ": ".
std::string to_long_text(const CliError& error);

}  // namespace quarrytide
