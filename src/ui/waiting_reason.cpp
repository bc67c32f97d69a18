/*
 * Appends each waiting reason's catalog text; a value outside the enum matches no case and appends
 * nothing.
 */
#include "ui/waiting_reason.hpp"

#include "base/i18n.hpp"

namespace quarrytide {

void waiting_reason_text(WaitingReason reason, std::string& out) {
  switch (reason) {
    case WaitingReason::PowerSupply: out += message_text("waiting-power-supply"); return;
    case WaitingReason::UnmeteredNetwork: out += message_text("waiting-unmetered-network"); return;
  }
}

}  // namespace quarrytide
