#include "services/slack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "convert/markup.hpp"
#include "convert/body.hpp"
#include "parse.hpp"
#include <corvanta/redact.hpp>
#include "regex.hpp"
#include "services/options.hpp"
#include "services/slack_detail.hpp"
#include "text.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>

namespace corvanta {

namespace {

using detail::SlackConfig;

constexpr std::string_view service_name = "Slack";
// The index of each word is cast straight to `SlackMode` by `slack_mode_word`, so this order must
// match the enum's values 0 to 4. Because matching is by prefix, the order also settles short
// texts: "w" gives workflow, not trigger.
constexpr std::array<std::string_view, 5> mode_words{"hook", "gov-hook", "bot", "workflow", "trigger"};
// Slack's OAuth tokens: an optional refresh marker, "xox" and the token's kind, "-" and the rest.
constexpr std::string_view access_token_pattern = "(?:xoxe\\.)?xox[abp]-[a-z0-9-]+$";
// The first two letters of that prefix tell an access token from a webhook's first token.
constexpr std::string_view access_token_start = "xo";
// The first two webhook tokens allow only upper-case letters and digits. The third, checked
// against the next pattern, also allows lower case.
constexpr std::string_view upper_token_pattern = "^[A-Z0-9]+$";
constexpr std::string_view mixed_token_pattern = "^[A-Za-z0-9]+$";

Error config_error(std::string reason) { return Error::Config{std::string(service_name), std::move(reason)}; }

// Only the prefix is tested here, which is enough to choose the bot layout. The full check against
// `access_token_pattern` happens in `endpoint_url`.
bool looks_like_access_token(std::string_view text) { return text.size() >= 2 && text.starts_with(access_token_start); }

// The separator is added only once the output is non-empty, so leading empty pieces disappear. For
// example, {"", "a"} gives "a", while {"a", "", "b"} gives "a//b".
std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (const std::string& piece : pieces) {
    if (!out.empty()) out += separator;
    out += piece;
  }
  return out;
}

std::string https_url(std::string_view host, std::string_view path) { return fmt::format("https://{}{}", host, path); }

// The lookup runs once, on the first call. The function-local static makes that first call safe
// from any thread.
const ServiceDescriptor& descriptor() {
  static const ServiceDescriptor* const found = find_builtin_service("slack");
  return *found;
}

// What the URL's host, path and "token" option give: the tokens, or the workflow path.
struct SlackParts {
  // Set only in workflow or trigger mode, holding the host and path segments joined with "/".
  std::optional<std::string> workflow_path;
  std::optional<std::string> access_token;
  // The three webhook tokens in order: the host, then the first two path segments.
  std::array<std::optional<std::string>, 3> tokens;
  // The channels or users to post to, as written.
  std::vector<std::string> targets;
};

SlackParts read_parts(const NotifyUrl& url) {
  const std::string host = percent_decode(url.host);
  std::vector<std::string> segments = url.full_path ? split_url_path(*url.full_path) : std::vector<std::string>{};
  SlackParts parts;
  // An unknown mode word falls through to the token layouts here. It is rejected later, in
  // `parse_slack_url`.
  if (const std::string* mode = url.args.find("mode"); mode != nullptr && !mode->empty()) {
    const auto word = slack_mode_word(*mode);
    if (word == SlackMode::Workflow || word == SlackMode::Trigger) {
      std::vector<std::string> pieces{host};
      pieces.insert(pieces.end(), segments.begin(), segments.end());
      parts.workflow_path = join(pieces, "/");
      return parts;
    }
  }
  if (looks_like_access_token(host)) {
    parts.access_token = host;
    parts.targets = std::move(segments);
    return parts;
  }
  parts.tokens[0] = host;
  std::size_t next = 0;
  // This fills tokens 1 and 2 from at most two segments. With fewer segments the rest stay empty,
  // and `endpoint_url` then reports the missing token by its ordinal.
  for (std::size_t i = 1; i < 3 && next < segments.size(); ++i) parts.tokens[i] = segments[next++];
  parts.targets.assign(segments.begin() + static_cast<std::ptrdiff_t>(next), segments.end());
  return parts;
}

// The "token" option replaces whatever the path gave. An access token clears the webhook tokens,
// and webhook tokens clear the access token. Tokens beyond the third are dropped, pieces that are
// missing leave empty slots, and the targets are left as they are.
void apply_token_option(const NotifyUrl& url, SlackParts& parts) {
  const std::string* value = url.args.find("token");
  if (value == nullptr || value->empty()) return;
  const std::vector<std::string> pieces = split_slack_list(percent_decode(*value));
  if (pieces.empty()) return;
  if (looks_like_access_token(pieces.front())) {
    parts.access_token = pieces.front();
    parts.tokens = {};
    return;
  }
  for (std::size_t i = 0; i < parts.tokens.size(); ++i) {
    parts.tokens[i] = i < pieces.size() ? std::optional(pieces[i]) : std::nullopt;
  }
  parts.access_token.reset();
}

// Builds the endpoint for the mode and validates the parts that mode needs. Any failure is a
// configuration error, reported before a service exists.
std::expected<std::string, Error> endpoint_url(SlackMode mode, const SlackParts& parts) {
  switch (mode) {
    case SlackMode::Workflow:
    case SlackMode::Trigger: {
      std::vector<std::string> segments;
      const std::string path = parts.workflow_path.value_or("");
      for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) segments.push_back(path.substr(start, end - start));
        start = end + 1;
      }
      const bool workflow = mode == SlackMode::Workflow;
      const std::size_t wanted = workflow ? 4 : 3;
      if (segments.size() != wanted) {
        return std::unexpected(config_error(
            fmt::format("a Slack {} URL requires exactly {} path segments", slack_mode_name(mode), wanted)));
      }
      return https_url(slack_webhook_host, workflow ? "/workflows" : "/triggers") + "/" + join(segments, "/");
    }
    case SlackMode::Bot:
      if (!parts.access_token || !cached_regex_is_match(*parts.access_token, access_token_pattern)) {
        return std::unexpected(config_error("an invalid Slack OAuth Access Token was specified"));
      }
      return https_url(slack_api_host, "/api/chat.postMessage");
    case SlackMode::Webhook:
    case SlackMode::WebhookGov: {
      constexpr std::array<std::string_view, 3> ordinals{"first", "second", "third"};
      for (std::size_t i = 0; i < parts.tokens.size(); ++i) {
        const std::string_view pattern = i < 2 ? upper_token_pattern : mixed_token_pattern;
        // The tokens are checked in order, and the first one that is missing or malformed is
        // named, such as "second".
        if (!parts.tokens[i] || !cached_regex_is_match(*parts.tokens[i], pattern)) {
          return std::unexpected(config_error(fmt::format("an invalid Slack ({}) Token was specified", ordinals[i])));
        }
      }
      const std::string_view host = mode == SlackMode::Webhook ? slack_webhook_host : slack_gov_webhook_host;
      return fmt::format("{}/{}/{}/{}", https_url(host, "/services"), *parts.tokens[0], *parts.tokens[1],
                         *parts.tokens[2]);
    }
  }
  // Reached only by a value outside the enum.
  return std::unexpected(config_error("the Slack mode specified is invalid"));
}

