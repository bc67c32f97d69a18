// The environment of the executable run against the rustic stand-in inside one temporary folder:
// its home, profile folder and state folder there, the stand-in as rustic, English and UTC.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "support/process.hpp"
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

}  // namespace quarrytide
