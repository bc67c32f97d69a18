// What the dispatcher prepares for a command that works on collections: the names it selects
// (`CommandSelection`) and the `CommandContext` of the common preparation (state store,
// selection, stall time-out, dry-run flag).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.hpp"
#include "cli/parsed_command.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

struct CommandSelection {
  std::vector<std::string> collections;  // --collection, in command-line order
  std::vector<std::string> repos;        // --repo, in command-line order
  friend bool operator==(const CommandSelection&, const CommandSelection&) = default;
};

struct CommandContext {
  StateStore store;
  CommandSelection selection;
  std::chrono::nanoseconds stall_timeout{};
  bool dry_run = false;
};

// The names a command selects: the collections of its selection, and the repositories of a
// selection with repositories; both empty for the commands without a selection.
CommandSelection command_selection(const Command& command);

}  // namespace quarrytide