// Gives a log-safe description: the token, the template and the values of the template tokens
// print as "***", and the URL goes through `redact_url_for_log`.
std::string describe_config(const SlackConfig& config) {
  std::string channels;
  for (const auto& channel : config.channels) {
    if (!channels.empty()) channels += ", ";
    channels += channel ? fmt::format("{:?}", *channel) : "None";
  }
  std::string tokens;
  for (const auto& [key, value] : config.tokens) tokens += (tokens.empty() ? "" : ", ") + key + "=***";
  std::size_t cached = 0;
  {
    // The cache is shared with sends that may be filling it at the same time, so its size is read
    // under the cache's own lock.
    const std::lock_guard lock(config.lookup_cache->mutex);
    cached = config.lookup_cache->user_ids.size();
  }
  return fmt::format(
      "Slack {{ mode: {}, url: {:?}, access_token: {}, user: {}, channels: [{}], include_image: {}, "
      "include_footer: {}, include_timestamp: {}, use_blocks: {}, template: {}, tokens: [{}], lookup_cache: {} "
      "entries }}",
      slack_mode_name(config.mode), redact_url_for_log(config.url), config.access_token ? "Some(***)" : "None",
      config.user ? fmt::format("Some({:?})", *config.user) : "None", channels, config.include_image,
      config.include_footer, config.include_timestamp, config.use_blocks, config.template_source ? "Some(***)" : "None",
      tokens, cached);
}

