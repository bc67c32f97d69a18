#include "cli/handlers.hpp"

#include "cli/collections_listing.hpp"
#include "cli/interruption.hpp"
#include "cli/notify_command.hpp"

namespace quarrytide {

CommandOutcome handle_command(const Command& command, PreparedCommand& prepared) {
  if (std::holds_alternative<command::Notify>(command)) return run_notify_command(prepared);
  if (const auto* collections = std::get_if<command::Collections>(&command)) {
    return refresh_collections(prepared, collections->refresh);
  }
  return std::unexpected(CliError{CliError::NotBuilt{std::string(command_name(command))}});
}

}  // namespace quarrytide
