/*
 * Turns a "mailto" URL into an `Email` record. It reads the query options, decodes the credentials
 * and host, and picks the secure mode. When no "smtp" server is given, it matches user@domain
 * against an ordered table of provider presets that can set the server, port and mode and rewrite
 * the login; the patterns are compiled once per process. It then settles a single clean sender
 * address, collects the recipients (the sender when there are none) and derives the port from the
 * final mode. Debug texts mask the password, key locations and header values.
 */
#include "services/_mail/email_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "json.hpp"
#include "regex.hpp"
#include <corvanta/service.hpp>
#include "services/options.hpp"
#include "text.hpp"
#include <corvanta/url_list.hpp>
#include <corvanta/url.hpp>

namespace corvanta {

namespace {

// The service name carried by every configuration error of this file.
constexpr std::string_view service_name = "E-Mail";

Error email_url_error(std::string reason) { return Error::Config{std::string(service_name), std::move(reason)}; }

const ServiceDescriptor& email_descriptor() {
  // Looked up on the first call only and reused afterwards.
  static const ServiceDescriptor* const found = find_builtin_service("mailto");
  return *found;
}

// ---- Provider presets ----

enum class LoginForm : std::uint8_t { Address, UserId };

// One provider row: the address pattern, the login forms the provider accepts, its SMTP server,
// the local part of a default sender, and its port and mode.
struct ProviderPreset {
  std::string_view pattern;
  // Up to two accepted login forms; an empty first slot means the row never rewrites the user.
  std::array<std::optional<LoginForm>, 2> forms{};
  std::string_view server{};
  std::string_view from_user{};
  std::optional<std::uint16_t> port;
  std::optional<SecureMode> mode;

