// When a view built from the current time next reads differently: the earliest of the instants
// at which its parts do (an age grows, a schedule falls due, a repository turns overdue). Whoever
// builds the view gathers it and hands it on with the view; empty while nothing the view shows
// changes with time. A plain value, owned by its builder.
#pragma once

#include <optional>

#include "base/clock.hpp"

namespace quarrytide {

class NextChange {
 public:
  NextChange() = default;
  explicit NextChange(std::optional<Timestamp> at) : at_(at) {}

  // Takes `instant` when it comes before the instant kept, or when none is kept.
  void lower(std::optional<Timestamp> instant) {
    if (instant && (!at_ || *instant < *at_)) at_ = instant;
  }

  std::optional<Timestamp> at() const { return at_; }

 private:
  std::optional<Timestamp> at_;
};

}  // namespace quarrytide
