#pragma once
// Punycode (RFC 3492) for host names: the ASCII form of one label and of a whole host.

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// The Punycode encoding of a label's characters (without the "xn--" prefix); none when the
// label is not valid UTF-8 or the encoding overflows.
[[nodiscard]] std::optional<std::string> punycode_encode(std::string_view label);

// A label of ASCII characters comes back unchanged; any other becomes "xn--" and its Punycode.
[[nodiscard]] std::optional<std::string> host_label_to_ascii(std::string_view label);

// Each label of a host (already lower-cased) through `host_label_to_ascii`, joined with ".".
// No other normalisation or mapping is applied.
[[nodiscard]] std::optional<std::string> host_to_ascii(std::string_view host);

}  // namespace corvanta
