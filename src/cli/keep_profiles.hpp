// After a restore run from a folder that holds the collection's profiles, the offer to copy those
// profiles into rustic's configuration folder, so that they are found from any folder later.
#pragma once

#include <expected>

#include "cli/cli_error.hpp"

namespace quarrytide {

struct PreparedCommand;

// Asks on a terminal (answered no without one) and copies each profile file of the selected
// collections that lives in the current folder. A copy is made 0600 and never replaces a file;
// the first failure ends the copying, the files copied before it stay.
[[nodiscard]] std::expected<void, CliError> offer_to_keep_profiles(const PreparedCommand& prepared, bool dry_run);

}  // namespace quarrytide
