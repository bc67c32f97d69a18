// The error that ends `install` or `uninstall`: the error of the step's module kept whole, or
// one of the installer's own reasons. Its text is the message followed by each cause after ": ".
#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "base/settings_error.hpp"
#include "install/autostart_entries.hpp"
#include "server/serve_error.hpp"
#include "state/state_error.hpp"
#include "sys/service_control.hpp"
#include "update/update_error.hpp"

namespace quarrytide {

struct InstallError {
  // The running executable's path cannot be read.
  struct NoExecutable {};
  // No install folder: no home folder is known.
  struct NoInstallFolder {};
  // A user without a desktop needs the user's systemd manager, which does not run; `path` is the
  // placed executable, which stays.
  struct NoUserManager {
    std::string path;
  };
  // The state folder holds an entry that is not the program's; nothing was deleted.
  struct NotOurs {
    std::string dir;
    std::string entry;
  };
  struct NotRemoved {
    std::string path;
    std::error_code source;
  };
  // The server could not be started.
  struct NotStarted {
    std::string path;
    std::error_code source;
  };
  // The folder could not be put on PATH; the text is that failure's.
  struct NotOnPath {
    std::string error;
  };
  std::variant<NoExecutable, NoInstallFolder, NoUserManager, NotOurs, NotRemoved, NotStarted, NotOnPath, UpdateError,
               SettingsError, EntryError, sys::ServiceCallError, StateError, ServeError>
      reason;
};

std::string to_long_text(const sys::ServiceCallError& error);
std::string to_long_text(const InstallError& error);

}  // namespace quarrytide
