// When the engine may create a repository: a target's `copy --init`, a backup's `--init`, the copy
// that makes a new primary. Only a repository whose listing failed because it does not exist is
// created (rustic reported no repository config file, or a local folder holds no `config`), never
// after a password, backend or I/O failure; and a local one never where its disk is away (an
// fstab mount point that is not mounted, or a missing volume folder under /media), because an
// unplugged disk's empty mount folder would fill the root file system instead. Restores and
// re-creates ask the same mount question. Pure apart from looking at the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_error.hpp"
#include "profiles/collection.hpp"
#include "rustic/cli.hpp"

namespace quarrytide {

struct Configuration;

// The mount point or volume folder that the repository's local folder waits for; none for a
// remote repository or a folder whose disk is there.
[[nodiscard]] std::optional<std::filesystem::path> repository_disk_away(const Configuration& configuration,
                                                                       const Repository& repository);

enum class Creatable : std::uint8_t { Yes, No };

// Whether a repository whose listing failed with `listing` may be created now.
Creatable may_create_repository(const Configuration& configuration, const Repository& repository,
                                const RunnerError& listing);

// Why rustic could not open a repository, read from the text of its failed listing; none when the
// text says that no repository is there (rustic found no repository config file).
[[nodiscard]] std::optional<OpenFailure> open_failure_of(std::string_view error);

// The error of a repository that rustic would not open for a cause it named (a password it does
// not accept or none at all, access denied, unreachable, a lock), when that is why its listing
// failed: such a repository is no missing disk, and nothing is to be re-created.
[[nodiscard]] std::optional<std::string> cannot_open_text(const Repository& repository, const RunnerError& listing);

// Whether a repository whose listing failed with `listing` seems missing: rustic found no
// repository config file, or the repository's local folder holds none.
[[nodiscard]] bool listing_says_missing(const Repository& repository, const RunnerError& listing);

}  // namespace quarrytide