  // Empty slots are `nullopt` and never equal a `LoginForm`, so they match nothing.
  bool accepts(LoginForm form) const { return std::ranges::find(forms, form) != forms.end(); }
  // Only the first slot is checked because the tables always fill it first.
  bool has_forms() const { return forms[0].has_value(); }
};

#define CORVANTA_PRESET_SHAPE(domains) "^((?P<label>[^+]+)\\+)?(?P<id>[^@]+)@(?P<domain>" domains ")$"

// The further domains of row 8 as one alternation, already regex-escaped.
constexpr std::string_view fastmail_other_domains =
    "123mail\\.org|150mail\\.com|150ml\\.com|16mail\\.com|2-mail\\.com|4email\\.net|50mail\\.com|airpost\\.net|"
    "allmail\\.net|bestmail\\.us|cluemail\\.com|elitemail\\.org|emailcorner\\.net|emailengine\\.net|"
    "emailengine\\.org|emailgroups\\.net|emailplus\\.org|emailuser\\.net|eml\\.cc|f-m\\.fm|fast-email\\.com|"
    "fast-mail\\.org|fastem\\.com|fastemail\\.us|fastemailer\\.com|fastest\\.cc|fastimap\\.com|fastmailbox\\.net|"
    "fastmessaging\\.com|fea\\.st|fmail\\.co\\.uk|fmailbox\\.com|fmgirl\\.com|fmguy\\.com|ftml\\.net|h-mail\\.us|"
    "hailmail\\.net|imap-mail\\.com|imap\\.cc|imapmail\\.org|inoutbox\\.com|internet-e-mail\\.com|"
    "internet-mail\\.org|internetemails\\.net|internetmailing\\.net|jetemail\\.net|justemail\\.net|"
    "letterboxes\\.org|mail-central\\.com|mail-page\\.com|mailandftp\\.com|mailas\\.com|mailbolt\\.com|mailc\\.net|"
    "mailcan\\.com|mailforce\\.net|mailftp\\.com|mailhaven\\.com|mailingaddress\\.org|mailite\\.com|"
    "mailmight\\.com|mailnew\\.com|mailsent\\.net|mailservice\\.ms|mailup\\.net|mailworks\\.org|ml1\\.net|mm\\.st|"
    "myfastmail\\.com|mymacmail\\.com|nospammail\\.net|ownmail\\.net|petml\\.com|postinbox\\.com|postpro\\.net|"
    "proinbox\\.com|promessage\\.com|realemail\\.net|reallyfast\\.biz|reallyfast\\.info|rushpost\\.com|sent\\.as|"
    "sent\\.at|sent\\.com|speedpost\\.net|speedymail\\.org|ssl-mail\\.com|swift-mail\\.com|the-fastest\\.net|"
    "the-quickest\\.com|theinternetemail\\.com|veryfast\\.biz|veryspeedy\\.net|warpmail\\.net|xsmail\\.com|"
    "yepmail\\.net";

// Builds the same shape as the macro at run time, because a `string_view` constant is not a string
// literal and the preprocessor cannot paste it.
std::string fastmail_other_pattern() {
  return "^((?P<label>[^+]+)\\+)?(?P<id>[^@]+)@(?P<domain>" + std::string(fastmail_other_domains) + ")$";
}

using enum SecureMode;
// One-form lists; the second slot stays empty.
constexpr std::array<std::optional<LoginForm>, 2> by_address{LoginForm::Address};
constexpr std::array<std::optional<LoginForm>, 2> by_user_id{LoginForm::UserId};

// The rows in the order they are tried; row 8 takes its pattern from `fastmail_other_pattern`.
const std::array<ProviderPreset, 16> provider_presets{{
    {CORVANTA_PRESET_SHAPE("gmail\\.com|googlemail\\.com"), by_address, "smtp.gmail.com", {}, 587, StartTls},
    {CORVANTA_PRESET_SHAPE("yandex\\.(?:com|ru|ua|by|kz|uz|tr|fr|az|com\\.am|com\\.ge|co\\.il|kg|lt|lv|md|tj|tm|ee)"
                           "|ya\\.ru"),
     by_user_id, "smtp.yandex.ru", {}, 465, Ssl},
    {CORVANTA_PRESET_SHAPE("(?:hotmail|live)\\.(?:com(?:\\.[a-z]{2})?|co\\.[a-z]{2}|[a-z]{2})"), by_address,
     "smtp-mail.outlook.com", {}, 587, StartTls},
    {CORVANTA_PRESET_SHAPE("outlook\\.(?:com(?:\\.[a-z]{2})?|co\\.[a-z]{2}|[a-z]{2})"), by_address,
     "smtp-mail.outlook.com", {}, 587, StartTls},
    {"^[^@]+@(?:[a-z0-9-]+\\.)*(?:onmicrosoft\\.com|office365\\.com)$", {}, "smtp.office365.com", {}, 587, StartTls},
    {CORVANTA_PRESET_SHAPE("yahoo\\.(?:com|ca|co\\.uk|com\\.au|de|fr|it|es|co\\.jp)|ymail\\.com|rocketmail\\.com"),
     by_address, "smtp.mail.yahoo.com", {}, 465, Ssl},
    {CORVANTA_PRESET_SHAPE("gmx\\.(?:com|net|de|at|ch|fr|es|it|co\\.uk|us)"), by_address, "mail.gmx.com", {}, 587,
     StartTls},
    {CORVANTA_PRESET_SHAPE("fastmail\\.(?:com|cn|co\\.uk|com\\.au|de|es|fm|fr|im|in|jp|mx|net|nl|org|se|to|tw|uk|us)"),
     by_address, "smtp.fastmail.com", {}, 465, Ssl},
    {{}, by_address, "smtp.fastmail.com", {}, 465, Ssl},
    {CORVANTA_PRESET_SHAPE("zoho(?:mail)?\\.(?:com|eu|in)"), by_address, "smtp.zoho.com", {}, 587, StartTls},
    {CORVANTA_PRESET_SHAPE("sendgrid\\.(?:com|net)"), by_user_id, "smtp.sendgrid.net", {}, 465, Ssl},
    {CORVANTA_PRESET_SHAPE("163\\.com"), by_address, "smtp.163.com", {}, 465, Ssl},
    {CORVANTA_PRESET_SHAPE("qq\\.com|foxmail\\.com"), by_address, "smtp.qq.com", {}, 587, StartTls},
    {CORVANTA_PRESET_SHAPE("comcast\\.net"), by_address, "smtp.comcast.net", {}, 465, Ssl},
    {"^(?:[^@]+@)?(?P<domain>localhost(?:\\.localdomain)?)$", {}, {}, "root", std::nullopt, std::nullopt},
    {CORVANTA_PRESET_SHAPE(".+"), {}, {}, {}, std::nullopt, std::nullopt},
}};

#undef CORVANTA_PRESET_SHAPE

// Indices into `provider_presets` that must follow its order: 14 is the localhost row, and 8 is
// the row with no pattern text of its own.
constexpr std::size_t local_machine_row = 14;
constexpr std::size_t fastmail_other_row = 8;

// The compiled patterns in table order; an entry whose pattern does not compile stays empty.
const std::vector<std::optional<Regex>>& email_provider_presets() {
  // Compiled once, on the first call. Every pattern gets "(?i)", so matching ignores case. A
  // pattern that fails to compile leaves `nullopt`, which keeps the vector's indices aligned with
  // the table rows.
  static const std::vector<std::optional<Regex>> compiled = [] {
    std::vector<std::optional<Regex>> out;
    for (std::size_t row = 0; row < provider_presets.size(); ++row) {
      const std::string pattern =
          row == fastmail_other_row ? fastmail_other_pattern() : std::string(provider_presets[row].pattern);
      auto regex = Regex::compile("(?i)" + pattern);
      out.push_back(regex ? std::optional<Regex>(std::move(*regex)) : std::nullopt);
    }
    return out;
  }();
  return compiled;
}

// The matching row and, when the row's pattern has an "id" group, the text it captured.
struct PresetMatch {
  std::size_t row = 0;
  std::optional<std::string> id;
};

std::optional<PresetMatch> find_preset(std::string_view lookup) {
  const auto& patterns = email_provider_presets();
  for (std::size_t row = 0; row < patterns.size(); ++row) {
    if (!patterns[row]) continue;
    const auto match = patterns[row]->find(lookup, Regex::Anchor::Both);
    if (!match) continue;
    PresetMatch out{row, std::nullopt};
    if (const int id = patterns[row]->group_index("id"); id >= 0) {
      if (const auto text = match->group(id)) out.id = std::string(*text);
    }
    return out;
  }
  return std::nullopt;
}

// ---- Address lists ----

bool is_clean_address(std::string_view address) {
  return std::ranges::none_of(address, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == ' ' || c == '<' || c == '>';
  });
}

NameSource name_of(const EmailAddress& address) {
  return address.name.empty() ? NameSource::none() : NameSource::of(address.name);
}

// The items of an address list text: addresses found by `address_token_pattern` when the text
// holds an "@", else (or when none is found) the plain list items.
std::vector<std::string> address_list_items(std::string_view text) {
  // Text without "@" goes straight to `split_list_items`. Otherwise commas, semicolons and white
  // space are skipped, and each token that `address_token_pattern` finds is kept. A position where
  // no token matches advances by one whole UTF-8 character. If no token is found at all, the plain
  // list split is used after all.
  if (text.empty()) return {};
  if (text.find('@') == std::string_view::npos) return split_list_items(text);
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ',' || text[at] == ';') {
      ++at;
      continue;
    }
    if (const std::size_t blank = white_space_length_at(text, at); blank > 0) {
      at += blank;
      continue;
    }
    const auto match = address_token_pattern().find(text.substr(at));
    if (match && match->group(0) && !match->group(0)->empty()) {
      items.emplace_back(*match->group(0));
      at += match->group(0)->size();
    } else {
      at += decode_utf8_at(text, at).length;
    }
  }
  if (items.empty()) return split_list_items(text);
  return items;
}

