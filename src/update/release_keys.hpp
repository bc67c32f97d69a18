// The keys our releases are checked with: those of the file `QUARRYTIDE_RELEASE_KEYS` names,
// else the ones built into the program.
#pragma once

#include <expected>
#include <vector>

#include "update/signatures.hpp"
#include "update/update_error.hpp"

namespace quarrytide {

// An empty list when no key is known. `BadKeys` for a file that cannot be read, holds a key of
// another kind, or (for an elevated process) could be changed by another user.
[[nodiscard]] std::expected<std::vector<ReleaseKey>, SelfUpdateError> release_keys_from_settings();

}  // namespace quarrytide
