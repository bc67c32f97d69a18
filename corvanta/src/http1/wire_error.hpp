#pragma once
// Failures of the HTTP wire format. `Transport` means the request was not (fully) sent or the
// response was refused by our own limits; `Unconfirmed` means the exchange broke off after the
// request went out, so the server may have acted on it. The HTTP client turns these into the
// library's `Error` variants of the same names.

#include <string>
#include <utility>

namespace corvanta {

enum class WireErrorKind { Transport, Unconfirmed };

struct WireError {
  WireErrorKind kind;
  std::string text;
  bool operator==(const WireError&) const = default;
};

[[nodiscard]] inline WireError transport_failure(std::string text) {
  return {WireErrorKind::Transport, std::move(text)};
}
[[nodiscard]] inline WireError unconfirmed_failure(std::string text) {
  return {WireErrorKind::Unconfirmed, std::move(text)};
}

// The error's text, without the "transport error: " that the library's `Error` adds.
[[nodiscard]] inline const std::string& to_text(const WireError& error) { return error.text; }

}  // namespace corvanta
