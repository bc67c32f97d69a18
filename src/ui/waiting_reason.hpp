// Why the scheduler holds scheduled runs back now: the computer runs on battery while
// `QUARRYTIDE_SKIP_ON_BATTERY` is on, or the network is metered while `QUARRYTIDE_SKIP_ON_METERED`
// is on. The home page shows it as a notice. Each value maps to a catalog key.
#pragma once

#include <cstdint>
#include <string>

namespace quarrytide {

enum class WaitingReason : std::uint8_t {
  PowerSupply,       // waiting-power-supply
  UnmeteredNetwork,  // waiting-unmetered-network
};

// Appends the reason's catalog text in the current language to `out`.
void waiting_reason_text(WaitingReason reason, std::string& out);

}  // namespace quarrytide
