/*
 * Finds the admin and metrics tokens: a configured setting first, checked for strength; otherwise
 * the state folder's token file, read after ownership and permission checks, or created with
 * random hexadecimal text. Also chooses the start-up line naming where the admin token is kept.
 */
#include "server/tokens.hpp"

#include <vector>

#include "base/hex.hpp"
#include "base/settings.hpp"
#include "base/utf8_text.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace fs = std::filesystem;

namespace {

// Far more than any token; a larger file is not a token file.
constexpr std::size_t token_file_limit = 64 * 1024;

Fault unusable(const fs::path& file, std::error_code error) {
  return Fault{Fault::TokenFileUnusable{file.string(), error}};
}

// At least 128 bits when every character is random: 22 of a larger alphabet, or 32 hexadecimal
// digits for a text of nothing else; and not one character over and over.
bool hard_to_guess(std::string_view token) {
  // An empty text counts as hexadecimal here but fails the size test below.
  const bool hexadecimal = token.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  // Example: forty 'a' characters are long enough but refused as repeated.
  const bool repeated = !token.empty() && token.find_first_not_of(token.front()) == std::string_view::npos;
  // Example: 31 hexadecimal digits fail, 32 pass; 22 characters including a 'g' pass.
  return token.size() >= (hexadecimal ? 32u : 22u) && !repeated;
}

std::expected<std::string, Fault> read_token_file(const fs::path& file) {
  // Ownership is checked before the file is narrowed or read.
  auto ours = sys::owned_by_process_user(file);
  if (!ours) return std::unexpected(unusable(file, ours.error()));
  if (!*ours) return std::unexpected(Fault{Fault::TokenFileForeign{file.string()}});
  // Skip covers a file removed after the ownership check.
  if (auto narrowed = sys::keep_file_private(file, sys::WhenMissing::Skip); !narrowed) {
    return std::unexpected(unusable(file, narrowed.error()));
  }
  // Reading is bounded by token_file_limit.
  auto bytes = sys::read_file_bytes(file, token_file_limit);
  if (!bytes) return std::unexpected(unusable(file, bytes.error()));
  if (!is_valid_utf8(*bytes)) return std::unexpected(unusable(file, std::make_error_code(std::errc::illegal_byte_sequence)));
  // Trimming drops surrounding white space, such as a final line end an editor adds.
  const std::string token(trim_white_space(*bytes));
  if (token.empty()) return std::unexpected(Fault{Fault::TokenFileBlank{file.string()}});
  // A token written by hand is held to the rule of a configured one.
  if (!hard_to_guess(token)) return std::unexpected(Fault{Fault::WeakToken{file.string()}});
  return token;
}

std::expected<std::string, Fault> admin_token_from_file(const fs::path& file, const sys::RandomSource& random) {
  std::error_code error;
  // symlink_status makes a link, even a dangling one, count as existing, so it is read rather than
  // created over.
  if (fs::exists(fs::symlink_status(file, error))) return read_token_file(file);
  // 32 random bytes give 64 hexadecimal digits.
  auto token = random_hex(random, 32);
  if (!token) return std::unexpected(token.error());
  auto created = sys::create_private_file(file, *token);
  if (created) return std::move(*token);
  // file_exists means another process created the file after the check above; its token is read
  // instead.
  if (created.error() != std::errc::file_exists) return std::unexpected(unusable(file, created.error()));
  return read_token_file(file);
}

std::optional<std::string> trimmed_setting(const Setting& setting) {
  auto value = read_setting(setting);
  if (!value) return std::nullopt;
  std::string trimmed(trim_white_space(*value));
  // A setting of only white space counts as unset.
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::expected<std::string, Fault> random_hex(const sys::RandomSource& random, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // A failed fill yields NoToken.
  if (auto filled = random.fill(bytes); !filled) return std::unexpected(Fault{Fault::NoToken{filled.error()}});
  return hex_encode_bytes(bytes);
}

std::expected<Tokens, Fault> read_tokens(const fs::path& state_folder, const sys::RandomSource& random) {
  Tokens tokens;
  tokens.metrics_token = trimmed_setting(setting::METRICS_TOKEN);
  // The metrics token is checked whichever way the admin token is found.
  if (tokens.metrics_token && !hard_to_guess(*tokens.metrics_token)) {
    return std::unexpected(Fault{Fault::WeakToken{std::string(setting::METRICS_TOKEN.name)}});
  }
  if (auto configured = trimmed_setting(setting::ADMIN_TOKEN)) {
    if (!hard_to_guess(*configured)) return std::unexpected(Fault{Fault::WeakToken{std::string(setting::ADMIN_TOKEN.name)}});
    tokens.admin_token = std::move(*configured);
    // A configured admin token returns without touching the file, leaving admin_token_file empty.
    return tokens;
  }
  const fs::path file = state_folder / admin_token_file_name;
  auto token = admin_token_from_file(file, random);
  if (!token) return std::unexpected(token.error());
  tokens.admin_token = std::move(*token);
  // Kept so that serving_event can name the file.
  tokens.admin_token_file = file;
  return tokens;
}

ServerEvent serving_event(std::string_view base_url, const Tokens& tokens) {
  // The line names the token file when there is one, else the setting.
  if (tokens.admin_token_file) {
    return server_event::ServingSavedToken{std::string(base_url), tokens.admin_token_file->string()};
  }
  return server_event::Serving{std::string(base_url), std::string(setting::ADMIN_TOKEN.name)};
}

}  // namespace quarrytide
