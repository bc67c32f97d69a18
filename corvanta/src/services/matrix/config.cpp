/*
 * Turns a parsed matrix URL into a Config and derives texts from it. parse_matrix_config gathers
 * targets from the path and the "to" list. It settles the secret (a T2bot webhook ID from the
 * host, a token, or a lone user moved into the password), then checks mode, version, msgtype,
 * port, host and key store, returning the first failure as a Matrix Config error. The other
 * functions read only a finished Config: they describe it with secrets hidden, list its identity
 * parts, work out its port and base URL, and hash its identity into a key-store namespace.
 */
#include "services/matrix/config.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "crypto.hpp"
#include "json.hpp"
#include "parse.hpp"
#include <corvanta/redact.hpp>
#include "regex.hpp"
#include <corvanta/service.hpp>
#include "services/matrix/identifiers.hpp"
#include "services/options.hpp"
#include "store.hpp"
#include "text.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>

namespace corvanta::matrix {

namespace {

std::unexpected<Error> config_error(std::string reason) {
  return std::unexpected(Error(Error::Config{"Matrix", std::move(reason)}));
}

const ServiceDescriptor& matrix_descriptor() { return *find_builtin_service("matrix"); }

// A query option that is given and not empty.
std::optional<std::string> given_text(const NotifyUrl& url, std::string_view key) {
  const std::string* value = url.args.find(key);
  if (value == nullptr || value->empty()) return std::nullopt;
  return *value;
}

// Trims the "path" option, adds a leading slash and drops trailing slashes. For example " hook///
// " becomes "/hook", and "///" becomes "/" because the loop empties it. A missing or blank option
// gives "/webhook".
std::string webhook_path_of(const std::optional<std::string>& option) {
  if (!option) return "/webhook";
  std::string path(trim_unicode(*option));
  if (path.empty()) return "/webhook";
  if (!path.starts_with('/')) path.insert(0, "/");
  while (path.ends_with('/')) path.pop_back();
  return path.empty() ? "/" : path;
}

std::optional<MatrixWebhookMode> mode_of_word(std::string_view text) {
  const std::string word = ascii_lower(text);
  // The lowercased word is compared with each mode's word. Empty's word is the empty text, so
  // "mode=" selects Empty rather than failing.
  for (const MatrixWebhookMode mode :
       {MatrixWebhookMode::Off, MatrixWebhookMode::Matrix, MatrixWebhookMode::Slack, MatrixWebhookMode::T2bot,
        MatrixWebhookMode::Hookshot, MatrixWebhookMode::Empty}) {
    if (mode_word(mode) == word) return mode;
  }
  return std::nullopt;
}

// An absolute folder with no ".." anywhere: the key store holds sessions, so its place must not
// depend on the current folder or climb out of the one named.
bool keystore_valid(std::string_view folder) {
  const std::filesystem::path path{std::string(folder)};
  if (!path.is_absolute()) return false;
  // The check is made on each path component, so a folder named "a..b" passes while "/x/../y" does
  // not.
  return std::none_of(path.begin(), path.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

bool is_loopback_host(std::string_view host) {
  const std::string lower = ascii_lower(host);
  if (lower == "localhost" || lower == "::1" || lower == "[::1]") return true;
  // "localhost" and both spellings of the IPv6 loopback match in any case. A "127." address counts
  // only if the whole text also passes check_ip_address with the flags shown.
  return lower.starts_with("127.") && check_ip_address(lower, true, false).has_value();
}

}  // namespace

std::string_view mode_name(MatrixWebhookMode mode) {
  switch (mode) {
    case MatrixWebhookMode::Off: return "Off";
    case MatrixWebhookMode::Matrix: return "Matrix";
    case MatrixWebhookMode::Slack: return "Slack";
    case MatrixWebhookMode::T2bot: return "T2bot";
    case MatrixWebhookMode::Hookshot: return "Hookshot";
    // Empty falls through to the return after the switch, which also catches any value outside the
    // enumerators.
    case MatrixWebhookMode::Empty: break;
  }
  return "Empty";
}

std::string_view mode_word(MatrixWebhookMode mode) {
  switch (mode) {
    case MatrixWebhookMode::Off: return "off";
    case MatrixWebhookMode::Matrix: return "matrix";
    case MatrixWebhookMode::Slack: return "slack";
    case MatrixWebhookMode::T2bot: return "t2bot";
    case MatrixWebhookMode::Hookshot: return "hookshot";
    case MatrixWebhookMode::Empty: break;
  }
  return "";
}

std::expected<Config, Error> parse_matrix_config(const NotifyUrl& url) {
  if (url.host.empty()) return config_error("no host was specified");
  const ServiceDescriptor& descriptor = matrix_descriptor();

  // Path segments come first and the "to" list after them; both feed the same list.
  std::vector<std::string> targets = split_url_path(url.full_path.value_or(""));
  if (const std::string* to = url.args.find("to")) {
    for (std::string& item : split_sorted_list(*to)) targets.push_back(std::move(item));
  }

  Config config;
  config.secure = url.secure;
  config.include_image = option_flag(descriptor, url, "image");
  config.discovery = option_flag(descriptor, url, "discovery");
  config.hsreq = option_flag(descriptor, url, "hsreq");
  config.autoverify = option_flag(descriptor, url, "autoverify");
  config.e2ee = option_flag(descriptor, url, "e2ee");
  const std::string* mode_option = url.args.find("mode");
  // "version" wins over its short form "v", and an empty value counts as not given.
  std::optional<std::string> version = given_text(url, "version");
  if (!version) version = given_text(url, "v");
  const std::optional<std::string> msgtype = given_text(url, "msgtype");
  const std::optional<std::string> token = given_text(url, "token");

  if (url.user) config.user = percent_decode(*url.user);
  // An empty password counts as absent, which lets a lone user become the password below.
  if (url.password && !url.password->empty()) config.password = percent_decode(*url.password);
  // With no mode option, the default depends on the targets. A URL with neither path targets nor
  // "to" is read as a T2bot webhook whose ID is in the host; otherwise the client-server API is
  // used.
  std::string mode_text = mode_option != nullptr ? *mode_option : (targets.empty() ? "t2bot" : "off");
  if (ascii_lower(mode_text) == "t2bot") {
    // The webhook ID stands where the host does.
    std::string id = percent_decode(url.host);
    // An empty decoded ID clears any password taken from the URL.
    config.password = id.empty() ? std::nullopt : std::optional<std::string>(std::move(id));
  }
  if (token) {
    config.password = token;
  } else if (!config.password && config.user) {
    config.password = std::exchange(config.user, std::nullopt);
  }

  // A target that matches a user ID goes to users and every other target to rooms; each list keeps
  // its order.
  for (std::string& target : targets) {
    (match_user_id(target) ? config.users : config.rooms).push_back(std::move(target));
  }
  config.webhook_path = webhook_path_of(given_text(url, "path"));

  // The mode text is validated only here, after the step above has already acted on its t2bot
  // spelling.
  const std::optional<MatrixWebhookMode> mode = mode_of_word(mode_text);
  if (!mode) return config_error("the mode specified is invalid");
  config.mode = *mode;
  // Discovery is forced off in every webhook mode.
  config.discovery = config.discovery && config.mode == MatrixWebhookMode::Off;
  if (version && *version != "2" && *version != "3") return config_error("the version specified is invalid");
  // A missing version means V3; only "2" selects V2.
  config.version = version == "2" ? MatrixVersion::V2 : MatrixVersion::V3;
  config.msgtype = ascii_lower(msgtype.value_or("text"));
  // msgtype is lowercased before the check, so "Notice" is accepted and stored as "notice".
  if (config.msgtype != "text" && config.msgtype != "notice") return config_error("the msgtype specified is invalid");
  config.host = percent_decode(url.host);
  config.port = url.port;

  if (config.mode == MatrixWebhookMode::T2bot) {
    // The secret must be exactly 64 lowercase letters or digits. In T2bot mode the host holds the
    // ID, so no port or hostname check is made.
    config.t2bot_token = cached_regex_is_match(config.password.value_or(""), "^[a-z0-9]{64}$");
    if (!config.t2bot_token) return config_error("an invalid T2Bot/Matrix Webhook ID was specified");
  } else {
    // Port 0 is refused as well as anything has_invalid_port rejects.
    if (has_invalid_port(url) || url.port == 0) return config_error("an invalid Matrix port was specified");
    if (!check_host_name(config.host, HostRules{})) return config_error("an invalid Matrix hostname was specified");
  }
  // An empty keystore option counts as not given and leaves keystore unset.
  if (auto keystore = given_text(url, "keystore")) {
    if (!keystore_valid(*keystore)) return config_error("the keystore specified is invalid");
    config.keystore = std::move(keystore);
  }
  return config;
}

std::optional<std::string> matrix_native_url(std::string_view text) {
  // The pattern ignores case and is anchored at both ends. Group 1 is the webhook ID and group 2
  // an optional query including its "?". Any numeric API version is accepted.
  static const Regex pattern =
      Regex::fixed(R"((?i)^https?://webhooks\.t2bot\.io/api/v[0-9]+/matrix/hook/([A-Za-z0-9_-]+)/?(\?.+)?$)");
  const auto match = pattern.find(text, Regex::Anchor::Both);
  if (!match) return std::nullopt;
  std::string url = "matrixs://" + std::string(*match->group(1)) + "/";
  if (const auto query = match->group(2)) return url + std::string(*query) + "&mode=t2bot";
  return url + "?mode=t2bot";
}

std::string describe_config(const Config& config) {
  const bool t2bot = config.mode == MatrixWebhookMode::T2bot;
  return fmt::format(
      "Config {{ secure: {}, host: {}, port: {}, user: {}, password: {}, rooms: {}, users: {}, mode: {}, "
      "version: {}, msgtype: {}, include_image: {}, discovery: {}, hsreq: {}, webhook_path: {}, e2ee: {}, "
      "autoverify: {}, t2bot_token: {}, keystore: {} }}",
      config.secure, t2bot ? std::string("\"***\"") : debug_quoted(config.host),
      config.port ? fmt::format("Some({})", *config.port) : std::string("None"), debug_optional_text(config.user),
      debug_secret(config.password.has_value()), debug_text_list(config.rooms), debug_text_list(config.users),
      mode_name(config.mode), config.version == MatrixVersion::V2 ? "V2" : "V3", debug_quoted(config.msgtype),
      config.include_image, config.discovery, config.hsreq, debug_quoted(config.webhook_path), config.e2ee,
      config.autoverify, debug_secret(config.t2bot_token.has_value()), debug_optional_text(config.keystore));
}

std::vector<std::string> matrix_identity_parts(const Config& config) {
  const bool t2bot = config.mode == MatrixWebhookMode::T2bot;
  // Fields that do not apply to the mode are empty texts rather than left out, so every position
  // always holds the same field.
  return {
      config.secure ? "matrixs" : "matrix",
      std::string(mode_word(config.mode)),
      t2bot ? config.t2bot_token.value_or("") : config.host,
      std::to_string(effective_port(config)),
      config.mode == MatrixWebhookMode::Hookshot ? config.webhook_path : std::string(),
      t2bot ? std::string() : config.user.value_or(""),
      t2bot ? std::string() : config.password.value_or(""),
  };
}

std::uint16_t effective_port(const Config& config) {
  if (config.port) return *config.port;
  return config.secure ? 443 : 80;
}

std::string configured_base_url(const Config& config) {
  // The default port is left implicit rather than written out.
  std::string out = fmt::format("{}://{}", config.secure ? "https" : "http", config.host);
  if (config.port) out += fmt::format(":{}", *config.port);
  return out;
}

bool credentials_in_clear(const Config& config) {
  // Only a password sent over plain HTTP counts. The T2bot and Empty modes are excluded, and
  // loopback hosts are allowed.
  if (config.secure || !config.password) return false;
  if (config.mode == MatrixWebhookMode::T2bot || config.mode == MatrixWebhookMode::Empty) return false;
  return !is_loopback_host(config.host);
}

std::string url_store_namespace(const Config& config) {
  const std::string text =
      fmt::format("{}|{}|{}|{}|{}|{}|{}", config.secure ? "matrixs" : "matrix", mode_name(config.mode), config.host,
                  effective_port(config), config.webhook_path, config.user.value_or(""), config.password.value_or(""));
  // Unlike matrix_identity_parts, the webhook path, user and password enter the hash in every
  // mode, so any change to them picks another store. Sixteen hex digits are the digest's first
  // eight bytes.
  return hex_encode(sha256_digest(text)).substr(0, 16);
}

std::shared_ptr<Store> open_url_store(const std::string& folder, const Config& config,
                                      std::shared_ptr<const Environment> environment) {
  return store_for_namespace(folder, url_store_namespace(config), std::move(environment));
}

std::string debug_quoted(std::string_view text) {
  return json_quoted(text);
}

}  // namespace corvanta::matrix
