/*
 * Installs an opened store, copying its clock before the store is moved into place.
 */
#include "state/services.hpp"

namespace quarrytide {

void Services::use_store(StateStore opened) {
  clock = opened.clock;
  store = std::move(opened);
}

}  // namespace quarrytide
