// One rustic command that a run started, as the run records keep it and its pages show it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/clock.hpp"

namespace quarrytide {

struct Call {
  std::optional<std::size_t> step;  // the step during which it ran; none outside any step
  std::string args;                 // every argument through shell_quote, joined by spaces
  std::optional<std::string> bin;   // the rustic executable that ran
  std::optional<std::string> dir;   // the child's working folder
  Timestamp started;
  double secs = 0;                  // how long it ran; 0 until it ended
  std::optional<std::string> exit;  // the exit code in decimal, or the error's text; none while it runs
  friend bool operator==(const Call&, const Call&) = default;
};

}  // namespace quarrytide
