// The short, secret-free form of a notification URL that every log line and error text shows:
// the scheme as written, "://", the host (or "***" when the service keeps a secret in the host
// position) and "/...". User names, passwords, paths and queries never appear. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta {

[[nodiscard]] std::string redact_url_for_log(std::string_view text);

// Header names with their values masked, "Name: ***, Other: ***": values written into a URL are
// often keys.
[[nodiscard]] std::string masked_header_list(const std::vector<std::pair<std::string, std::string>>& headers);

// Pieces of the debug texts of configuration records: `Some("text")` or `None`; a present secret
// as `Some("***")`; texts as `["a", "b"]`.
[[nodiscard]] std::string debug_optional_text(const std::optional<std::string>& value);
[[nodiscard]] std::string debug_secret(bool present);
[[nodiscard]] std::string debug_text_list(const std::vector<std::string>& items);

}  // namespace corvanta
