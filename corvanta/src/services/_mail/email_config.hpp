// The e-mail service's configuration: the `Email` record that a "mailto" or "mailtos" URL
// becomes, its value types, the table of well-known mail providers that completes a short URL,
// and the reading of address lists. A record is built once per URL and only read afterwards;
// parsing touches no shared state but the compiled provider patterns, built once per process.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <corvanta/error.hpp>
#include "parse.hpp"

namespace corvanta {

struct NotifyUrl;

enum class EmailFlavor : std::uint8_t { Email };

// Connection security. Default ports: 25, 465 and 587.
enum class SecureMode : std::uint8_t { Insecure = 0, Ssl = 1, StartTls = 2 };

// Whether the URL or a provider preset chose the secure mode, or it is the scheme's default.
// Credentials never cross a plain connection whose mode nobody chose.
enum class ModeSource : std::uint8_t { Default, Chosen };

enum class PgpMode : std::uint8_t { None = 0, Sign = 1, Encrypt = 2 };

// Where a display name comes from: none, the app id of the target's Asset (read when the mail is
// built), or a text of its own.
struct NameSource {
  enum class Kind : std::uint8_t { None, AppId, Text };
  Kind kind = Kind::None;
  std::string text;

  static NameSource none() { return {}; }
  static NameSource app_id() { return {Kind::AppId, {}}; }
  static NameSource of(std::string text) { return {Kind::Text, std::move(text)}; }
  bool operator==(const NameSource&) const = default;
};

struct EmailTarget {
  NameSource name;
  std::string address;
  bool operator==(const EmailTarget&) const = default;
};

struct AddressName {
  std::string address;
  NameSource name;
  bool operator==(const AddressName&) const = default;
};

struct Email {
  EmailFlavor flavor = EmailFlavor::Email;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string smtp_host;
  std::uint16_t port = 25;
  SecureMode mode = SecureMode::Insecure;
  ModeSource mode_source = ModeSource::Default;
  NameSource from_name;
  std::string from_addr;  // always a clean address (`mail_address`)
  std::vector<EmailTarget> targets;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::vector<std::string> reply_to;
  std::vector<AddressName> names;  // one entry per address of cc, bcc, reply and the sender
  std::vector<std::pair<std::string, std::string>> headers;
  PgpMode pgp = PgpMode::None;
  std::optional<std::string> pgp_prv;
  std::optional<std::string> pgp_pub;
  bool use_wkd = false;
  bool inline_attachments = false;
};

[[nodiscard]] std::expected<Email, Error> parse_email_url(const NotifyUrl& url);

// An address that may stand in an SMTP command or a mail header: accepted by
// `parse_email_address` and with a `full_email` free of control characters, blanks, "<" and ">".
[[nodiscard]] std::optional<EmailAddress> mail_address(std::string_view text);

// Appends the accepted addresses of a cc, bcc or reply text to `out` (once each) and records
// their display names, the last one given winning.
void email_address_list(std::vector<AddressName>& names, std::string_view text, std::vector<std::string>& out);
// Replaces the name of the first entry for `address`, else appends one.
void set_address_name(std::vector<AddressName>& names, std::string_view address, NameSource name);
// The text before its first white space or "@"; the whole text when it has neither.
[[nodiscard]] std::string user_head(std::string_view text);
// A prefix of "no", "sign" or "encrypt" (at most 7 characters, any case).
[[nodiscard]] std::optional<PgpMode> parse_pgp_mode(std::string_view text);

// The debug text; the password and key locations show as "***", header values are masked.
[[nodiscard]] std::string email_config_debug(const Email& email);
[[nodiscard]] std::string_view email_flavor_debug(EmailFlavor flavor);
[[nodiscard]] std::string_view secure_mode_debug(SecureMode mode);
[[nodiscard]] std::string_view pgp_mode_debug(PgpMode mode);
[[nodiscard]] std::string name_source_debug(const NameSource& name);

// The default port of a secure mode.
[[nodiscard]] std::uint16_t default_port(SecureMode mode);

}  // namespace corvanta
