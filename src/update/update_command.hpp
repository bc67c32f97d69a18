// The command `update`: the self-update on the step board, the update event, the hand-over to
// the new executable after a replacement, and then (only when this is the latest release and it
// is no dry run) the rustic check.
#pragma once

#include <expected>

#include "update/rustic_download.hpp"
#include "update/update_error.hpp"

namespace quarrytide {

// Success whatever the event was; the first error otherwise. The new executable, started with
// the single argument "update" and our standard streams, is waited for: when it cannot start or
// ends with another status than 0, the replaced one goes back in place and the update fails. The
// replaced one ("<name>.old") is removed only once an update, this process's own, has worked.
[[nodiscard]] std::expected<void, UpdateError> run_update_command(bool dry_run, const AddToPath& add_to_path);

}  // namespace quarrytide
