// `RunRecorder`: how a run's context reaches the stored run: a line of the saved log, whether a
// stop was asked, and the run's complete list of rustic calls. The one implementation is
// `LiveRun`. Implementations are called from every step thread of a run and never call back
// into the context.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "rustic/call.hpp"

namespace quarrytide {

class RunRecorder {
 public:
  virtual ~RunRecorder() = default;
  // One line of the saved log, of a step (none: the run's own) and optionally of a call.
  virtual void write_line(std::optional<std::size_t> step, std::optional<std::size_t> call,
                          std::string_view text) = 0;
  // Whether a stop was asked for the step or for the whole run; with no step, for the run.
  virtual bool is_marked(std::optional<std::size_t> step) = 0;
  virtual void set_calls(const std::vector<Call>& calls) = 0;
};

}  // namespace quarrytide
