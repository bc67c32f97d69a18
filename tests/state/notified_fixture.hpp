// A state store on a clock that starts at `t0`, and the notified record of the collection "home"
// in it.
#pragma once

#include "state/notified.hpp"
#include "state/state_fixture.hpp"

namespace quarrytide {

class NotifiedFixture : public ClockedStateFixture {
 protected:
  static constexpr Timestamp t0{1'772'330'413, 0};  // 2026-03-01T02:00:13Z

  NotifiedFixture() : ClockedStateFixture(t0) {}

  Notified stored() { return *read_notified(store_, "home"); }
};

}  // namespace quarrytide