std::string debug_quoted(std::string_view text) { return json_quoted(text); }

// A secret shows "***" in place of its value, but "Some" or "None" still shows whether it is set.
std::string debug_optional(const std::optional<std::string>& text, bool secret) {
  if (!text) return "None";
  return "Some(" + debug_quoted(secret ? "***" : *text) + ")";
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + debug_quoted(item);
  return "[" + out + "]";
}

// A missing key gives an empty string, so every caller treats an empty value as absent.
std::string first_value(const NotifyUrl& url, std::string_view key) {
  auto value = find_query_value(email_descriptor(), url, key);
  return value ? std::move(*value) : std::string();
}

// The part of an address after its first "@", up to the next "@" or the end.
std::string domain_after_at(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return {};
  const std::string_view rest = text.substr(at + 1);
  return std::string(rest.substr(0, rest.find('@')));
}

// An IP address is tried first, then a host name without underscores; the text returned is
// whatever the passing check gives back.
std::optional<std::string> valid_host(std::string_view host) {
  if (auto address = check_ip_address(host, true, true)) return address;
  return check_host_name(host, HostRules{.ipv4 = false, .ipv6 = false, .underscores = false});
}

// The words that `parse_pgp_mode` matches prefixes against, in the order it tries them.
std::string_view pgp_word(PgpMode mode) {
  switch (mode) {
    case PgpMode::None: return "no";
    case PgpMode::Sign: return "sign";
    case PgpMode::Encrypt: return "encrypt";
  }
  return "no";
}

}  // namespace