class SlackService final : public Service {
 public:
  explicit SlackService(SlackConfig config) : config_(std::move(config)) {}

  // The configuration is immutable after construction, so every method is const and may run on any
  // thread.
  std::string describe() const override { return describe_config(config_); }

  Plan send(SendContext& context, const PieceContext& piece) const override {
    warn_if_plain_http_template(service_name, config_.template_source);
    return detail::send_slack(config_, piece, context);
  }

  // HTML bodies give none. Markdown gets a warning and is then escaped like plain text.
  std::optional<std::string> render_body(std::string_view text, BodyFormat format) const override {
    switch (format) {
      case BodyFormat::Html:
        return std::nullopt;
      case BodyFormat::Markdown:
        warn_markdown_plain();
        break;
      case BodyFormat::Text:
        break;
    }
    return escape_html_text(text);
  }

  // The template file and the template URL are announced here so they are fetched before the send.
  // `slack_template_blocks` later reads them back from the context's results.
  std::vector<FileOp> local_resources(const SendContext&) const override {
    return chat_template_file_resource(config_.template_source);
  }

  std::vector<HttpRequest> remote_resources(const SendContext& context) const override {
    return chat_template_url_resource(context.asset, config_.template_source);
  }

  std::vector<std::string> private_values() const override {
    std::vector<std::string> values;
    if (config_.access_token) values.push_back(*config_.access_token);
    if (config_.mode == SlackMode::Bot) return values;
    // A webhook's address is its secret: every segment after the kind ("services", "workflows").
    const std::size_t host = config_.url.find("://");
    std::size_t start = config_.url.find('/', host == std::string::npos ? 0 : host + 3);
    if (start != std::string::npos) start = config_.url.find('/', start + 1);
    while (start != std::string::npos) {
      const std::size_t end = config_.url.find('/', start + 1);
      // The last segment has no following slash, so its length is left as npos and the rest of the
      // URL is taken.
      values.push_back(config_.url.substr(start + 1, end == std::string::npos ? end : end - start - 1));
      start = end;
    }
    return values;
  }

 private:
  SlackConfig config_;
};

}  // namespace

std::string_view slack_mode_name(SlackMode mode) {
  switch (mode) {
    case SlackMode::Webhook:
      return "Webhook";
    case SlackMode::WebhookGov:
      return "WebhookGov";
    case SlackMode::Bot:
      return "Bot";
    case SlackMode::Workflow:
      return "Workflow";
    case SlackMode::Trigger:
      return "Trigger";
  }
  // Reached only by a value outside the enum.
  return "Webhook";
}

std::optional<SlackMode> slack_mode_word(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < mode_words.size(); ++i) {
    // The text must be a prefix of the word, with letter case counting. For example, "gov" gives
    // WebhookGov and "Bot" gives none.
    if (mode_words[i].starts_with(text)) return static_cast<SlackMode>(i);
  }
  return std::nullopt;
}

