// The state of a command given `--dry-run`: an in-memory database seeded with a copy of every
// table of the state file, so that the command runs through the same code as a real one while
// nothing it writes reaches the file. The state file is opened read-only, only for the copy; it
// is never written, created, renamed or replaced. Only a transaction that a crashed writer left
// in the file's journal is rolled back first, as every open of the file would.
#pragma once

#include <expected>
#include <filesystem>

#include "state/state_store.hpp"

namespace quarrytide {

// The folder of a dry run without a state file, or whose state folder takes no new lock files
// (read-only): its lock files live in its `locks`. Removed
// with everything in it, never following a link, when the last store holding it is dropped.
class DryRunFolder {
 public:
  explicit DryRunFolder(std::filesystem::path path) : path_(std::move(path)) {}
  DryRunFolder(const DryRunFolder&) = delete;
  DryRunFolder& operator=(const DryRunFolder&) = delete;
  ~DryRunFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The dry-run folder's path: "quarrytide-dry-run-<pid>" in `$XDG_RUNTIME_DIR` when that is an
// absolute path (a folder of this user only), else in the temporary folder.
std::filesystem::path dry_run_folder_path();

// The state folder from `state_dir`, then `open_dry_run_database` on it.
[[nodiscard]] std::expected<StateStore, StateError> open_dry_run_state();
[[nodiscard]] std::expected<StateStore, StateError> open_dry_run_database(const std::filesystem::path& folder);

// Copies every table and checks the version marks in one write transaction on `memory`.
[[nodiscard]] std::expected<void, StateError> seed_dry_run_state(Database& memory, ReadTransaction& source,
                                                                 const std::filesystem::path& state_file);
// Copies every row of every table of `source` that can be opened; a table that cannot (missing,
// other types) stays empty.
[[nodiscard]] std::expected<void, StoreError> copy_state_tables(ReadTransaction& source, WriteTransaction& target);

}  // namespace quarrytide
