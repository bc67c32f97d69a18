// The restore and test-restore runners of a restore step, once the road chose the repository and
// its snapshots. A restore writes each snapshot path back in place or below a folder, or in a
// dry run only tells what it would write; a test restore reads each snapshot in full (counting
// the bytes of its archive, never keeping them) and compares its paths with this computer,
// writing nothing. Both report through step results; both stop early, without an error, when
// the run is stopped or the process interrupted. Run on the step's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/engine_error.hpp"
#include "engine/run_context.hpp"
#include "profiles/collection.hpp"
#include "rustic/snapshot.hpp"
#include "state/request.hpp"

namespace quarrytide {

struct Configuration;

// Why a runner ended early: an engine error (`NotRestored` lets the road try the next
// repository) or the long text of any other failure.
using RestoreFailure = std::variant<EngineError, std::string>;
std::string to_long_text(const RestoreFailure& failure);

// The unsigned number before `word` in the first ","-separated piece that ends with it ("3 to
// restore"); 0 when no piece reads.
std::uint64_t count_before_word(std::string_view text, std::string_view word);

// Whether a path is written in Windows' form: a drive ("C:\", "C:/") or a share ("\\server").
bool is_windows_form_path(std::string_view path);

// The words of a snapshot path as rustic names its folders inside the snapshot: the pieces of a
// Windows drive or share prefix ("C:" gives "C", "\\server\share" gives "server", "share"), then
// the normal components; the root, "." and ".." dropped.
std::vector<std::string> snapshot_path_words(std::string_view path);

// Where snapshot path `path` lands below `to`: `to` joined with its drive or share pieces and its
// normal components (the root, "." and ".." dropped), or with its last component alone when
// `last_only` and it has one.
std::filesystem::path restore_target_below(const std::filesystem::path& to, std::string_view path, bool last_only);

// Whether a restore only shows what it would do: asked by its options or by the whole program.
inline bool restore_dry_run(const Configuration& configuration, const RestoreOptions& options) {
  return options.dry_run || configuration.rustic.dry_run;
}

// Restores the snapshots' paths. True unless a snapshot was refused a restore in place
// (`no-place`, `hooked`).
[[nodiscard]] std::expected<bool, RestoreFailure> run_restore_step(const Configuration& configuration,
                                                                   const RunContext& context,
                                                                   const Repository& repository,
                                                                   std::span<const Snapshot> snapshots,
                                                                   const RestoreOptions& options);

// Reads back each snapshot and compares its paths: one `test-restored` per snapshot.
[[nodiscard]] std::expected<void, RestoreFailure> run_test_restore_step(const Configuration& configuration,
                                                                        const RunContext& context,
                                                                        const Repository& repository,
                                                                        std::span<const Snapshot> snapshots);

}  // namespace quarrytide