std::vector<std::string> split_slack_list(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : text) {
    // Because "#" is a separator, "#general" yields "general". Runs of separators produce no empty
    // pieces; for example, "a, b//c" gives {"a", "b", "c"}.
    if (std::string_view(" \t\r\n,#\\/").find(c) != std::string_view::npos) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::expected<std::unique_ptr<Service>, Error> parse_slack_url(const NotifyUrl& url) {
  SlackParts parts = read_parts(url);
  // The token option must be applied after `read_parts` so that it overrides the host and path.
  // Targets from "to" are appended after the path's own targets.
  apply_token_option(url, parts);
  if (const std::string* to = url.args.find("to"); to != nullptr && !to->empty()) {
    for (std::string& piece : split_slack_list(percent_decode(*to))) parts.targets.push_back(std::move(piece));
  }

  SlackConfig config;
  config.include_image = option_flag(descriptor(), url, "image");
  config.include_timestamp = option_flag(descriptor(), url, "timestamp");
  config.include_footer = option_flag(descriptor(), url, "footer");
  const bool blocks = option_flag_or_default(descriptor(), url, "blocks");
  const std::optional<std::string> mode_text = decoded_query_value(url, "mode");
  const std::optional<std::string> template_text = decoded_query_value(url, "template");

  // A "mode" that is given but is not a known word is an error. It does not fall back to the
  // default mode.
  if (mode_text) {
    const auto mode = slack_mode_word(*mode_text);
    if (!mode) return std::unexpected(config_error("the Slack mode specified is invalid"));
    config.mode = *mode;
  } else {
    // With no mode given, a token found in the host or in the option means Bot. Anything else is
    // treated as a commercial-cloud webhook.
    config.mode = parts.access_token ? SlackMode::Bot : SlackMode::Webhook;
  }
  auto endpoint = endpoint_url(config.mode, parts);
  if (!endpoint) return std::unexpected(std::move(endpoint).error());
  config.url = std::move(*endpoint);
  // The access token is kept only in bot mode, which is the only mode that sends it as a bearer
  // token.
  if (config.mode == SlackMode::Bot) config.access_token = parts.access_token;

  for (std::string& channel : split_sorted_list_all(parts.targets)) config.channels.emplace_back(std::move(channel));
  if (config.channels.empty()) {
    // With no targets, a bot posts to "#general". A webhook gets an empty entry, meaning the
    // channel bound to the webhook itself.
    config.channels.emplace_back(config.mode == SlackMode::Bot ? std::optional<std::string>("#general") : std::nullopt);
  }
  if (template_text) {
    config.template_source = parse_chat_template_source(*template_text);
    const auto* file =
        config.template_source ? std::get_if<TemplateSource::File>(&config.template_source->where) : nullptr;
    // A template that cannot be parsed, or a file path that `chat_template_path_allowed` refuses,
    // stops the parse.
    if (!config.template_source || (file != nullptr && !chat_template_path_allowed(file->path))) {
      return std::unexpected(config_error("the Slack template could not be loaded"));
    }
  }
  if (url.user) {
    if (std::string user = percent_decode(*url.user); !user.empty()) config.user = std::move(user);
  }
  config.tokens = decode_query_pairs(url.colon_args);
  // A template forces the blocks form, since `build_slack_payload` reads the template only on that
  // path.
  config.use_blocks = blocks || config.template_source.has_value();
  return std::make_unique<SlackService>(std::move(config));
}

std::optional<std::string> slack_native_url(std::string_view text) {
  static const Regex workflow = Regex::fixed(
      "(?i)^https?://hooks\\.slack\\.com/(?P<type>workflows|triggers)/(?P<path>[a-z0-9][a-z0-9/_-]+)/?"
      "(?P<query>\\?.*)?\\n?$");
  static const Regex webhook = Regex::fixed(
      "(?i)^https?://(?P<host>hooks\\.slack\\.com|hooks\\.slack-gov\\.com)/services/(?P<a>[a-z0-9]+)/"
      "(?P<b>[a-z0-9]+)/(?P<c>[a-z0-9]+)/?(?P<query>\\?.*)?\\n?$");
  if (const auto match = workflow.find(text)) {
    std::string_view path = *match->group(workflow.group_index("path"));
    while (path.ends_with('/')) path.remove_suffix(1);
    const std::string query(match->group(workflow.group_index("query")).value_or(""));
    const bool trigger = ascii_lower(*match->group(workflow.group_index("type"))) == "triggers";
    return fmt::format("slack://{}/{}{}mode={}", path, query, query.empty() ? "?" : "&",
                       trigger ? "trigger" : "workflow");
  }
  if (const auto match = webhook.find(text)) {
    std::string query(match->group(webhook.group_index("query")).value_or(""));
    // Only the government host adds a mode. A commercial address needs none, because Webhook is
    // the default when there is no access token.
    if (ascii_lower(*match->group(webhook.group_index("host"))) == slack_gov_webhook_host) {
      query += query.empty() ? "?mode=gov-hook" : "&mode=gov-hook";
    }
    return fmt::format("slack://{}/{}/{}/{}", *match->group(webhook.group_index("a")),
                       *match->group(webhook.group_index("b")), *match->group(webhook.group_index("c")), query);
  }
  return std::nullopt;
}

}  // namespace corvanta
