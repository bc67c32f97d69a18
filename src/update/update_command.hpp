// The command `update`: the self-update on the step board, the update event, the hand-over to
// the new executable after a replacement, and then (only when this is the latest release and it
// is no dry run) the rustic check.
#pragma once

#include <expected>

#include "update/rustic_download.hpp"
#include "update/update_error.hpp"

namespace quarrytide {

// Success whatever the event was; the first error otherwise. The new executable, started with
// the single argument "update" and our standard streams, is waited for; its exit status is not
// looked at.
[[nodiscard]] std::expected<void, UpdateError> run_update_command(bool dry_run, const AddToPath& add_to_path);

}  // namespace quarrytide