// The text must parse as an address, and its `full_email` must also pass the character check.
std::optional<EmailAddress> mail_address(std::string_view text) {
  auto address = parse_email_address(text);
  if (!address || !is_clean_address(address->full_email)) return std::nullopt;
  return address;
}

// The linear search keeps one entry per address in `names`.
void set_address_name(std::vector<AddressName>& names, std::string_view address, NameSource name) {
  const auto found = std::ranges::find(names, address, &AddressName::address);
  if (found != names.end()) found->name = std::move(name);
  else names.push_back({std::string(address), std::move(name)});
}

// A repeated address is added to `out` once, but its name is set again each time, so the last name
// given wins.
void email_address_list(std::vector<AddressName>& names, std::string_view text, std::vector<std::string>& out) {
  for (const std::string& item : address_list_items(text)) {
    const auto address = mail_address(item);
    if (!address) continue;
    if (std::ranges::find(out, address->full_email) == out.end()) out.push_back(address->full_email);
    set_address_name(names, address->full_email, name_of(*address));
  }
}

std::string user_head(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] != '@' && white_space_length_at(text, at) == 0) {
    at += decode_utf8_at(text, at).length;
  }
  return std::string(text.substr(0, at));
}

// Texts longer than "encrypt" (7) are refused. The modes are tried in order, so "" and "n" give
// None, "s" gives Sign and "e" gives Encrypt; "x" matches nothing.
std::optional<PgpMode> parse_pgp_mode(std::string_view text) {
  const std::string lowered = unicode_lower(text);
  if (lowered.size() > 7) return std::nullopt;
  for (const PgpMode mode : {PgpMode::None, PgpMode::Sign, PgpMode::Encrypt}) {
    if (pgp_word(mode).starts_with(lowered)) return mode;
  }
  return std::nullopt;
}

std::uint16_t default_port(SecureMode mode) {
  switch (mode) {
    case SecureMode::Insecure: return 25;
    case SecureMode::Ssl: return 465;
    case SecureMode::StartTls: return 587;
  }
  return 25;
}

