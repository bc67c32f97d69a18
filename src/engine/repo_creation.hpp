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

// The error of a repository that rustic would not open with the profile's password, when that is
// why its listing failed: a wrong password is no missing disk, and nothing is to be re-created.
[[nodiscard]] std::optional<std::string> wrong_password_text(const Repository& repository, const RunnerError& listing);

}  // namespace quarrytide
