// The Matrix service's configuration: what a matrix:// or matrixs:// URL (or a native T2Bot
// webhook address) says, read once into a `Config` that every send shares read-only. Also the
// texts derived from it alone: its diagnostic form (secrets redacted), the target's identity
// parts, the configured base URL and the namespace of its key store. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/error.hpp>

namespace corvanta {

class Environment;
class Store;
struct NotifyUrl;

namespace matrix {

// `Off` is the client-server API; the others post to a webhook bridge. `Empty` is an empty
// "mode" value, which cannot send.
enum class MatrixWebhookMode : std::uint8_t { Off, Matrix, Slack, T2bot, Hookshot, Empty };
// The client-server API version: the path prefixes "r0" or "v3".
enum class MatrixVersion : std::uint8_t { V2, V3 };

// "Off", "Matrix", ... as the diagnostic form and the key store's namespace write them.
[[nodiscard]] std::string_view mode_name(MatrixWebhookMode mode);
// "off", "matrix", ...; the empty text for `Empty`.
[[nodiscard]] std::string_view mode_word(MatrixWebhookMode mode);

struct Config {
  bool secure = false;
  std::string host;  // in T2bot mode the webhook ID as written
  std::optional<std::uint16_t> port;
  std::optional<std::string> user;
  std::optional<std::string> password;  // a password or an access token
  std::vector<std::string> rooms;
  std::vector<std::string> users;
  MatrixWebhookMode mode = MatrixWebhookMode::Off;
  MatrixVersion version = MatrixVersion::V3;
  std::string msgtype = "text";
  bool include_image = false;
  bool discovery = true;  // only ever on in mode Off
  bool hsreq = true;
  std::string webhook_path = "/webhook";
  bool e2ee = true;         // shown, read by no step
  bool autoverify = false;  // shown, read by no step
  std::optional<std::string> t2bot_token;
  std::optional<std::string> keystore;  // an absolute folder
};

// The host of the T2Bot webhook service, which native URLs name and T2bot mode posts to.
inline constexpr std::string_view t2bot_webhook_host = "webhooks.t2bot.io";

// Every failure is the `Config` error of "Matrix".
[[nodiscard]] std::expected<Config, Error> parse_matrix_config(const NotifyUrl& url);
// The matrixs:// form of a native T2Bot webhook address; nothing for any other text.
[[nodiscard]] std::optional<std::string> matrix_native_url(std::string_view text);

// `Config { secure: true, host: "...", ... }` with the password, the T2Bot ID and (in T2bot mode)
// the host redacted.
[[nodiscard]] std::string describe_config(const Config& config);
// Scheme, mode word, host or T2Bot ID, port, webhook path, user, password: the target's identity.
[[nodiscard]] std::vector<std::string> matrix_identity_parts(const Config& config);

// The configured port, else 443 or 80.
[[nodiscard]] std::uint16_t effective_port(const Config& config);
// "https://host[:port]" ("http" without `secure`).
[[nodiscard]] std::string configured_base_url(const Config& config);
// Whether a send would carry the password or token over plain HTTP to another machine.
[[nodiscard]] bool credentials_in_clear(const Config& config);

// First 16 hexadecimal digits of SHA-256 of the seven identity texts joined by "|".
[[nodiscard]] std::string url_store_namespace(const Config& config);
// The key store of a configuration with `keystore`: its namespace inside that folder.
[[nodiscard]] std::shared_ptr<Store> open_url_store(const std::string& folder, const Config& config,
                                                    std::shared_ptr<const Environment> environment);

// A text as a JSON string: in double quotes, with quotes, backslashes and control characters
// escaped.
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace matrix
}  // namespace corvanta
