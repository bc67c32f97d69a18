#pragma once
// Standard Base64 (RFC 4648, with padding), as Basic authorization values need it.

#include <string>
#include <string_view>

namespace corvanta {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

}  // namespace corvanta
