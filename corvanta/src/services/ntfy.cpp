/*
 * Parses an ntfy URL into a configuration and turns each send into POSTs to an ntfy server.
 * parse_ntfy_url reads the query options, the topics, the authentication and the mode. send builds
 * a PublishContext shared by every request: user agent, environment, icon and format. Without
 * attachments, each topic gets one JSON publish; with attachments, each topic gets one upload per
 * file once the files are loaded, and the texts ride with the first file. publish_request forms
 * each URL, header set and body, and ntfy_response turns the reply into success or a classified
 * error.
 */
#include "services/ntfy.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <utility>
#include <vector>

#include <corvanta/asset.hpp>
#include "blocking/request.hpp"
#include <corvanta/env.hpp>
#include "json.hpp"
#include "parse.hpp"
#include <corvanta/redact.hpp>
#include "regex.hpp"
#include "services/attachments.hpp"
#include "services/options.hpp"
#include "text.hpp"
#include "time.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>

namespace corvanta {

namespace {

enum class NtfyMode : std::uint8_t { Cloud = 0, Private = 1 };
enum class NtfyAuth : std::uint8_t { Basic = 0, Token = 1 };

// Filled in by parse_ntfy_url. topics holds only names that passed the topic pattern, and priority
// holds one of the names read_priority returns.
struct NtfyConfig {
  NtfyMode mode = NtfyMode::Private;
  NtfyAuth auth = NtfyAuth::Basic;
  std::string base;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> token;
  std::vector<std::string> topics;
  std::optional<std::string> attach;
  std::optional<std::string> filename;
  std::optional<std::string> click;
  std::optional<std::string> delay;
  std::optional<std::string> email;
  std::string priority = "default";
  std::vector<std::string> tags;
  std::optional<std::string> actions;
  bool include_image = true;
  std::optional<std::string> avatar_url;
};

Error config_error(std::string reason) { return Error::Config{"ntfy", std::move(reason)}; }

// The token form the ntfy server issues: "tk_" and at least one more character.
const Regex& token_pattern() {
  // Only the start is anchored, so the user matches as long as it begins with "tk_" followed by a
  // non-blank character.
  static const Regex pattern = Regex::fixed("(?i)^tk_[^ \\t]+");
  return pattern;
}

const Regex& public_host_pattern() {
  // The pattern is unanchored and case-insensitive, so any host containing the public name
  // matches.
  static const Regex pattern = Regex::fixed("(?i)ntfy\\.sh");
  return pattern;
}

// A non-empty value of the query pair as the URL holds it.
std::optional<std::string> given(const NotifyUrl& url, std::string_view key) {
  const std::string* value = url.args.find(key);
  // An empty value counts as absent.
  if (value == nullptr || value->empty()) return std::nullopt;
  return *value;
}

// A given value decoded once more.
std::optional<std::string> decoded(const NotifyUrl& url, std::string_view key) {
  auto value = given(url, key);
  if (value) value = percent_decode(*value);
  return value;
}

std::string after_last_slash(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  // Without a slash the whole text is the name.
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

// The first letter or two-letter prefix decides the priority, checked in this order: "moderate"
// gives low, "emergency" gives max and "mild" gives min. A lone "m" falls through to the digit
// check and ends as default. The digits 1 to 5 map to min through max. Anything else is default.
std::string read_priority(std::string text) {
  text = ascii_lower(text);
  if (text.empty()) return "default";
  const char first = text.front();
  const bool long_text = text.size() >= 2;
  if (first == 'l' || (long_text && text.starts_with("mo"))) return "low";
  if (first == 'e') return "max";
  if (first == 'h') return "high";
  if (first == 'n') return "default";
  if (long_text && text.starts_with("mi")) return "min";
  if (long_text && text.starts_with("ma")) return "max";
  static constexpr std::string_view by_digit[] = {"min", "low", "default", "high", "max"};
  if (first >= '1' && first <= '5') return std::string(by_digit[first - '1']);
  return "default";
}

// What every publish of one send shares.
struct PublishContext {
  std::string user_agent;
  std::shared_ptr<const Environment> env;
  std::optional<std::string> icon;
  BodyFormat format = BodyFormat::Text;
};

struct Upload {
  std::string name;
  std::shared_ptr<const std::string> bytes;
};

// ntfy's error reply carries its own "code" (42901: too many requests) beside the HTTP status:
// the status decides the failure and whether it is retried, the code and "error" text tell why.
Plan::HttpHandler ntfy_response() {
  // Only status 200 succeeds. The reason starts as an excerpt of the body and is replaced by the
  // JSON "error" string when there is one, with the code appended only in that case; for example
  // {"error":"x","code":1} gives "x (ntfy error 1)".
  return [](HttpResult result) -> Plan {
    if (!result) return Plan::fail(std::move(result.error()));
    if (result->status == 200) return Plan::done();
    const ResponseView view{result->status, result->header("retry-after"), result->body};
    std::string reason = service_error_excerpt(result->body);
    const nlohmann::json document = read_json_members(result->body, {"error", "code"}).value_or(nullptr);
    if (document.is_object()) {
      const auto error = document.find("error");
      const auto code = document.find("code");
      if (error != document.end() && error->is_string()) {
        reason = error->get<std::string>();
        if (code != document.end() && (code->is_number_integer() || code->is_string())) {
          reason += fmt::format(" (ntfy error {})", code->is_string() ? code->get<std::string>() : code->dump());
        }
      }
    }
    // The classifier decides from the status and Retry-After whether the reply is rate limited;
    // its status and delay are kept, with the ntfy reason put in their place.
    Error failed = classify_rate_limited_response(view, std::nullopt);
    if (auto* limited = std::get_if<Error::RateLimited>(&failed.kind())) {
      return Plan::fail(Error::RateLimited{limited->status, std::move(reason), limited->retry_after});
    }
    return Plan::fail(Error::Http{result->status, std::move(reason)});
  };
}

Plan publish_request(const NtfyConfig& config, const std::string& topic, const std::string& title,
                     const std::string& body, const std::optional<Upload>& upload, const PublishContext& publish) {
  TextPairs headers{{"User-Agent", publish.user_agent}};
  std::string url;
  // Cloud mode always posts to the public host's root and ignores base. The bearer header is added
  // only in private mode with token authorisation, and a missing token fails before any request.
  if (config.mode == NtfyMode::Cloud) {
    url = fmt::format("https://{}", ntfy_public_host);
  } else {
    url = config.base;
    if (config.auth == NtfyAuth::Token) {
      if (!config.token) return Plan::fail(config_error("no ntfy token was specified"));
      headers.emplace_back("Authorization", "Bearer " + *config.token);
    }
  }
  TextPairs query;
  nlohmann::json document;
  // An upload names the topic in the path and carries the texts as query pairs, with the raw file
  // bytes as the body. The JSON form instead carries the topic and texts inside the document.
  if (upload) {
    url += "/" + topic;
    query.emplace_back("filename", upload->name);
    if (!title.empty()) query.emplace_back("title", title);
    if (!body.empty()) query.emplace_back("message", body);
  } else {
    headers.emplace_back("Content-Type", "application/json");
    document = nlohmann::json::object();
    if (config.attach) {
      document["attach"] = *config.attach;
      if (config.filename) document["filename"] = *config.filename;
    }
    // The document holds only a placeholder for the message; the body itself is passed alongside
    // the document to the length check and the writer below.
    if (!body.empty()) document["message"] = std::string(text_placeholder);
    if (!title.empty()) document["title"] = title;
    document["topic"] = topic;
  }
  if (publish.icon) headers.emplace_back("X-Icon", *publish.icon);
  if (publish.format == BodyFormat::Markdown) headers.emplace_back("X-Markdown", "yes");
  if (config.priority != "default") headers.emplace_back("X-Priority", config.priority);
  if (config.delay) headers.emplace_back("X-Delay", *config.delay);
  if (config.click) {
    std::string click;
    // The click URL is percent-encoded while its delimiters :/?@&=# are left as they are.
    percent_encode_into(click, *config.click, ":/?@&=#", false);
    headers.emplace_back("X-Click", std::move(click));
  }
  if (config.email) headers.emplace_back("X-Email", *config.email);
  if (!config.tags.empty()) {
    std::string tags;
    // Tags are joined with commas and no spaces.
    for (const std::string& tag : config.tags) tags += (tags.empty() ? "" : ",") + tag;
    headers.emplace_back("X-Tags", std::move(tags));
  }
  if (config.actions && !config.actions->empty()) headers.emplace_back("X-Actions", *config.actions);

  HttpRequest request{.method = Method::Post, .url = std::move(url)};
  if (upload) {
    request.body = upload->bytes;
  } else if (json_length_with_body_text(document, body) <= ntfy_json_limit) {
    request.body = std::make_shared<const std::string>(json_with_body_text(document, body));
  } else {
    // Too long for the JSON form: the texts go as a file of their own.
    std::string text = title.empty() ? body : title + "\n" + body;
    const Upload file{publish.env->random_uuid() + ".txt", std::make_shared<const std::string>(std::move(text))};
    // The fallback upload uses a random UUID .txt name and empty texts, so no query texts repeat
    // the file. The upload branch never recurses, so this goes only one level deep.
    return publish_request(config, topic, "", "", file, publish);
  }
  request = request_query_pairs(std::move(request), query);
  for (const auto& [name, value] : headers) request = request_header(std::move(request), name, value);
  // Basic credentials go only on private-mode requests with basic authorisation and a user; the
  // password may be absent.
  if (config.mode == NtfyMode::Private && config.auth == NtfyAuth::Basic && config.user) {
    request = request_basic_auth(std::move(request), *config.user, config.password);
  }
  return Plan::http(std::move(request), ntfy_response());
}

class Ntfy final : public Service {
 public:
  explicit Ntfy(NtfyConfig config) : config_(std::move(config)) {}

  std::vector<std::string> private_values() const override {
    const auto& c = config_;
    std::vector<std::string> values{};
    // Only the password and token are listed, never the user.
    if (c.password) values.push_back(*c.password);
    if (c.token) values.push_back(*c.token);
    return values;
  }

  std::string describe() const override {
    const NtfyConfig& c = config_;
    return fmt::format(
        "Ntfy {{ mode: {}, auth: {}, base: \"{}\", user: {}, password: {}, token: {}, topics: {}, attach: {}, "
        "filename: {}, click: {}, delay: {}, email: {}, priority: \"{}\", tags: {}, actions: {}, include_image: {}, "
        "avatar_url: {} }}",
        c.mode == NtfyMode::Cloud ? "Cloud" : "Private", c.auth == NtfyAuth::Basic ? "Basic" : "Token", c.base,
        // With token authorisation the user is often the token itself.
        c.user && c.auth == NtfyAuth::Token ? debug_secret(true) : debug_optional_text(c.user),
        debug_secret(c.password.has_value()), debug_secret(c.token.has_value()), debug_text_list(c.topics),
        debug_optional_text(c.attach), debug_optional_text(c.filename), debug_optional_text(c.click),
        debug_optional_text(c.delay), debug_optional_text(c.email), c.priority, debug_text_list(c.tags),
        debug_optional_text(c.actions), c.include_image, debug_optional_text(c.avatar_url));
  }

  Plan send(SendContext& context, const PieceContext& piece) const override {
    // Without a valid topic the send fails before any request.
    if (config_.topics.empty()) return Plan::fail(config_error("there are no ntfy topics to notify"));
    PublishContext publish{.user_agent = context.asset.app_id,
                           .env = context.env ? context.env : system_env(),
                           .icon = std::nullopt,
                           .format = piece.format};
    // A non-empty avatar_url takes precedence over the asset's image; with include_image off no
    // icon is sent.
    if (config_.include_image) {
      if (config_.avatar_url && !config_.avatar_url->empty()) {
        publish.icon = config_.avatar_url;
      } else if (context.asset.image_url_mask) {
        publish.icon = asset_image_url(context.asset, *context.asset.image_url_mask, piece.notify_type, 3);
      }
    }
    // With no attachments each topic is one publish, keyed by topic under Plan::once, and the
    // topics are combined with Plan::all.
    if (piece.attachments.empty()) {
      std::vector<Plan> topics;
      for (const std::string& topic : config_.topics) {
        topics.push_back(
            Plan::once(topic, publish_request(config_, topic, piece.title, piece.body, std::nullopt, publish)));
      }
      return Plan::all(std::move(topics));
    }
    // The builder captures copies of the config, publish context and texts, so it does not rely on
    // send's locals or the piece.
    auto build = std::make_shared<BuildPlan>([config = config_, publish = std::move(publish), title = piece.title,
                                              body = piece.body](std::vector<AttachmentData> files) {
      std::vector<Plan> topics;
      for (const std::string& topic : config.topics) {
        std::vector<Plan> uploads;
        for (std::size_t i = 0; i < files.size(); ++i) {
          // The message's texts go with its first file only.
          const Upload upload{files[i].file_name, files[i].bytes};
          uploads.push_back(publish_request(config, topic, i == 0 ? title : std::string(),
                                            i == 0 ? body : std::string(), upload, publish));
        }
        topics.push_back(Plan::once(topic, Plan::seq(std::move(uploads))));
      }
      // With attachments the topics run one after another, and within each topic the files run one
      // after another.
      return Plan::seq(std::move(topics));
    });
    return with_attachments(piece.attachments, std::move(build));
  }

 private:
  NtfyConfig config_;
};

}  // namespace

std::expected<std::unique_ptr<Service>, Error> parse_ntfy_url(const NotifyUrl& url) {
  if (has_invalid_port(url)) return std::unexpected(config_error("an invalid hostname or port was specified"));
  const ServiceDescriptor& descriptor = *find_builtin_service("ntfy");
  NtfyConfig config;
  const std::optional<std::string> priority = decoded(url, "priority");

  config.attach = decoded(url, "attach");
  if (config.attach) {
    // The attach URL's last path segment becomes the file name; an explicit filename, read next,
    // replaces it.
    const auto attached = parse_common_url_options(*config.attach, true);
    if (attached && attached->full_path) {
      std::string name = after_last_slash(*attached->full_path);
      if (!name.empty()) config.filename = std::move(name);
    }
  }
  if (const auto filename = decoded(url, "filename")) config.filename = after_last_slash(*filename);
  config.click = decoded(url, "click");
  config.delay = decoded(url, "delay");
  config.email = decoded(url, "email");
  // "xtags" takes precedence over "tags".
  std::optional<std::string> tags = decoded(url, "xtags");
  if (!tags) tags = decoded(url, "tags");
  config.tags = split_sorted_list(tags);
  config.actions = decoded(url, "actions");
  config.include_image = option_flag_or_default(descriptor, url, "image");
  config.avatar_url = decoded(url, "avatar_url");

  std::vector<std::string> topics;
  // Topics come from the URL path plus the "to" list.
  if (url.full_path) topics = split_url_path(*url.full_path);
  if (const auto to = given(url, "to")) {
    for (const std::string& item : split_sorted_list(*to)) topics.push_back(percent_decode(item));
  }

  std::optional<std::string> auth_text;
  // A token in the query implies token authorisation, and an explicit "auth" overrides that.
  // Otherwise a user without a password picks token authorisation when it looks like "tk_...",
  // else basic. The token then comes from that user or, failing that, the password; for example
  // tk_abc@host/topic gives token "tk_abc".
  std::optional<std::string> token = decoded(url, "token");
  if (token) auth_text = "token";
  if (const auto auth = given(url, "auth")) auth_text = percent_decode(ascii_lower(trim_unicode(*auth)));
  const bool user_only = url.user && !url.user->empty() && (!url.password || url.password->empty());
  if (!auth_text && user_only) auth_text = token_pattern().is_match(*url.user) ? "token" : "basic";
  if (auth_text == "token" && !token) {
    if (user_only)
      token = percent_decode(*url.user);
    else if (url.password && !url.password->empty())
      token = percent_decode(*url.password);
  }

  std::string mode_text;
  if (const auto mode = given(url, "mode")) {
    mode_text = percent_decode(ascii_lower(trim_unicode(*mode)));
  } else {
    const bool host_valid = check_host_name(url.host, HostRules{}) || check_ip_address(url.host, true, true);
    mode_text = host_valid && !topics.empty() ? "private" : "cloud";
  }
  if (mode_text == "cloud") {
    // In cloud mode a host other than the public one is taken as a topic, placed first.
    if (!public_host_pattern().is_match(url.host)) topics.insert(topics.begin(), url.host);
  } else if (mode_text == "private" && !check_host_name(url.host, HostRules{})) {
    return std::unexpected(config_error("an invalid ntfy hostname was specified"));
  }
  // Any mode text other than private or cloud fails here.
  const std::string final_mode = ascii_lower(trim_unicode(mode_text));
  if (final_mode == "private")
    config.mode = NtfyMode::Private;
  else if (final_mode == "cloud")
    config.mode = NtfyMode::Cloud;
  else
    return std::unexpected(config_error("an invalid ntfy mode was specified"));

  // With no auth text the default stays Basic; any value besides basic or token fails.
  if (auth_text) {
    const std::string kind = ascii_lower(trim_unicode(*auth_text));
    if (kind == "basic")
      config.auth = NtfyAuth::Basic;
    else if (kind == "token")
      config.auth = NtfyAuth::Token;
    else
      return std::unexpected(config_error("an invalid ntfy authentication type was specified"));
  }

  config.priority = read_priority(priority.value_or(""));
  config.tags = split_sorted_list_all(config.tags);
  // Only topics of 1 to 64 characters from a-z, 0-9, underscore and hyphen are kept; the rest are
  // dropped without an error.
  for (std::string& topic : split_sorted_list_all(topics)) {
    if (auto kept = cached_regex_is_match(topic, "^[a-z0-9_-]{1,64}$")) config.topics.push_back(std::move(*kept));
  }
  config.base = fmt::format("{}://{}", url.secure ? "https" : "http", percent_decode(url.host));
  if (url.port) config.base += fmt::format(":{}", *url.port);
  if (url.user) {
    std::string user = percent_decode(*url.user);
    if (!user.empty()) config.user = std::move(user);
  }
  // The password is kept even when empty, whereas the user and token are kept only when non-empty.
  if (url.password) config.password = percent_decode(*url.password);
  if (token && !token->empty()) config.token = std::move(token);
  return std::make_unique<Ntfy>(std::move(config));
}

}  // namespace corvanta
