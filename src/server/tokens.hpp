// The server's tokens: the admin token that logs a user in, and the optional metrics token that
// reads /metrics and /status. The admin token comes from `QUARRYTIDE_ADMIN_TOKEN` (or its file),
// else from the state folder's "admin-token", which the first start creates. Also the line that
// tells at start-up where the web UI is and how to log in; it never holds a token.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runs/events.hpp"
#include "server/fault.hpp"
#include "sys/random.hpp"

namespace quarrytide {

struct Tokens {
  std::string admin_token;
  // The file the admin token was read from or written to; none when it came from the setting.
  std::optional<std::filesystem::path> admin_token_file;
  std::optional<std::string> metrics_token;
};

// The name of the admin token file in the state folder.
inline constexpr std::string_view admin_token_file_name = "admin-token";

// Reads the tokens, trimmed. Without `QUARRYTIDE_ADMIN_TOKEN` the admin token is the state
// folder's "admin-token": when missing, 32 random bytes as 64 lower-case hexadecimal digits
// without a line end are written to a private temporary file, flushed and linked into place, so
// that of two processes starting at once exactly one creates it, and no reader sees it half
// written; the other reads it. An existing file must be the process user's (else
// `TokenFileForeign`) and hold more than white space (else `TokenFileBlank`); when its group
// or others can read it, it is narrowed to its owner first. No random bytes: `NoToken`, and no
// file is left. A token, configured or in the file, shorter than 22 characters, or than 32 when it
// is all hexadecimal digits (less than 128 bits either way), or one character over and over, is
// refused with `WeakToken` (naming the setting, or the file). Logs nothing.
[[nodiscard]] std::expected<Tokens, Fault> read_tokens(const std::filesystem::path& state_folder,
                                                       const sys::RandomSource& random = sys::system_random());

// `size` random bytes as lower-case hexadecimal text; no bytes: `NoToken`.
[[nodiscard]] std::expected<std::string, Fault> random_hex(const sys::RandomSource& random, std::size_t size);

// The start-up line for a server that did not open its UI in the browser: the token file's path
// when the admin token lives there, else the name of the setting that holds it.
ServerEvent serving_event(std::string_view base_url, const Tokens& tokens);

}  // namespace quarrytide