std::expected<Email, Error> parse_email_url(const NotifyUrl& url) {
  // A bad port fails before anything else is read.
  if (has_invalid_port(url)) return std::unexpected(email_url_error("an invalid hostname or port was specified"));
  const ServiceDescriptor& descriptor = email_descriptor();
  Email email;
  std::vector<std::string> recipient_texts;

  // The host is the mail domain, or the first recipient written with "%40".
  std::string domain;
  if (check_ip_address(url.host, true, true) ||
      check_host_name(url.host, HostRules{.ipv4 = false, .ipv6 = false, .underscores = false})) {
    domain = url.host;
  } else if (std::string decoded = percent_decode(url.host); parse_email_address(decoded)) {
    recipient_texts.push_back(std::move(decoded));
  }

  std::optional<std::string> pgp;
  if (const std::string value = first_value(url, "pgp"); !value.empty()) {
    const auto mode = parse_pgp_mode(value);
    // A recognised mode is stored as its word. Unrecognised text is kept as it is, so the check
    // further down reports it.
    pgp = mode ? std::string(pgp_word(*mode)) : value;
  }
  email.use_wkd = option_flag(descriptor, url, "wkd");
  // "wkd" without a "pgp" option implies encryption.
  if (email.use_wkd && !pgp) pgp = "encrypt";
  email.inline_attachments = option_flag(descriptor, url, "inline");

  // Each path segment is a recipient text, followed by the "to" option.
  for (std::string& item : split_url_path(url.full_path.value_or(""))) recipient_texts.push_back(std::move(item));
  if (std::string to = first_value(url, "to"); !to.empty()) recipient_texts.push_back(std::move(to));

  // The sender's address and display name are read apart: a name never changes the address.
  const std::string from_value = first_value(url, "from");
  const std::string from_text = from_value.empty() ? std::string() : percent_decode(from_value);
  const std::string name_value = first_value(url, "name");
  const std::string name_text = name_value.empty() ? std::string() : percent_decode(name_value);

  // The server also names the host of every Message-ID: only a host name or an IP address will do.
  std::optional<std::string> server;
  // An empty "smtp" value counts as absent; a value that is neither an IP address nor a host name
  // fails the parse.
  if (const auto value = find_query_value(descriptor, url, "smtp"); value && !value->empty()) {
    server = valid_host(percent_decode(*value));
    if (!server) return std::unexpected(email_url_error("an invalid SMTP server was specified"));
  }
  std::optional<std::string> mode_text;
  if (const std::string value = first_value(url, "mode"); !value.empty()) mode_text = unicode_lower(value);

  const std::string cc_text = first_value(url, "cc");
  const std::string bcc_text = first_value(url, "bcc");
  const std::string reply_text = first_value(url, "reply");
  // The "+" arguments become extra mail headers.
  email.headers = decode_query_pairs(url.plus_args);

  if (url.user) email.user = percent_decode(*url.user);
  if (url.password) email.password = percent_decode(*url.password);
  domain = percent_decode(domain);
  std::optional<std::uint16_t> port;
  // Port 0 counts as no port, so the preset or the mode's default applies.
  if (url.port && *url.port != 0) port = *url.port;

  // Without a "mode" option, a secure scheme gives StartTls and a plain one Insecure, and the
  // source stays Default. An explicit mode is marked Chosen; "tls", for example, fails.
  if (!mode_text) {
    email.mode = url.secure ? SecureMode::StartTls : SecureMode::Insecure;
  } else {
    if (*mode_text == "insecure") email.mode = SecureMode::Insecure;
    else if (*mode_text == "ssl") email.mode = SecureMode::Ssl;
    else if (*mode_text == "starttls") email.mode = SecureMode::StartTls;
    else return std::unexpected(email_url_error(fmt::format("the secure mode specified ({}) is invalid", *mode_text)));
    email.mode_source = ModeSource::Chosen;
  }

  // The three lists share `names`, so an address in both cc and bcc keeps the name it was given
  // last.
  email_address_list(email.names, cc_text, email.cc);
  email_address_list(email.names, bcc_text, email.bcc);
  email_address_list(email.names, reply_text, email.reply_to);

  std::string sender;
  if (!server) {
    const bool has_user = email.user && !email.user->empty();
    const std::string lookup = has_user ? user_head(*email.user) + "@" + domain : domain;
    if (const auto preset = find_preset(lookup)) {
      const ProviderPreset& row = provider_presets[preset->row];
      if (!row.server.empty()) server = std::string(row.server);
      if (!port && row.port) port = row.port;
      if (!mode_text && row.mode) {
        email.mode = *row.mode;
        email.mode_source = ModeSource::Chosen;
      }
      if (row.has_forms() && email.user) {
        if (parse_email_address(*email.user)) {
          if (row.accepts(LoginForm::Address) && email.user->find('@') != std::string::npos) {
            domain = domain_after_at(*email.user);
          } else if (!row.accepts(LoginForm::Address)) {
            email.user = preset->id;
          }
        } else if (!row.accepts(LoginForm::UserId)) {
          email.user = *email.user + "@" + domain;
        }
      }
      // The localhost row sets a default sender such as "root@localhost"; a non-empty user
      // replaces it below.
      if (preset->row == local_machine_row) sender = std::string(row.from_user) + "@" + domain;
    }
  }

  email.from_name = NameSource::none();
  // With a domain, the sender is the user's head at that domain. Without one, the user must itself
  // be an address, and it supplies both the sender and the domain. In both cases the display name
  // comes from the app id.
  if (email.user && !email.user->empty()) {
    if (!domain.empty()) {
      sender = user_head(*email.user) + "@" + domain;
      email.from_name = NameSource::app_id();
    } else if (const auto address = parse_email_address(*email.user)) {
      domain = address->domain;
      sender = *email.user;
      email.from_name = NameSource::app_id();
    }
  }

  // "from" is preferred over "name". If the chosen text is an address, it replaces the sender, and
  // the name comes from "name" only when both are given. Otherwise the text is just a display
  // name: from="Alerts" keeps the sender and names it "Alerts".
  const std::string& stated = from_text.empty() ? name_text : from_text;
  if (!stated.empty()) {
    if (const auto address = mail_address(stated)) {
      sender = address->full_email;
      email.from_name = !name_text.empty() && !from_text.empty() ? NameSource::of(name_text) : name_of(*address);
    } else {
      email.from_name = NameSource::of(name_text.empty() ? from_text : name_text);
    }
  }

  // The sender goes into MAIL FROM and the From header as it stands: it must be one clean address.
  const auto sender_address = mail_address(sender);
  // The parsed `full_email` must equal the text exactly, so any sender the parser would reshape is
  // refused.
  if (!sender_address || sender_address->full_email != sender) {
    return std::unexpected(email_url_error("an invalid ~From~ email was specified"));
  }
  email.from_addr = sender;
  set_address_name(email.names, email.from_addr, email.from_name);

  // Without recipient texts the mail goes to the sender; items that fail `mail_address` are
  // dropped without error.
  if (recipient_texts.empty()) {
    email.targets.push_back({NameSource::none(), email.from_addr});
  } else {
    for (const std::string& text : recipient_texts) {
      for (const std::string& item : address_list_items(text)) {
        if (const auto address = mail_address(item)) email.targets.push_back({name_of(*address), address->full_email});
      }
    }
  }

  // Without a server from "smtp" or a preset, the mail domain is used as the SMTP host.
  email.smtp_host = server ? *server : domain;

  // "none" in any case leaves PGP off. Any other text is parsed again, and a word stored by the
  // normalisation above, such as "no", parses back to its mode.
  if (pgp && !equals_ignoring_ascii_case(*pgp, "none")) {
    const auto mode = parse_pgp_mode(*pgp);
    if (!mode) return std::unexpected(email_url_error(fmt::format("the Email PGP mode specified ({}) is invalid", *pgp)));
    email.pgp = *mode;
  }
  if (const auto value = find_query_value(descriptor, url, "pgpprv"); value && !value->empty()) {
    email.pgp_prv = percent_decode(*value);
  }
  if (const auto value = find_query_value(descriptor, url, "pgppub"); value && !value->empty()) {
    email.pgp_pub = percent_decode(*value);
  }

  // The default port follows the final mode, so a preset's Ssl gives 465 when the URL named no
  // port.
  email.port = port.value_or(default_port(email.mode));
  return email;
}

