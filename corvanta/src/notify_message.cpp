/*
 * Gives each message type its lower-case word; a value outside the four enumerators yields info.
 */
#include <corvanta/notify_message.hpp>

namespace corvanta {

std::string_view notify_type_word(NotifyType type) {
  switch (type) {
    case NotifyType::Info: return "info";
    case NotifyType::Success: return "success";
    case NotifyType::Warning: return "warning";
    case NotifyType::Failure: return "failure";
  }
  return "info";
}

}  // namespace corvanta
