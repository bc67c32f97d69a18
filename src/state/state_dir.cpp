#include "state/state_dir.hpp"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace quarrytide {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool is_blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

std::optional<std::string> home_folder() {
  if (auto home = variable("HOME"); home && !home->empty()) return home;
  const passwd* entry = getpwuid(getuid());
  if (entry && entry->pw_dir && *entry->pw_dir) return std::string(entry->pw_dir);
  return std::nullopt;
}

}  // namespace

StateDirFacts current_state_dir_facts() {
  StateDirFacts facts;
  if (auto setting = variable("QUARRYTIDE_STATE_DIR"); setting && !is_blank(*setting)) {
    facts.state_dir_setting = setting;
  }
  facts.elevated = geteuid() == 0;
  facts.state_home = variable("XDG_STATE_HOME");
  facts.home = home_folder();
  return facts;
}

std::expected<std::filesystem::path, StateError> state_dir_for(const StateDirFacts& facts) {
  if (facts.state_dir_setting) return std::filesystem::path(*facts.state_dir_setting);
  std::filesystem::path base;
  if (facts.elevated) {
    base = "/var/lib";
  } else {
    if (!facts.home) return std::unexpected(StateError::NoHomeFolder{});
    if (facts.state_home && std::filesystem::path(*facts.state_home).is_absolute()) {
      base = *facts.state_home;
    } else {
      base = std::filesystem::path(*facts.home) / ".local" / "state";
    }
  }
  return base / "quarrytide" / "state";
}

std::expected<std::filesystem::path, StateError> state_dir() { return state_dir_for(current_state_dir_facts()); }

}  // namespace quarrytide
