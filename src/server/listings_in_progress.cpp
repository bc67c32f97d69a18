/*
 * Every operation takes the mutex for its one set access, copying both views into strings to form
 * the pair key, so each method is atomic on its own but two calls are not.
 */
#include "server/listings_in_progress.hpp"

namespace quarrytide {

bool ListingsInProgress::insert(std::string_view collection, std::string_view repository) {
  std::lock_guard lock(mutex_);
  // The `second` of emplace is false for a pair already present, and the set is then left
  // unchanged.
  return pairs_.emplace(std::string(collection), std::string(repository)).second;
}

void ListingsInProgress::erase(std::string_view collection, std::string_view repository) {
  std::lock_guard lock(mutex_);
  pairs_.erase({std::string(collection), std::string(repository)});
}

bool ListingsInProgress::contains(std::string_view collection, std::string_view repository) const {
  std::lock_guard lock(mutex_);
  return pairs_.contains({std::string(collection), std::string(repository)});
}

}  // namespace quarrytide
