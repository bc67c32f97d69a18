// The handlers of the commands that work on collections, chosen by the command: what the
// program's entry hands to the dispatcher. A command whose handler is not built yet ends with
// `NotBuilt`.
#pragma once

#include "cli/dispatch.hpp"

namespace quarrytide {

[[nodiscard]] CommandOutcome handle_command(const Command& command, PreparedCommand& prepared);

}  // namespace quarrytide
