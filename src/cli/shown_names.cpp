/*
 * Holds one process-wide map behind a mutex: the first set fills it, later sets return false and
 * leave it as it is, and reads copy it out under the same lock.
 */
#include "cli/shown_names.hpp"

#include <mutex>
#include <optional>

namespace quarrytide {

namespace {

struct NamesCell {
  std::mutex mutex;
  std::optional<ShownNames> names;
};

NamesCell& names_cell() {
  // Created on first use and never deleted, so no destructor runs for it at exit.
  static auto* cell = new NamesCell();
  return *cell;
}

}  // namespace

bool set_shown_names(ShownNames names) {
  auto& cell = names_cell();
  std::lock_guard lock(cell.mutex);
  if (cell.names) return false;
  cell.names = std::move(names);
  return true;
}

ShownNames shown_names() {
  auto& cell = names_cell();
  std::lock_guard lock(cell.mutex);
  return cell.names.value_or(ShownNames{});
}

}  // namespace quarrytide
