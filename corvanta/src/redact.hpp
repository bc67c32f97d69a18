// The short, secret-free form of a notification URL that every log line and error text shows:
// the scheme as written, "://", the host (or "***" when the service keeps a secret in the host
// position) and "/...". User names, passwords, paths and queries never appear. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvanta {

[[nodiscard]] std::string redact_url_for_log(std::string_view text);

}  // namespace corvanta
