#include "server/watch_state.hpp"

#include <utility>

#include "base/utf8_text.hpp"

namespace quarrytide {

void add_changed_file(WatchState& watch, const std::filesystem::path& path) {
  {
    std::lock_guard lock(watch.mutex);
    watch.changed.insert(path);
  }
  watch.signal.notify();
}

std::vector<std::string> take_changed_files(WatchState& watch) {
  std::set<std::filesystem::path> changed;
  {
    std::lock_guard lock(watch.mutex);
    changed = std::exchange(watch.changed, {});
  }
  std::vector<std::string> texts;
  texts.reserve(changed.size());
  for (const auto& path : changed) texts.push_back(valid_utf8(path.string()));
  return texts;
}

}  // namespace quarrytide
