// A temporary folder that stands for the user's machine while it lives: the rustic stand-in is
// rustic, and it and the platform find the home ("home"), the user's profile folder
// ("config/rustic", `user`) and the stand-in's own folders ("etc", "state") inside. Only for
// programs built with the stand-in (they know RUSTIC_STANDIN_EXE).
#pragma once

#include <filesystem>

#include "support/fake_platform.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

struct StandinHome {
  StandinHome() {
    environment.set("QUARRYTIDE_RUSTIC_BIN", RUSTIC_STANDIN_EXE);
    environment.set("HOME", (root / "home").string());
    environment.set("XDG_CONFIG_HOME", (root / "config").string());
    environment.set("RUSTIC_STANDIN_ETC_DIR", (root / "etc").string());
    environment.set("RUSTIC_STANDIN_STATE_DIR", (root / "state").string());
    platform.home = root / "home";
    platform.user_config = root / "config";
  }

  TemporaryFolder root;
  ScopedEnvironment environment;
  FakePlatform platform;
  std::filesystem::path user = root / "config/rustic";
};

}  // namespace quarrytide