std::string_view email_flavor_debug(EmailFlavor) { return "Email"; }

std::string_view secure_mode_debug(SecureMode mode) {
  switch (mode) {
    case SecureMode::Insecure: return "Insecure";
    case SecureMode::Ssl: return "Ssl";
    case SecureMode::StartTls: return "StartTls";
  }
  return "Insecure";
}

std::string_view pgp_mode_debug(PgpMode mode) {
  switch (mode) {
    case PgpMode::None: return "None";
    case PgpMode::Sign: return "Sign";
    case PgpMode::Encrypt: return "Encrypt";
  }
  return "None";
}

std::string name_source_debug(const NameSource& name) {
  switch (name.kind) {
    case NameSource::Kind::None: return "None";
    case NameSource::Kind::AppId: return "AppId";
    case NameSource::Kind::Text: return "Text(" + debug_quoted(name.text) + ")";
  }
  return "None";
}

// Each field is shown in declaration order. Targets show as (name, address) and names as (address,
// name), and every header value is "***".
std::string email_config_debug(const Email& email) {
  std::string targets;
  for (const auto& target : email.targets) {
    targets += (targets.empty() ? "(" : ", (") + name_source_debug(target.name) + ", " + debug_quoted(target.address) + ")";
  }
  std::string names;
  for (const auto& entry : email.names) {
    names += (names.empty() ? "(" : ", (") + debug_quoted(entry.address) + ", " + name_source_debug(entry.name) + ")";
  }
  // Header values written into a URL are often keys: only their names are shown.
  std::string headers;
  for (const auto& [name, value] : email.headers) {
    headers += (headers.empty() ? "(" : ", (") + debug_quoted(name) + ", \"***\")";
  }
  return fmt::format(
      "Email {{ flavor: {}, user: {}, password: {}, smtp_host: {}, port: {}, mode: {}, from_name: {}, from_addr: {}, "
      "targets: [{}], cc: {}, bcc: {}, reply_to: {}, names: [{}], headers: [{}], pgp: {}, pgp_prv: {}, pgp_pub: {}, "
      "use_wkd: {}, inline: {} }}",
      email_flavor_debug(email.flavor), debug_optional(email.user, false), debug_optional(email.password, true),
      debug_quoted(email.smtp_host), email.port, secure_mode_debug(email.mode), name_source_debug(email.from_name),
      debug_quoted(email.from_addr), targets, debug_list(email.cc), debug_list(email.bcc), debug_list(email.reply_to),
      names, headers, pgp_mode_debug(email.pgp), debug_optional(email.pgp_prv, true),
      debug_optional(email.pgp_pub, true), email.use_wkd, email.inline_attachments);
}

}  // namespace corvanta
