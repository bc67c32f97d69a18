#include "services/discord.hpp"

#include <fmt/format.h>

#include "parse.hpp"
#include "regex.hpp"
#include "services/discord_detail.hpp"
#include "services/options.hpp"
#include "text.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>

namespace corvanta {

namespace {

using detail::DiscordConfig;

// Looked up once, on first use, and shared by every later call.
const ServiceDescriptor& descriptor() {
  static const ServiceDescriptor* const found = find_builtin_service("discord");
  return *found;
}

Error config_error(std::string reason) { return Error::Config{"Discord", std::move(reason)}; }

std::expected<std::optional<TemplateLocation>, Error> read_template(const NotifyUrl& url) {
  const auto text = decoded_query_value(url, "template");
  if (!text) return std::nullopt;
  const Error unusable = config_error("the template specified could not be loaded");
  const std::optional<std::string> scheme = url_scheme_of(*text);
  std::string path;
  if (!scheme) {
    path = *text;
  } else if (*scheme == "file") {
    std::string_view rest = std::string_view(*text).substr(text->find("://") + 3);
    rest = rest.substr(0, std::min(rest.find('?'), rest.size()));
    path = percent_decode(rest);
  } else if (*scheme == "http" || *scheme == "https") {
    return TemplateLocation{};
  } else {
    return std::unexpected(unusable);
  }
  // A bare path and a file URL must both pass the path rule (absolute, no ".."), or the URL is
  // refused.
  if (!chat_template_path_allowed(path)) return std::unexpected(unusable);
  return TemplateLocation{std::move(path)};
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({:?})", *text) : "None";
}

// The webhook id and token, every token value and the template's path appear as "***", so the text
// can be shown without them.
std::string describe_config(const DiscordConfig& config) {
  std::string tokens;
  for (const auto& [key, value] : config.tokens) tokens += (tokens.empty() ? "" : ", ") + key + "=***";
  std::string ping;
  for (const std::string& item : config.ping) ping += (ping.empty() ? "" : ", ") + fmt::format("{:?}", item);
  return fmt::format(
      "Discord {{ name: {:?}, notify_url: {:?}, webhook_id: \"***\", webhook_token: \"***\", user: {}, tts: {}, "
      "avatar: {}, footer: {}, footer_logo: {}, include_image: {}, fields: {}, avatar_url: {}, href: {}, thread: {}, "
      "flags: {}, ping: [{}], template: {}, tokens: [{}], batch: {}, use_embeds: {}, escape_emojis: {} }}",
      config.name, config.notify_url, optional_text(config.user), config.tts, config.avatar, config.footer,
      config.footer_logo, config.include_image, config.fields, optional_text(config.avatar_url),
      optional_text(config.href), optional_text(config.thread),
      config.flags ? fmt::format("Some({})", *config.flags) : "None", ping,
      config.template_location ? fmt::format("Some({})", config.template_location->file ? "File(***)" : "Remote")
                               : "None",
      tokens, config.batch, config.use_embeds, config.escape_emojis);
}

class DiscordService final : public Service {
 public:
  explicit DiscordService(DiscordConfig config) : config_(std::move(config)) {}

  std::string describe() const override { return describe_config(config_); }

  // The webhook id and token are the values this service declares private.
  std::vector<std::string> private_values() const override { return {config_.webhook_id, config_.webhook_token}; }

  Plan send(SendContext& context, const PieceContext& piece) const override {
    return detail::send_discord(config_, piece, context);
  }

  // None unless emoji escaping is on.
  std::optional<std::string> render_body(std::string_view text, BodyFormat) const override {
    if (!config_.escape_emojis) return std::nullopt;
    return escape_discord_emojis(text);
  }

  // Only a file template needs a local read; a remote template or no template declares nothing.
  std::vector<FileOp> local_resources(const SendContext&) const override {
    if (!config_.template_location || !config_.template_location->file) return {};
    return chat_template_file_resource(TemplateSource{TemplateSource::File{*config_.template_location->file}});
  }

