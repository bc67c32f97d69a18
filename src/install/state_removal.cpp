/*
 * Removes the state folder only after every entry in it has one of the program's own names, so a
 * folder holding anything else is left whole. The names come from the state file name, the admin
 * token file name and the stop event name. `remove_state_folder` lists the entries, sorts them,
 * checks them, then removes.
 */
#include "install/state_removal.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "state/state_store.hpp"
#include "server/tokens.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

namespace {

namespace fs = std::filesystem;

bool is_program_entry(const std::string& name) {
  const std::string state = state_file_name;
  for (const std::string& ours : {state, state + "-journal", state + "-wal", state + "-shm", std::string("locks"),
                                  std::string("runs"), std::string(admin_token_file_name),
                                  std::string(sys::stop_event_name())}) {
    if (name == ours) return true;
  }
  return false;
}

}  // namespace

std::expected<bool, InstallError> remove_state_folder(const fs::path& dir) {
  std::error_code error;
  const auto status = fs::symlink_status(dir, error);
  // A missing path, or one whose status cannot be read, counts as nothing to remove.
  if (error || !fs::exists(status)) return false;
  // A link to the folder is followed once, to judge and remove the folder it names.
  const fs::path folder = fs::is_symlink(status) ? fs::canonical(dir, error) : dir;
  if (error) return std::unexpected(InstallError{InstallError::NotRemoved{dir.string(), error}});
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(it->path());
  if (error) return std::unexpected(InstallError{InstallError::NotRemoved{dir.string(), error}});
  // Sorting makes `NotOurs` name the same first foreign entry on every run.
  std::ranges::sort(entries);
  for (const auto& entry : entries) {
    if (!is_program_entry(entry.filename().string())) {
      return std::unexpected(InstallError{InstallError::NotOurs{dir.string(), entry.filename().string()}});
    }
  }
  // remove_all removes a link itself, never what it names.
  fs::remove_all(folder, error);
  // When `dir` was a link, the folder it named is removed first and then the link itself.
  if (!error && folder != dir) fs::remove(dir, error);
  if (error) return std::unexpected(InstallError{InstallError::NotRemoved{dir.string(), error}});
  return true;
}

}  // namespace quarrytide
