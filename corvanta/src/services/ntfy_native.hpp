// Reads an address of the public ntfy server (its web, http or ntfy form) into this library's
// ntfy URL in cloud mode. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

[[nodiscard]] std::optional<std::string> ntfy_native_url(std::string_view text);

}  // namespace corvanta
