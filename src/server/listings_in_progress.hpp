// The pairs of collection and repository whose background listing runs in this server, so that a
// repository is listed at most once at a time and pages can tell that a listing is under way.
// The mutex is held only for one look-up, insertion or removal.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quarrytide {

class ListingsInProgress {
 public:
  // Adds the pair; false when it was there already (another listing has it).
  bool insert(std::string_view collection, std::string_view repository);
  void erase(std::string_view collection, std::string_view repository);
  bool contains(std::string_view collection, std::string_view repository) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> pairs_;
};

}  // namespace quarrytide
