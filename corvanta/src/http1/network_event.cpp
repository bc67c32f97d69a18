/*
 * Turns an I/O read failure into an unconfirmed WireError; a timeout gets its own wording, without
 * the failure's text.
 */
#include "http1/network_event.hpp"

namespace corvanta {

WireError read_failure_error(const IoFailure& failure, std::string_view stage) {
  if (failure.kind == IoErrorKind::TimedOut) return unconfirmed_failure("timed out (" + std::string(stage) + ")");
  return unconfirmed_failure(std::string(stage) + ": " + failure.text);
}

}  // namespace corvanta
