// The environment of the executable run against the rustic stand-in inside one temporary folder:
// its home, profile folder and state folder there, the stand-in as rustic, English and UTC; and
// the runs the state folder keeps.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "state/run_rows.hpp"
#include "state/state_store.hpp"
#include "support/process.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

inline ProgramOptions standin_options(const TemporaryFolder& root,
                                      std::map<std::string, std::optional<std::string>> more = {}) {
  ProgramOptions result;
  result.environment = {{"HOME", (root / "home").string()},
                        {"XDG_CONFIG_HOME", (root / "config").string()},
                        {"QUARRYTIDE_STATE_DIR", (root / "state").string()},
                        {"QUARRYTIDE_RUSTIC_BIN", RUSTIC_STANDIN_EXE},
                        {"RUSTIC_STANDIN_ETC_DIR", (root / "etc").string()},
                        {"RUSTIC_STANDIN_STATE_DIR", (root / "standin").string()},
                        {"LANGUAGE", "en"},
                        {"TZ", "UTC"}};
  for (auto& [name, value] : more) result.environment[name] = std::move(value);
  return result;
}

// The runs of a collection as the store in the state folder keeps them, newest first.
inline std::vector<RunRecord> stored_runs(const std::filesystem::path& state, const std::string& collection) {
  ScopedEnvironment environment;
  environment.set("QUARRYTIDE_STATE_DIR", state.string());
  auto store = open_state_store();
  if (!store) return {};
  return read_recent_runs(*store, collection, 20);
}

}  // namespace quarrytide