 private:
  DiscordConfig config_;
};

}  // namespace

std::expected<std::unique_ptr<Service>, Error> parse_discord_url(const NotifyUrl& url) {
  DiscordConfig config;
  // The host, percent-decoded, must match a run of non-white-space characters to become the
  // webhook id.
  const auto webhook_id = cached_regex_is_match(percent_decode(url.host), "[^\\s]+");
  if (!webhook_id) return std::unexpected(config_error("an invalid Discord Webhook ID was specified"));
  config.webhook_id = *webhook_id;
  const std::vector<std::string> segments = url.full_path ? split_url_path(*url.full_path) : std::vector<std::string>{};
  // The token is the first path segment, trimmed; a missing or blank one is refused.
  const std::string_view token = segments.empty() ? std::string_view() : trim_unicode(segments.front());
  if (token.empty()) return std::unexpected(config_error("an invalid Discord Webhook Token was specified"));
  config.webhook_token = std::string(token);

  if (url.user) config.user = percent_decode(*url.user);
  // A "botname" argument overrides the URL's user, and an empty result means no name at all.
  if (const std::string* botname = url.args.find("botname")) config.user = percent_decode(*botname);
  if (config.user && config.user->empty()) config.user.reset();

  if (const auto flags = decoded_query_value(url, "flags")) {
    const auto number = parse_int_option(*flags);
    // Flags must be a non-negative integer. 0 is accepted but stored as none, which keeps `flags`
    // from ever holding 0.
    if (!number || *number < 0) return std::unexpected(config_error("an invalid flags setting was specified"));
    if (*number != 0) config.flags = static_cast<std::uint64_t>(*number);
  }
  // Embeds come on with Markdown input, with a "url" argument, or with any "thread" argument, even
  // an empty one. An "href" does not turn them on, and it wins over "url" when both are given.
  config.use_embeds = url.format == BodyFormat::Markdown;
  if (const std::string* href = url.args.find("href")) {
    config.href = percent_decode(*href);
  } else if (const std::string* link = url.args.find("url")) {
    config.href = percent_decode(*link);
    config.use_embeds = true;
  }
  if (config.href && config.href->empty()) config.href.reset();
  if (url.args.contains("thread")) {
    config.use_embeds = true;
    config.thread = decoded_query_value(url, "thread");
  }
  auto location = read_template(url);
  if (!location) return std::unexpected(std::move(location).error());
  config.template_location = std::move(*location);

  config.tts = option_flag(descriptor(), url, "tts");
  config.avatar = option_flag(descriptor(), url, "avatar");
  config.footer = option_flag(descriptor(), url, "footer");
  config.footer_logo = option_flag(descriptor(), url, "footer_logo");
  config.include_image = option_flag(descriptor(), url, "image");
  config.fields = option_flag(descriptor(), url, "fields");
  config.avatar_url = decoded_query_value(url, "avatar_url");
  const std::optional<std::string> ping = decoded_query_value(url, "ping");
  config.ping = split_sorted_list(ping ? std::optional<std::string_view>(*ping) : std::nullopt);
  config.tokens = decode_query_pairs(url.colon_args);
  config.batch = option_flag(descriptor(), url, "batch");
  // The "emojis" flag turns escaping off: shortcodes are escaped unless the URL asks for emojis.
  config.escape_emojis = !option_flag(descriptor(), url, "emojis");
  // The webhook base always uses the current host, whichever host a copied address named.
  config.notify_url = fmt::format("https://{}/api/webhooks", discord_web_host);
  return std::make_unique<DiscordService>(std::move(config));
}

std::optional<std::string> discord_native_url(std::string_view text) {
  static const Regex pattern = Regex::fixed(
      "(?i)^https?://discord(?:app)?\\.com/api/webhooks/(?P<webhook_id>[0-9]+)/(?P<webhook_token>[a-z0-9_-]+)/?"
      "(?P<params>\\?.+)?$");
  const auto match = pattern.find(text);
  if (!match) return std::nullopt;
  return fmt::format("discord://{}/{}/{}", *match->group(pattern.group_index("webhook_id")),
                     *match->group(pattern.group_index("webhook_token")),
                     match->group(pattern.group_index("params")).value_or(""));
}

std::uint32_t asset_color_int(const Asset& asset, NotifyType type) {
  std::string_view text = asset.html_colors[static_cast<std::size_t>(type)];
  while (text.starts_with('#')) text.remove_prefix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return 0;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so the 64-bit accumulator is refused long before it could
    // overflow.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace corvanta
