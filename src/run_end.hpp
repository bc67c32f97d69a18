// Why a waiting or running piece of work stopped early. The state store's `Stopped` error and the
// rustic driver's stopped error both carry one. Its diagnostic names are exactly "Cancelled" and
// "Interrupted".
#pragma once

#include <string_view>

namespace quarrytide {

enum class RunEnd {
  Cancelled = 0,    // a user cancelled the run
  Interrupted = 1,  // the process is stopping (Ctrl-C or the server's stop)
};

constexpr std::string_view run_end_name(RunEnd end) {
  return end == RunEnd::Cancelled ? "Cancelled" : "Interrupted";
}

}  // namespace quarrytide
