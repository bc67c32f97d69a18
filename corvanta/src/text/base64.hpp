#pragma once
// Standard Base64 (RFC 4648, with padding), as Basic authorization values and mail need it.

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

[[nodiscard]] std::string base64_encode(std::string_view bytes);
// The bytes of a padded standard Base64 text; nothing when the text is not one.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace corvanta
