// The registry of built-in services. A service whose URL reader is not part of this build has
// its descriptor here with no `parse_url`; its URLs are refused as unavailable.
#include <corvanta/service.hpp>
#include "services/_mail/email.hpp"
#include "services/appriseapi.hpp"
#include "services/dbus.hpp"
#include "services/discord.hpp"
#include "services/gotify.hpp"
#include "services/homeassistant.hpp"
#include "services/macosx.hpp"
#include "services/matrix/matrix.hpp"
#include "services/ntfy.hpp"
#include "services/ntfy_native.hpp"
#include "services/pushover.hpp"
#include "services/signalapi.hpp"
#include "services/slack.hpp"
#include "services/telegram.hpp"
#include "services/webhooks.hpp"
#include "services/windows.hpp"

namespace corvanta {

namespace {

using Kind = OptionKind;
using enum BodyFormat;

// Apprise API
constexpr std::string_view appriseapi_schemes[] = {"apprise", "apprises"};
// Apprise API accepts all three body formats, as do form, json, xml, matrix and pushover.
constexpr BodyFormat appriseapi_formats[] = {Text, Html, Markdown};
// Eight shapes, covering every mix of an optional user, an optional password and an optional port.
// The token is always the path.
constexpr std::string_view appriseapi_templates[] = {
    "{schema}://{host}/{token}", "{schema}://{host}:{port}/{token}", "{schema}://:{password}@{host}/{token}",
    "{schema}://:{password}@{host}:{port}/{token}", "{schema}://{user}@{host}/{token}",
    "{schema}://{user}@{host}:{port}/{token}", "{schema}://{user}:{password}@{host}/{token}",
    "{schema}://{user}:{password}@{host}:{port}/{token}",
};
// A "to" query value stands for the targets token.
constexpr std::string_view appriseapi_args_to_alias_of[] = {"targets"};
// host and token are required, and password and token are private. A port must lie from 1 to
// 65535.
constexpr OptionSpec appriseapi_tokens[] = {
    {.key = "host", .required = true},
    {.key = "password", .is_private = true},
    {.key = "port", .min = 1, .max = 65535, .kind = Kind::Integer},
    {.key = "token", .required = true, .is_private = true},
    {.key = "user"},
};
// method defaults to "form" and version to "2", and these are what descriptor_option_lookup
// returns when the query leaves them out. No token row shares either key, so default_of reaches
// these rows.
constexpr OptionSpec appriseapi_args[] = {
    {.key = "method", .default_value = "form", .kind = Kind::Choice},
    {.key = "tags"},
    {.key = "to", .alias_of = appriseapi_args_to_alias_of},
    {.key = "version", .default_value = "2", .kind = Kind::Choice},
    {.key = "headers"},
};

// DBus Notification
constexpr std::string_view dbus_schemes[] = {"qt", "kde", "dbus"};
// DBus notifications take plain text only.
constexpr BodyFormat dbus_formats[] = {Text};
// The bare scheme is the whole URL, and every setting comes from the query.
constexpr std::string_view dbus_templates[] = {"{schema}://"};
// find_query_value reads a "priority" query value when "urgency" is absent, so either name sets
// the urgency.
constexpr std::string_view dbus_args_urgency_alt_keys[] = {"priority"};
// image defaults to yes, so option_flag reads an absent image as yes but an unknown word as no.
// urgency defaults to "1", while x and y have no default and read as empty text.
constexpr OptionSpec dbus_args[] = {
    {.key = "image", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "urgency", .default_value = "1", .alt_keys = dbus_args_urgency_alt_keys, .kind = Kind::Choice},
    {.key = "x"},
    {.key = "y"},
};

// Discord
constexpr std::string_view discord_schemes[] = {"discord"};
// Discord takes text or Markdown bodies, not HTML.
constexpr BodyFormat discord_formats[] = {Text, Markdown};
// The webhook id and token form the path. A botname may sit in the user position.
constexpr std::string_view discord_templates[] = {
    "{schema}://{webhook_id}/{webhook_token}", "{schema}://{botname}@{webhook_id}/{webhook_token}",
};
// A "url" query value stands for href when href itself is absent.
constexpr std::string_view discord_args_href_alt_keys[] = {"url"};
// Both webhook parts are required and private, and botname is optional.
constexpr OptionSpec discord_tokens[] = {
    {.key = "botname"},
    {.key = "webhook_id", .required = true, .is_private = true},
    {.key = "webhook_token", .required = true, .is_private = true},
};
// Eight of the fifteen rows are yes/no with a default: footer, image and tts default to no, the
// rest to yes. template is the only private arg.
constexpr OptionSpec discord_args[] = {
    {.key = "avatar", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "avatar_url"},
    {.key = "batch", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "emojis", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "fields", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "flags"},
    {.key = "footer", .default_value = "no", .kind = Kind::YesNo},
    {.key = "footer_logo", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "href", .alt_keys = discord_args_href_alt_keys},
    {.key = "image", .default_value = "no", .kind = Kind::YesNo},
    {.key = "ping"},
    {.key = "template", .is_private = true},
    {.key = "thread"},
    {.key = "tts", .default_value = "no", .kind = Kind::YesNo},
    {.key = "tokens"},
};

// E-Mail
constexpr std::string_view email_schemes[] = {"mailto", "mailtos"};
// Email lists Html before Text, and Markdown is not among its formats.
constexpr BodyFormat email_formats[] = {Html, Text};
// Twelve shapes: no credentials, a user, or a user and password, each with or without a port and
// with or without a targets path. The host is always present.
constexpr std::string_view email_templates[] = {
    "{schema}://{host}", "{schema}://{host}:{port}", "{schema}://{host}:{port}/{targets}",
    "{schema}://{host}/{targets}", "{schema}://{user}@{host}", "{schema}://{user}@{host}/{targets}",
    "{schema}://{user}@{host}:{port}", "{schema}://{user}@{host}:{port}/{targets}",
    "{schema}://{user}:{password}@{host}", "{schema}://{user}:{password}@{host}/{targets}",
    "{schema}://{user}:{password}@{host}:{port}", "{schema}://{user}:{password}@{host}:{port}/{targets}",
};
// The connection modes the mode option accepts. The first, starttls, is also its default.
constexpr std::string_view email_args_mode_values[] = {"starttls", "ssl", "insecure"};
// A "to" query value stands for the targets token.
constexpr std::string_view email_args_to_alias_of[] = {"targets"};
// Only host is required, password is private, and a port must lie from 1 to 65535.
constexpr OptionSpec email_tokens[] = {
    {.key = "host", .required = true},
    {.key = "password", .is_private = true},
    {.key = "port", .min = 1, .max = 65535, .kind = Kind::Integer},
    {.key = "target_email"},
    {.key = "targets"},
    {.key = "user"},
};
// mode is the only row with a default. pgpprv and pgppub are the only private rows.
constexpr OptionSpec email_args[] = {
    {.key = "bcc"},
    {.key = "cc"},
    {.key = "from"},
    {.key = "inline"},
    {.key = "mode", .default_value = "starttls", .values = email_args_mode_values, .flagged = true, .kind = Kind::Choice},
    {.key = "name"},
    {.key = "pgp", .flagged = true},
    {.key = "pgpprv", .is_private = true},
    {.key = "pgppub", .is_private = true},
    {.key = "reply"},
    {.key = "smtp"},
    {.key = "to", .alias_of = email_args_to_alias_of},
    {.key = "wkd"},
    {.key = "headers"},
};

// Form
constexpr std::string_view form_schemes[] = {"form", "forms"};
// Form posts accept text, HTML and Markdown bodies.
constexpr BodyFormat form_formats[] = {Text, Html, Markdown};
// Six shapes: the host with or without a port, alone, after a user, or after a user and password.
constexpr std::string_view form_templates[] = {
    "{schema}://{host}", "{schema}://{host}:{port}", "{schema}://{user}@{host}",
    "{schema}://{user}@{host}:{port}", "{schema}://{user}:{password}@{host}",
    "{schema}://{user}:{password}@{host}:{port}",
};
// The same four rows as json_tokens and xml_tokens: host required, password private, port from 1
// to 65535.
constexpr OptionSpec form_tokens[] = {
    {.key = "host", .required = true},
    {.key = "password", .is_private = true},
    {.key = "port", .min = 1, .max = 65535, .kind = Kind::Integer},
    {.key = "user"},
};
// No row has a default, so descriptor_option_lookup yields the empty text for any of these keys
// when the query leaves them out.
constexpr OptionSpec form_args[] = {
    {.key = "attach-as"},
    {.key = "method"},
    {.key = "headers"},
    {.key = "params"},
    {.key = "payload"},
};

// Gotify
constexpr std::string_view gotify_schemes[] = {"gotify", "gotifys"};
// Gotify takes plain text only.
constexpr BodyFormat gotify_formats[] = {Text};
// In the path shapes, the path and token placeholders sit side by side with no slash between them.
constexpr std::string_view gotify_templates[] = {
    "{schema}://{host}/{token}", "{schema}://{host}:{port}/{token}", "{schema}://{host}{path}{token}",
    "{schema}://{host}:{port}{path}{token}",
};
// host and token are required, and token is private.
constexpr OptionSpec gotify_tokens[] = {
    {.key = "host", .required = true},
    {.key = "path"},
    {.key = "port", .min = 1, .max = 65535, .kind = Kind::Integer},
    {.key = "token", .required = true, .is_private = true},
};
// priority has no default, so descriptor_option_lookup gives the empty text and option_integer
// gives 0 when it is absent.
constexpr OptionSpec gotify_args[] = {
    {.key = "priority"},
};

// HomeAssistant
constexpr std::string_view homeassistant_schemes[] = {"hassio", "hassios"};
// HomeAssistant takes plain text only.
constexpr BodyFormat homeassistant_formats[] = {Text};
// Twelve shapes: no credentials, a user, or a user and password, each with or without a port. The
// access token is always the first path segment and may be followed by targets.
constexpr std::string_view homeassistant_templates[] = {
    "{schema}://{host}/{accesstoken}", "{schema}://{host}/{accesstoken}/{targets}",
    "{schema}://{host}:{port}/{accesstoken}", "{schema}://{host}:{port}/{accesstoken}/{targets}",
    "{schema}://{user}@{host}/{accesstoken}", "{schema}://{user}@{host}/{accesstoken}/{targets}",
    "{schema}://{user}@{host}:{port}/{accesstoken}",
    "{schema}://{user}@{host}:{port}/{accesstoken}/{targets}",
    "{schema}://{user}:{password}@{host}/{accesstoken}",
    "{schema}://{user}:{password}@{host}/{accesstoken}/{targets}",
    "{schema}://{user}:{password}@{host}:{port}/{accesstoken}",
    "{schema}://{user}:{password}@{host}:{port}/{accesstoken}/{targets}",
};
// A "to" query value stands for the targets token.
constexpr std::string_view homeassistant_args_to_alias_of[] = {"targets"};
// accesstoken and host are required. accesstoken and password are private.
constexpr OptionSpec homeassistant_tokens[] = {
    {.key = "accesstoken", .required = true, .is_private = true},
    {.key = "host", .required = true},
    {.key = "password", .is_private = true},
    {.key = "port", .min = 1, .max = 65535, .kind = Kind::Integer},
    {.key = "target_device"},
    {.key = "targets"},
    {.key = "user"},
};
// batch defaults to no. The "token" arg here is a query key of its own, apart from the accesstoken
// token row.
constexpr OptionSpec homeassistant_args[] = {
    {.key = "batch", .default_value = "no", .kind = Kind::YesNo},
    {.key = "nid"},
    {.key = "prefix"},
    {.key = "to", .alias_of = homeassistant_args_to_alias_of},
    {.key = "token"},
};

// JSON
constexpr std::string_view json_schemes[] = {"json", "jsons"};
// The JSON service accepts text, HTML and Markdown bodies.
constexpr BodyFormat json_formats[] = {Text, Html, Markdown};
// The same six shapes as form and xml.
constexpr std::string_view json_templates[] = {
    "{schema}://{host}", "{schema}://{host}:{port}", "{schema}://{user}@{host}",
    "{schema}://{user}@{host}:{port}", "{schema}://{user}:{password}@{host}",
    "{schema}://{user}:{password}@{host}:{port}",
};
// The same four rows as form and xml.
constexpr OptionSpec json_tokens[] = {
    {.key = "host", .required = true},
    {.key = "password", .is_private = true},
    {.key = "port", .min = 1, .max = 65535, .kind = Kind::Integer},
    {.key = "user"},
};
// The same rows as form_args without attach-as, and none of them carries a default.
constexpr OptionSpec json_args[] = {
    {.key = "method"},
    {.key = "headers"},
    {.key = "params"},
    {.key = "payload"},
};

// MacOSX Notification
constexpr std::string_view macosx_schemes[] = {"macosx"};
// macOS notifications take plain text only.
constexpr BodyFormat macosx_formats[] = {Text};
// The bare scheme is the whole URL, as for dbus and windows.
constexpr std::string_view macosx_templates[] = {"{schema}://"};
// image defaults to yes. The other four rows have no default and read as empty text when absent.
constexpr OptionSpec macosx_args[] = {
    {.key = "click"},
    {.key = "image", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "sender"},
    {.key = "sound"},
    {.key = "version"},
};

// Matrix
constexpr std::string_view matrix_schemes[] = {"matrix", "matrixs"};
// Matrix accepts text, HTML and Markdown bodies.
constexpr BodyFormat matrix_formats[] = {Text, Html, Markdown};
// Eight shapes. A token alone may stand where a host would, or it may sit in the user or password
// position before a host with targets.
constexpr std::string_view matrix_templates[] = {
    "{schema}://{token}", "{schema}://{user}@{token}", "{schema}://{user}:{password}@{host}/{targets}",
    "{schema}://{user}:{password}@{host}:{port}/{targets}", "{schema}://{token}@{host}/{targets}",
    "{schema}://{token}@{host}:{port}/{targets}", "{schema}://{user}:{token}@{host}/{targets}",
    "{schema}://{user}:{token}@{host}:{port}/{targets}",
};
// Webhook modes. off is the default, which the row sets explicitly.
constexpr std::string_view matrix_args_mode_values[] = {"off", "matrix", "slack", "t2bot", "hookshot"};
// A "to" query value stands for the targets token.
constexpr std::string_view matrix_args_to_alias_of[] = {"targets"};
// A "token" query value stands for the access token row.
constexpr std::string_view matrix_args_token_alias_of[] = {"token"};
// text is the default message type, and notice the only other value.
constexpr std::string_view matrix_args_msgtype_values[] = {"text", "notice"};
// API versions 2 and 3, with 3 as the row's default.
constexpr std::string_view matrix_args_version_values[] = {"2", "3"};
// find_query_value reads a "v" query value when "version" is absent.
constexpr std::string_view matrix_args_version_alt_keys[] = {"v"};
// These are the only token rows in the table with display names and prefixes: "#" for a room
// alias, "!" for a room id and "@" for a user. targets is a list with separator "/".
constexpr OptionSpec matrix_tokens[] = {
    {.key = "host", .name = "Hostname"},
    {.key = "password", .name = "Password", .is_private = true},
    {.key = "port", .name = "Port", .min = 1, .max = 65535, .kind = Kind::Integer},
    {.key = "target_room_alias", .name = "Target Room Alias", .prefix = "#"},
    {.key = "target_room_id", .name = "Target Room ID", .prefix = "!"},
    {.key = "target_user", .name = "Target User", .prefix = "@"},
    {.key = "targets", .name = "Targets", .separator = "/", .kind = Kind::List},
    {.key = "token", .name = "Access Token", .is_private = true},
    {.key = "user", .name = "Username"},
};
// "token" appears both here and among the tokens. default_of checks the token rows first, so the
// key's default comes from the token row, which has none. autoverify and image default to no, and
// the other yes/no rows to yes.
constexpr OptionSpec matrix_args[] = {
    {.key = "autoverify", .name = "Automatic Device Verification", .default_value = "no", .kind = Kind::YesNo},
    {.key = "discovery", .name = "Server Discovery", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "e2ee", .name = "End-to-End Encryption", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "hsreq", .name = "Force Home Server on Room IDs", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "image", .name = "Include Image", .default_value = "no", .kind = Kind::YesNo},
    {.key = "mode", .name = "Webhook Mode", .default_value = "off", .values = matrix_args_mode_values, .flagged = true, .kind = Kind::Choice},
    {.key = "msgtype", .name = "Message Type", .default_value = "text", .values = matrix_args_msgtype_values, .kind = Kind::Choice},
    {.key = "path", .name = "Webhook Path", .default_value = "/webhook"},
    {.key = "to", .alias_of = matrix_args_to_alias_of},
    {.key = "token", .alias_of = matrix_args_token_alias_of},
    {.key = "version", .name = "Matrix API Version", .default_value = "3", .values = matrix_args_version_values, .alt_keys = matrix_args_version_alt_keys, .kind = Kind::Choice},
    {.key = "keystore", .name = "Key store directory", .notes = "keeps this URL's state under the directory"},
};

// ntfy
constexpr std::string_view ntfy_schemes[] = {"ntfy", "ntfys"};
// ntfy takes plain text only.
constexpr BodyFormat ntfy_formats[] = {Text};
// The first shape, a topic alone, names no host. The other eight name a host with an optional port
// and either no credentials, a user, a user and password, or a token.
constexpr std::string_view ntfy_templates[] = {
    "{schema}://{topic}", "{schema}://{host}/{targets}", "{schema}://{host}:{port}/{targets}",
    "{schema}://{user}@{host}/{targets}", "{schema}://{user}@{host}:{port}/{targets}",
    "{schema}://{user}:{password}@{host}/{targets}", "{schema}://{user}:{password}@{host}:{port}/{targets}",
    "{schema}://{token}@{host}/{targets}", "{schema}://{token}@{host}:{port}/{targets}",
};
// basic, which is the default, or token authentication.
constexpr std::string_view ntfy_args_auth_values[] = {"basic", "token"};
// private is the default. ntfy_native_url appends mode=cloud to the URLs it builds from
// public-server addresses.
constexpr std::string_view ntfy_args_mode_values[] = {"cloud", "private"};
// A "to" query value stands for the targets token.
constexpr std::string_view ntfy_args_to_alias_of[] = {"targets"};
// A "tags" query value stands for xtags when xtags is absent.
constexpr std::string_view ntfy_args_xtags_alt_keys[] = {"tags"};
// targets is the only required row. password and token are private.
constexpr OptionSpec ntfy_tokens[] = {
    {.key = "host"},
    {.key = "password", .is_private = true},
    {.key = "port", .min = 1, .max = 65535, .kind = Kind::Integer},
    {.key = "targets", .required = true},
    {.key = "token", .is_private = true},
    {.key = "topic"},
    {.key = "user"},
};
// "token" is both a token row and an arg, and default_of checks the token row first. The body_max
// of 7600 in the ntfy descriptor stays below ntfy_json_limit, which is 8000.
constexpr OptionSpec ntfy_args[] = {
    {.key = "actions"},
    {.key = "attach"},
    {.key = "auth", .default_value = "basic", .values = ntfy_args_auth_values, .flagged = true, .kind = Kind::Choice},
    {.key = "avatar_url"},
    {.key = "click"},
    {.key = "delay"},
    {.key = "email"},
    {.key = "filename"},
    {.key = "image", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "mode", .default_value = "private", .values = ntfy_args_mode_values, .flagged = true, .kind = Kind::Choice},
    {.key = "priority"},
    {.key = "to", .alias_of = ntfy_args_to_alias_of},
    {.key = "token"},
    {.key = "xtags", .alt_keys = ntfy_args_xtags_alt_keys},
};

// Pushover
constexpr std::string_view pushover_schemes[] = {"pover"};
// Pushover::render_body returns nothing for Text, and reduces Html and Markdown to the API's tag
// subset.
constexpr BodyFormat pushover_formats[] = {Text, Html, Markdown};
// The user key sits in the user position and the API token in the host position, which is how
// parse_pushover_url reads them.
constexpr std::string_view pushover_templates[] = {
    "{schema}://{user_key}@{token}", "{schema}://{user_key}@{token}/{targets}",
};
// parse_pushover_url adds a non-empty "to" value to the path targets.
constexpr std::string_view pushover_args_to_alias_of[] = {"targets"};
// token and user_key are required and private. Pushover::private_values returns those two values
// plus the encryption key.
constexpr OptionSpec pushover_tokens[] = {
    {.key = "target_device"},
    {.key = "target_group"},
    {.key = "targets"},
    {.key = "token", .required = true, .is_private = true},
    {.key = "user_key", .required = true, .is_private = true},
};
// parse_pushover_url takes these defaults: expire 3600 and interval 900 through option_integer,
// priority "0" through read_priority, and sound "pushover". Its checks match the limits here,
// interval at least 30 and expire from 0 to 10800. e2ee is read straight from the query with yes
// as the fallback, so this row's default is not consulted.
constexpr OptionSpec pushover_args[] = {
    {.key = "e2ee", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "expire", .default_value = "3600", .min = 0, .max = 10800, .kind = Kind::Integer},
    {.key = "interval", .default_value = "900", .min = 30, .kind = Kind::Integer},
    {.key = "key", .is_private = true},
    {.key = "priority", .default_value = "0", .kind = Kind::Choice},
    {.key = "sound", .default_value = "pushover"},
    {.key = "to", .alias_of = pushover_args_to_alias_of},
    {.key = "url"},
    {.key = "url_title"},
};

// Signal API
constexpr std::string_view signalapi_schemes[] = {"signal", "signals"};
// Signal API takes plain text only.
constexpr BodyFormat signalapi_formats[] = {Text};
// Twelve shapes: no credentials, a user, or a user and password, each with or without a port and
// with or without targets. from_phone is always the first path segment.
constexpr std::string_view signalapi_templates[] = {
    "{schema}://{host}/{from_phone}", "{schema}://{host}:{port}/{from_phone}",
    "{schema}://{user}@{host}/{from_phone}", "{schema}://{user}@{host}:{port}/{from_phone}",
    "{schema}://{user}:{password}@{host}/{from_phone}",
    "{schema}://{user}:{password}@{host}:{port}/{from_phone}", "{schema}://{host}/{from_phone}/{targets}",
    "{schema}://{host}:{port}/{from_phone}/{targets}", "{schema}://{user}@{host}/{from_phone}/{targets}",
    "{schema}://{user}@{host}:{port}/{from_phone}/{targets}",
    "{schema}://{user}:{password}@{host}/{from_phone}/{targets}",
    "{schema}://{user}:{password}@{host}:{port}/{from_phone}/{targets}",
};
// A "to" query value stands for the targets token.
constexpr std::string_view signalapi_args_to_alias_of[] = {"targets"};
// from_phone and host are required, and password is private.
constexpr OptionSpec signalapi_tokens[] = {
    {.key = "from_phone", .required = true},
    {.key = "host", .required = true},
    {.key = "password", .is_private = true},
    {.key = "port", .min = 1, .max = 65535, .kind = Kind::Integer},
    {.key = "target_channel"},
    {.key = "target_phone"},
    {.key = "targets"},
    {.key = "user"},
};
// batch and status both default to no.
constexpr OptionSpec signalapi_args[] = {
    {.key = "batch", .default_value = "no", .kind = Kind::YesNo},
    {.key = "from"},
    {.key = "status", .default_value = "no", .kind = Kind::YesNo},
    {.key = "to", .alias_of = signalapi_args_to_alias_of},
};

// Slack
constexpr std::string_view slack_schemes[] = {"slack"};
// Slack lists Markdown before Text and takes no HTML.
constexpr BodyFormat slack_formats[] = {Markdown, Text};
// Six shapes: three webhook tokens, optionally after a botname and optionally followed by targets,
// or a single access token with optional targets.
constexpr std::string_view slack_templates[] = {
    "{schema}://{token_a}/{token_b}/{token_c}", "{schema}://{botname}@{token_a}/{token_b}/{token_c}",
    "{schema}://{token_a}/{token_b}/{token_c}/{targets}",
    "{schema}://{botname}@{token_a}/{token_b}/{token_c}/{targets}", "{schema}://{access_token}/",
    "{schema}://{access_token}/{targets}",
};
// The four target rows that the targets list groups together.
constexpr std::string_view slack_tokens_targets_group[] = {
    "target_channels", "target_email", "target_encoded_id", "target_user",
};
// Five modes and no default, so an absent mode reads as empty text.
constexpr std::string_view slack_args_mode_values[] = {"hook", "gov-hook", "bot", "workflow", "trigger"};
// A "to" query value stands for the targets token.
constexpr std::string_view slack_args_to_alias_of[] = {"targets"};
// A "token" query value stands for any of the four token rows.
constexpr std::string_view slack_args_token_alias_of[] = {"access_token", "token_a", "token_b", "token_c"};
// access_token and the three lettered tokens are required and private. workflow_path is private
// but optional.
constexpr OptionSpec slack_tokens[] = {
    {.key = "access_token", .required = true, .is_private = true},
    {.key = "botname"},
    {.key = "target_channels"},
    {.key = "target_email", .kind = Kind::SlackEmail},
    {.key = "target_encoded_id"},
    {.key = "target_user"},
    {.key = "targets", .group = slack_tokens_targets_group, .kind = Kind::List},
    {.key = "token_a", .required = true, .is_private = true},
    {.key = "token_b", .required = true, .is_private = true},
    {.key = "token_c", .required = true, .is_private = true},
    {.key = "workflow_path", .is_private = true},
};
// footer, image and timestamp default to yes, blocks to no. template is private.
constexpr OptionSpec slack_args[] = {
    {.key = "blocks", .default_value = "no", .kind = Kind::YesNo},
    {.key = "footer", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "image", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "mode", .values = slack_args_mode_values, .kind = Kind::Choice},
    {.key = "template", .is_private = true},
    {.key = "timestamp", .default_value = "yes", .kind = Kind::YesNo},
    {.key = "to", .alias_of = slack_args_to_alias_of},
    {.key = "token", .alias_of = slack_args_token_alias_of},
    {.key = "tokens"},
};

// Telegram
constexpr std::string_view telegram_schemes[] = {"tgram"};
// Telegram takes Html and Markdown but not Text.
constexpr BodyFormat telegram_formats[] = {Html, Markdown};
// The bot token alone, or followed by targets.
constexpr std::string_view telegram_templates[] = {
    "{schema}://{bot_token}", "{schema}://{bot_token}/{targets}",
};
// A "to" query value stands for the targets token.
constexpr std::string_view telegram_args_to_alias_of[] = {"targets"};
// A "thread" query value stands for topic when topic is absent.
constexpr std::string_view telegram_args_topic_alt_keys[] = {"thread"};
// bot_token is required and private.
constexpr OptionSpec telegram_tokens[] = {
    {.key = "bot_token", .required = true, .is_private = true},
    {.key = "target_user"},
    {.key = "targets"},
};
// No row has a default, and template is the only private row.
constexpr OptionSpec telegram_args[] = {
    {.key = "album"},
    {.key = "content"},
    {.key = "detect"},
    {.key = "image"},
    {.key = "mdv"},
    {.key = "preview"},
    {.key = "silent"},
    {.key = "template", .is_private = true},
    {.key = "to", .alias_of = telegram_args_to_alias_of},
    {.key = "topic", .alt_keys = telegram_args_topic_alt_keys},
    {.key = "tokens"},
};

// Windows Notification
constexpr std::string_view windows_schemes[] = {"windows"};
// Windows notifications take plain text only.
constexpr BodyFormat windows_formats[] = {Text};
// The bare scheme is the whole URL.
constexpr std::string_view windows_templates[] = {"{schema}://"};
// duration defaults to 12 with a minimum of 1, so option_integer reads an absent or unreadable
// duration as 12.
constexpr OptionSpec windows_args[] = {
    {.key = "duration", .default_value = "12", .min = 1, .kind = Kind::Integer},
    {.key = "image", .default_value = "yes", .kind = Kind::YesNo},
};

// XML
constexpr std::string_view xml_schemes[] = {"xml", "xmls"};
// The XML service accepts text, HTML and Markdown bodies.
constexpr BodyFormat xml_formats[] = {Text, Html, Markdown};
// The same six shapes as form and json.
constexpr std::string_view xml_templates[] = {
    "{schema}://{host}", "{schema}://{host}:{port}", "{schema}://{user}@{host}",
    "{schema}://{user}@{host}:{port}", "{schema}://{user}:{password}@{host}",
    "{schema}://{user}:{password}@{host}:{port}",
};
// The same four rows as form and json.
constexpr OptionSpec xml_tokens[] = {
    {.key = "host", .required = true},
    {.key = "password", .is_private = true},
    {.key = "port", .min = 1, .max = 65535, .kind = Kind::Integer},
    {.key = "user"},
};
// The same rows as json_args, with no defaults.
constexpr OptionSpec xml_args[] = {
    {.key = "method"},
    {.key = "headers"},
    {.key = "params"},
    {.key = "payload"},
};

// One descriptor per service, in order of id. min_interval is 0 except for Matrix at 500 ms and
// Slack at 1200 ms. title_max is 0 for Signal API and Telegram. max_lines is nonzero only for dbus
// and macosx (10) and windows (2). Five entries set attachments to false: dbus, gotify,
// homeassistant, macosx and windows. parse_native_url is set only for appriseapi, discord, matrix,
// ntfy and slack. E-Mail alone has no homepage.
constexpr ServiceDescriptor registry[] = {
    {
        .min_interval = Duration::from_millis(0),
        .id = "appriseapi",
        .name = "Apprise API",
        .schemes = appriseapi_schemes,
        .homepage = "https://github.com/caronc/apprise-api",
        .parse_url = parse_appriseapi_url,
        .body_formats = appriseapi_formats,
        .url_templates = appriseapi_templates,
        .tokens = appriseapi_tokens,
        .args = appriseapi_args,
        .parse_native_url = appriseapi_native_url,
        .title_max = 250,
        .body_max = 32768,
        .max_lines = 0,
        .attachments = true,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "dbus",
        .name = "DBus Notification",
        .schemes = dbus_schemes,
        .homepage = "https://www.freedesktop.org/wiki/Software/dbus/",
        .parse_url = parse_dbus_url,
        .body_formats = dbus_formats,
        .url_templates = dbus_templates,
        .args = dbus_args,
        .title_max = 250,
        .body_max = 32768,
        .max_lines = 10,
        .attachments = false,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "discord",
        .name = "Discord",
        .schemes = discord_schemes,
        .homepage = "https://discord.com/",
        .parse_url = parse_discord_url,
        .body_formats = discord_formats,
        .url_templates = discord_templates,
        .tokens = discord_tokens,
        .args = discord_args,
        .parse_native_url = discord_native_url,
        .title_max = 250,
        .body_max = 1750,
        .max_lines = 0,
        .attachments = true,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "email",
        .name = "E-Mail",
        .schemes = email_schemes,
        .parse_url = email_url_entry,
        .body_formats = email_formats,
        .url_templates = email_templates,
        .tokens = email_tokens,
        .args = email_args,
        .title_max = 250,
        .body_max = 32768,
        .max_lines = 0,
        .attachments = true,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "form",
        .name = "Form",
        .schemes = form_schemes,
        .homepage = "https://en.wikipedia.org/wiki/Webhook",
        .parse_url = parse_form_url,
        .body_formats = form_formats,
        .url_templates = form_templates,
        .tokens = form_tokens,
        .args = form_args,
        .title_max = 250,
        .body_max = 32768,
        .max_lines = 0,
        .attachments = true,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "gotify",
        .name = "Gotify",
        .schemes = gotify_schemes,
        .homepage = "https://gotify.net/",
        .parse_url = parse_gotify_url,
        .body_formats = gotify_formats,
        .url_templates = gotify_templates,
        .tokens = gotify_tokens,
        .args = gotify_args,
        .title_max = 250,
        .body_max = 32768,
        .max_lines = 0,
        .attachments = false,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "homeassistant",
        .name = "HomeAssistant",
        .schemes = homeassistant_schemes,
        .homepage = "https://www.home-assistant.io/",
        .parse_url = parse_homeassistant_url,
        .body_formats = homeassistant_formats,
        .url_templates = homeassistant_templates,
        .tokens = homeassistant_tokens,
        .args = homeassistant_args,
        .title_max = 250,
        .body_max = 32768,
        .max_lines = 0,
        .attachments = false,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "json",
        .name = "JSON",
        .schemes = json_schemes,
        .homepage = "https://en.wikipedia.org/wiki/Webhook",
        .parse_url = parse_json_url,
        .body_formats = json_formats,
        .url_templates = json_templates,
        .tokens = json_tokens,
        .args = json_args,
        .title_max = 250,
        .body_max = 32768,
        .max_lines = 0,
        .attachments = true,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "macosx",
        .name = "MacOSX Notification",
        .schemes = macosx_schemes,
        .homepage = "https://support.apple.com/guide/mac-help/mh40583/mac",
        .parse_url = parse_macosx_url,
        .body_formats = macosx_formats,
        .url_templates = macosx_templates,
        .args = macosx_args,
        .title_max = 250,
        .body_max = 32768,
        .max_lines = 10,
        .attachments = false,
    },
    {
        .min_interval = Duration::from_millis(500),
        .id = "matrix",
        .name = "Matrix",
        .schemes = matrix_schemes,
        .homepage = "https://matrix.org/",
        .parse_url = parse_matrix_url,
        .body_formats = matrix_formats,
        .url_templates = matrix_templates,
        .tokens = matrix_tokens,
        .args = matrix_args,
        .parse_native_url = matrix::matrix_native_url,
        .title_max = 250,
        .body_max = 65000,
        .max_lines = 0,
        .attachments = true,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "ntfy",
        .name = "ntfy",
        .schemes = ntfy_schemes,
        .homepage = "https://ntfy.sh/",
        .parse_url = parse_ntfy_url,
        .body_formats = ntfy_formats,
        .url_templates = ntfy_templates,
        .tokens = ntfy_tokens,
        .args = ntfy_args,
        .parse_native_url = ntfy_native_url,
        .title_max = 200,
        .body_max = 7600,
        .max_lines = 0,
        .attachments = true,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "pushover",
        .name = "Pushover",
        .schemes = pushover_schemes,
        .homepage = "https://pushover.net/",
        .parse_url = parse_pushover_url,
        .body_formats = pushover_formats,
        .url_templates = pushover_templates,
        .tokens = pushover_tokens,
        .args = pushover_args,
        .title_max = 250,
        .body_max = 1024,
        .max_lines = 0,
        .attachments = true,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "signalapi",
        .name = "Signal API",
        .schemes = signalapi_schemes,
        .homepage = "https://github.com/bbernhard/signal-cli-rest-api",
        .parse_url = parse_signalapi_url,
        .body_formats = signalapi_formats,
        .url_templates = signalapi_templates,
        .tokens = signalapi_tokens,
        .args = signalapi_args,
        .title_max = 0,
        .body_max = 32768,
        .max_lines = 0,
        .attachments = true,
    },
    {
        .min_interval = Duration::from_millis(1200),
        .id = "slack",
        .name = "Slack",
        .schemes = slack_schemes,
        .homepage = "https://slack.com/",
        .parse_url = parse_slack_url,
        .body_formats = slack_formats,
        .url_templates = slack_templates,
        .tokens = slack_tokens,
        .args = slack_args,
        .parse_native_url = slack_native_url,
        .title_max = 250,
        .body_max = 35000,
        .max_lines = 0,
        .attachments = true,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "telegram",
        .name = "Telegram",
        .schemes = telegram_schemes,
        .homepage = "https://telegram.org/",
        .parse_url = parse_telegram_url,
        .body_formats = telegram_formats,
        .url_templates = telegram_templates,
        .tokens = telegram_tokens,
        .args = telegram_args,
        .title_max = 0,
        .body_max = 4096,
        .max_lines = 0,
        .attachments = true,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "windows",
        .name = "Windows Notification",
        .schemes = windows_schemes,
        .homepage = "https://www.microsoft.com/windows",
        .parse_url = parse_windows_url,
        .body_formats = windows_formats,
        .url_templates = windows_templates,
        .args = windows_args,
        .title_max = 250,
        .body_max = 32768,
        .max_lines = 2,
        .attachments = false,
    },
    {
        .min_interval = Duration::from_millis(0),
        .id = "xml",
        .name = "XML",
        .schemes = xml_schemes,
        .homepage = "https://en.wikipedia.org/wiki/Webhook",
        .parse_url = parse_xml_url,
        .body_formats = xml_formats,
        .url_templates = xml_templates,
        .tokens = xml_tokens,
        .args = xml_args,
        .title_max = 250,
        .body_max = 32768,
        .max_lines = 0,
        .attachments = true,
    },
};

}  // namespace

// A view over the namespace-scope array, which has static storage, so the span stays valid for the
// whole program.
std::span<const ServiceDescriptor> builtin_services() { return registry; }

}  // namespace corvanta
