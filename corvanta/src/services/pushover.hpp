// Pushover: push messages through the Pushover API's messages endpoint, one form post for the
// account's devices and one per delivery group, a post per image attachment, and optionally the
// texts end-to-end encrypted (AES-256-CBC with an HMAC-SHA256 tag over a GZIP member). The
// parsed record is immutable and shared by the target and the sends in progress.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

// The device list of a URL that names no target: every device of the account.
inline constexpr std::string_view pushover_all_devices = "ALL_DEVICES";
// The API's host; its messages endpoint is "https://" host "/1/messages.json".
inline constexpr std::string_view pushover_api_host = "api.pushover.net";

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_pushover_url(const NotifyUrl& url);

// One encrypted field value: base64 of the vector, the AES-256-CBC ciphertext of the GZIP member
// of `text`, and the HMAC-SHA256 tag over both. `key` holds the 32 key bytes.
[[nodiscard]] std::string pushover_encrypt_text(std::string_view key, std::string_view iv, std::string_view text);

}  // namespace corvanta
