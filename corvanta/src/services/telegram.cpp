#include "services/telegram.hpp"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>

#include "convert/body.hpp"
#include "convert/dialect.hpp"
#include "convert/tag_subset.hpp"
#include <corvanta/env.hpp>
#include "json.hpp"
#include "logging.hpp"
#include "parse.hpp"
#include "regex.hpp"
#include "services/json_value.hpp"
#include "services/options.hpp"
#include "services/telegram_detail.hpp"
#include "store.hpp"
#include "text.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>
#include "warnings.hpp"

namespace corvanta {

namespace {

using detail::TelegramConfig;
using detail::TelegramSendState;
using nlohmann::json;

constexpr std::string_view service_name = "Telegram";
constexpr std::string_view owner_key = "bot_owner";
// Serves as the read cap for icon files and also as the tag that matches read results to their
// requests, so both sides must use this constant.
constexpr std::uint64_t icon_read_limit = 10'000'000;
// An optional "bot" prefix, then digits, a colon and the secret; only the "key" group is kept. It
// is matched against "host:secret".
constexpr std::string_view bot_token_pattern = "^(bot)?(?P<key>[0-9]+:[a-z0-9_-]+)$";

Error config_error(std::string reason) { return Error::Config{std::string(service_name), std::move(reason)}; }

const ServiceDescriptor& descriptor() {
  // Looked up once on first use and reused afterwards.
  static const ServiceDescriptor* const found = find_builtin_service("tgram");
  return *found;
}

const Regex& url_pattern() {
  static const Regex pattern = Regex::fixed(
      "(?i)^(?P<protocol>tgram://)(?:bot)?(?P<prefix>[a-z0-9_-]+(?::[a-z0-9_-]+)?@)?(?P<a>[0-9]+)(?::|%3A)+"
      "(?P<rest>.*)\\n?$");
  return pattern;
}

const Regex& chat_pattern() {
  // Accepts either a numeric id of up to 32 digits with an optional minus, or a name led by an
  // optional @ or %40, and either form may end in ":topic". "-100123:7" yields idno -100123 and
  // topic 7; "@news" yields the name "news".
  static const Regex pattern = Regex::fixed(
      "(?i)^(?:(?P<idno>-?[0-9]{1,32})|(?:@|%40)?(?P<name>[a-z_-][a-z0-9_-]+))(?:(?::|%3A)(?P<topic>[0-9]+))?$");
  return pattern;
}

// The whole text must parse. A trailing character such as "12a", or a value past the int64 range,
// such as a 32-digit id, yields nullopt.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A dropped target is only warned about and recorded; parsing the URL still succeeds without it.
void drop_target(std::string_view why) {
  warn_and_record(detail::telegram_log_target, fmt::format("Telegram: {}", why));
}

std::optional<TelegramChat> read_chat(std::string_view text, std::optional<std::int64_t> default_topic) {
  const Regex& pattern = chat_pattern();
  const auto match = pattern.find(text);
  if (!match) {
    drop_target("dropped invalid chat/group");
    return std::nullopt;
  }
  // The URL's default topic applies unless the text names its own.
  TelegramChat chat{.id = std::int64_t{0}, .topic = default_topic};
  // The topic is checked first, so a bad topic drops even a chat given by name.
  if (const auto topic = match->group(pattern.group_index("topic"))) {
    chat.topic = whole_number(*topic);
    if (!chat.topic) {
      drop_target("dropped chat/group with an out-of-range id");
      return std::nullopt;
    }
  }
  if (const auto name = match->group(pattern.group_index("name"))) {
    // Name chats are stored as text with the "@" added back.
    chat.id = "@" + std::string(*name);
    return chat;
  }
  const auto number = whole_number(*match->group(pattern.group_index("idno")));
  if (!number) {
    drop_target("dropped chat/group with an out-of-range id");
    return std::nullopt;
  }
  chat.id = *number;
  return chat;
}

std::string markdown_version(const NotifyUrl& url) {
  // A missing or empty mdv means v1. Matching is by prefix after lowercasing, so "V2x" selects
  // MarkdownV2 and anything unmatched falls back to MARKDOWN.
  std::string value = find_query_value(descriptor(), url, "mdv").value_or("");
  if (value.empty()) value = "v1";
  value = ascii_lower(value);
  constexpr std::pair<std::string_view, std::string_view> versions[] = {
      {"v1", "MARKDOWN"}, {"1", "MARKDOWN"}, {"v2", "MarkdownV2"}, {"2", "MarkdownV2"}, {"default", "MARKDOWN"}};
  for (const auto& [prefix, version] : versions) {
    if (value.starts_with(prefix)) return std::string(version);
  }
  return "MARKDOWN";
}

std::string describe_chat(const TelegramChat& chat) {
  // Text ids are quoted through the {:?} format, which gives for example Chat { id: Str("@news"),
  // topic: Some(7) }.
  const std::string id = std::holds_alternative<std::int64_t>(chat.id)
                             ? fmt::format("Int({})", std::get<std::int64_t>(chat.id))
                             : fmt::format("Str({:?})", std::get<std::string>(chat.id));
  return fmt::format("Chat {{ id: {}, topic: {} }}", id, chat.topic ? fmt::format("Some({})", *chat.topic) : "None");
}

// The token, the token values and the template are shown as "***", so the description can be
// logged. Token keys stay visible.
std::string describe_config(const TelegramConfig& config) {
  std::string targets;
  for (const TelegramChat& chat : config.targets) targets += (targets.empty() ? "" : ", ") + describe_chat(chat);
  std::string tokens;
  for (const auto& [key, value] : config.tokens) tokens += (tokens.empty() ? "" : ", ") + key + "=***";
  return fmt::format(
      "Telegram {{ token: \"***\", targets: [{}], detect_owner: {}, include_image: {}, silent: {}, preview: {}, "
      "album: {}, topic: {}, content_before: {}, markdown_ver: {:?}, template: {}, tokens: [{}] }}",
      targets, config.detect_owner, config.include_image, config.silent, config.preview, config.album,
      config.topic ? fmt::format("Some({})", *config.topic) : "None", config.content_before, config.markdown_ver,
      config.template_source ? "Some(***)" : "None", tokens);
}

bool same_path(std::string_view left, std::string_view right) {
  // Compares the two paths element by element without touching the filesystem, so "a/./b" and
  // "a/b" count as different.
  return std::filesystem::path(left) == std::filesystem::path(right);
}

// Telegram's HTML: its tag subset, with the spaces the converter writes as entities made plain.
std::string telegram_html_subset(std::string_view html) {
  std::string out = html_to_tag_subset(html, telegram_tag_subset());
  std::string plain;
  plain.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The two-byte sequence becomes one plain space and the three-byte sequence becomes three; i
    // skips the rest of the sequence. compare clamps at the end of the string, so a short tail
    // cannot overrun.
    if (out.compare(i, 2, "\xC2\xA0") == 0) {
      plain += ' ';
      ++i;
    } else if (out.compare(i, 3, "\xE2\x80\x83") == 0) {
      plain += "   ";
      i += 2;
    } else {
      plain += out[i];
    }
  }
  return plain;
}

// A body the caller gave without a format: its line ends become "<br>" before the tag reduction.
std::string html_of_unformatted(std::string_view body) {
  // A newline, LF or CRLF, together with any <br> just before it, becomes a single "<br>", so
  // "a<br>\nb" gives "a<br>b" and not two breaks.
  static const Regex line_end = Regex::fixed("(?i)(?:<br\\s*/?>)?\\r?\\n");
  return telegram_html_subset(line_end.replace_all(body, "<br>"));
}

std::optional<detail::TelegramImage> notification_image(const TelegramConfig& config, const SendContext& context,
                                                        NotifyType type) {
  // No image unless the URL enables images and the asset has a png icon for this type.
  if (!config.include_image) return std::nullopt;
  const auto icon = asset_icon_bytes(context.asset, type, "png");
  if (!icon) return std::nullopt;
  std::string file_name = std::filesystem::path(icon->path).filename().string();
  if (file_name.empty()) file_name = "image.png";
  // In-memory icon bytes are used directly. Otherwise the bytes must come from the file read that
  // local_resources requested.
  if (icon->bytes) {
    return detail::TelegramImage{std::move(file_name),
                                 std::make_shared<const std::string>(icon->bytes->begin(), icon->bytes->end())};
  }
  for (const LocalResult& result : context.local_results) {
    if (result.request.kind == FileOp::Kind::Read && result.request.limit == icon_read_limit && result.result &&
        same_path(result.request.path, icon->path)) {
      return detail::TelegramImage{std::move(file_name), std::make_shared<const std::string>(result.result->bytes)};
    }
  }
  // A missing read downgrades to a warning, and the message goes out without the image.
  warn_and_record(detail::telegram_log_target,
                  fmt::format("Telegram: could not read the image {}; sending without it.", icon->path));
  return std::nullopt;
}

// Parses a getUpdates reply, looking for whoever last wrote to the bot. The first message with a
// sender id becomes the chat: it is stored under owner_key when a store exists, and the text is
// sent there.
Plan detect_owner(HttpResult result, std::optional<std::int64_t> topic, const std::shared_ptr<Store>& store,
                  detail::TelegramState state) {
  if (!result) return Plan::fail(std::move(result.error()));
  if (result->status != 200) return Plan::fail(detail::telegram_response(*result, *state->env));
  const json body = parse_json_document(result->body).value_or(json::value_t::discarded);
  if (!body.is_object())
    return Plan::fail(Error::Service{"failed to detect a Telegram user; send your bot a message first"});
  const auto ok = body.find("ok");
  const auto updates = body.find("result");
  if (ok == body.end() || !json_truthy(*ok) || updates == body.end() || !updates->is_array()) {
    return Plan::fail(Error::Service{"failed to detect a Telegram user; send your bot a message first"});
  }
  for (const json& update : *updates) {
    if (!update.is_object()) continue;
    const auto message = update.find("message");
    if (message == update.end() || !message->is_object()) continue;
    const auto from = message->find("from");
    if (from == message->end()) continue;
    const auto id = from->is_object() ? from->find("id") : from->end();
    // A sender without a truthy id ends the scan rather than moving on to the next update, which
    // leads to the failure below.
    if (id == from->end() || !json_truthy(*id)) break;
    if (store) store->set(owner_key, *id, std::nullopt);
    const std::string chat = json_value_text(*id);
    warn_and_record(detail::telegram_log_target,
                    fmt::format("Telegram: detected the bot owner's chat {}; later messages go there", chat));
    // The id goes in as text, even when Telegram gave a number.
    return detail::telegram_send_text(std::move(state), {TelegramChat{.id = chat, .topic = topic}});
  }
  return Plan::fail(Error::Service{"failed to detect a Telegram user; send your bot a message first"});
}

class TelegramService final : public Service {
 public:
  explicit TelegramService(TelegramConfig config) : config_(std::move(config)) {}

  std::string describe() const override { return describe_config(config_); }

  std::vector<std::string> private_values() const override {
    // The whole token and its secret half, which a path or an echo may show on its own.
    std::vector<std::string> values{config_.token};
    // For "123:abc" the values are "123:abc" and "abc"; a token without a colon yields only
    // itself.
    if (const std::size_t colon = config_.token.find(':'); colon != std::string::npos) {
      values.push_back(config_.token.substr(colon + 1));
    }
    return values;
  }

  Plan send(SendContext& context, const PieceContext& piece) const override {
    // A template renders the whole message, so only piece 0 sends, using the full message's title,
    // body and attachments.
    if (config_.template_source && piece.index != 0) return Plan::done();
    warn_if_plain_http_template(service_name, config_.template_source);
    auto state = std::make_shared<TelegramSendState>();
    std::vector<const Attachment*> attachments = piece.attachments;
    state->title = piece.title;
    std::string body = piece.body;
    if (config_.template_source && piece.message != nullptr) {
      state->title = piece.message->title;
      body = piece.message->body;
      attachments = all_attachments(*piece.message);
    } else if (config_.content_before && piece.message != nullptr) {
      attachments.clear();
      if (piece.index + 1 == piece.count) attachments = all_attachments(*piece.message);
    }
    state->source_body = body;
    // Markdown bodies use the configured dialect. Every other format is sent as HTML, and a body
    // given without a source format has its line ends turned into "<br>" first.
    if (piece.format == BodyFormat::Markdown) {
      state->parse_mode = config_.markdown_ver;
    } else {
      if (!piece.source_format) body = html_of_unformatted(body);
      state->parse_mode = "HTML";
    }
    state->body = std::move(body);
    state->config = config_;
    state->user_agent = context.asset.app_id;
    state->notify_type = piece.notify_type;
    // The image goes only with the first piece.
    state->send_image = piece.index == 0;
    if (context.asset.image_url_mask) {
      state->image_url = asset_image_url(context.asset, *context.asset.image_url_mask, piece.notify_type, 3);
    }
    state->image = notification_image(config_, context, piece.notify_type);
    // Colors are indexed by the notify type's enumerator value.
    state->color = context.asset.html_colors[static_cast<std::size_t>(piece.notify_type)];
    state->app_desc = context.asset.app_desc;
    state->app_url = context.asset.app_url;
    if (config_.template_source) {
      state->template_text =
          load_template_text(context.local_results, context.remote_results, *config_.template_source);
    }
    state->env = context.env ? context.env : system_env();
    // The loaded attachments are stored in the state before choosing chats, since every send path
    // reads them from there.
    return with_attachments(
        attachments, std::make_shared<BuildPlan>(
                         [state, store = context.target_store](std::vector<AttachmentData> loaded) mutable {
                           state->attachments = std::move(loaded);
                           return choose_chats(std::move(state), store);
                         }));
  }

  // Plain text needs no rendering and returns nullopt. HTML is reduced to Telegram's tag subset,
  // and Markdown is escaped for the configured dialect after a warning.
  std::optional<std::string> render_body(std::string_view text, BodyFormat format) const override {
    switch (format) {
      case BodyFormat::Text:
        return std::nullopt;
      case BodyFormat::Html:
        return telegram_html_subset(text);
      case BodyFormat::Markdown:
        break;
    }
    warn_markdown_plain();
    return escape_for_dialect(text, config_.markdown_ver == "MarkdownV2" ? telegram_markdown_v2 : telegram_markdown);
  }

  // Two URLs with the same token count as the same account.
  AccountIdentity account_identity() const override { return AccountIdentity::of({"tgram", config_.token}); }

  // Adds one read request per notify type whose png icon has no in-memory bytes, skipping any path
  // already requested with the same limit, so notification_image can find the result later.
  std::vector<FileOp> local_resources(const SendContext& context) const override {
    std::vector<FileOp> requests = chat_template_file_resource(config_.template_source);
    if (!config_.include_image) return requests;
    for (const NotifyType type : {NotifyType::Info, NotifyType::Success, NotifyType::Warning, NotifyType::Failure}) {
      const auto icon = asset_icon_bytes(context.asset, type, "png");
      if (!icon || icon->bytes) continue;
      const bool listed = std::any_of(requests.begin(), requests.end(), [&](const FileOp& op) {
        return op.kind == FileOp::Kind::Read && op.limit == icon_read_limit && same_path(op.path, icon->path);
      });
      if (!listed) requests.push_back(FileOp::read(icon->path, icon_read_limit));
    }
    return requests;
  }

  std::vector<HttpRequest> remote_resources(const SendContext& context) const override {
    return chat_template_url_resource(context.asset, config_.template_source);
  }

 private:
  static std::vector<const Attachment*> all_attachments(const NotifyMessage& message) {
    std::vector<const Attachment*> all;
    for (const Attachment& attachment : message.attachments) all.push_back(&attachment);
    return all;
  }

  // The URL's chats, or the owner's: stored by an earlier send, else asked of getUpdates.
  static Plan choose_chats(detail::TelegramState state, const std::shared_ptr<Store>& store) {
    const TelegramConfig& config = state->config;
    if (!config.targets.empty() || !config.detect_owner)
      return detail::telegram_send_text(std::move(state), config.targets);
    if (store) {
      if (const auto owner = store->get(owner_key); owner && json_truthy(*owner)) {
        return detail::telegram_send_text(std::move(state),
                                          {TelegramChat{.id = json_value_text(*owner), .topic = config.topic}});
      }
    }
    HttpRequest request = detail::telegram_request(*state, "getUpdates");
    // getUpdates gets a JSON content type in addition to the headers from telegram_request.
    request.headers.push_back({"Content-Type", "application/json"});
    Plan lookup = Plan::http(std::move(request), [topic = config.topic, store, state](HttpResult result) mutable {
      return detect_owner(std::move(result), topic, store, std::move(state));
    });
    return step_with_context(std::move(lookup), "owner lookup");
  }

  TelegramConfig config_;
};

}  // namespace

// A number is printed in decimal, so -100 becomes "-100"; a name such as "@news" is returned
// unchanged.
std::string telegram_chat_id_text(const TelegramChat& chat) {
  if (const auto* number = std::get_if<std::int64_t>(&chat.id)) return std::to_string(*number);
  return std::get<std::string>(chat.id);
}

// A chat with a topic is labelled "id:topic", for example "@news:7".
std::string telegram_chat_label(const TelegramChat& chat) {
  if (chat.has_topic()) return fmt::format("{}:{}", telegram_chat_id_text(chat), *chat.topic);
  return telegram_chat_id_text(chat);
}

std::expected<std::unique_ptr<Service>, Error> parse_telegram_url(const NotifyUrl& original) {
  const Regex& pattern = url_pattern();
  const auto match = pattern.find(original.raw);
  if (!match) return std::unexpected(config_error("unparseable Telegram URL"));
  const std::string rebuilt =
      fmt::format("{}{}{}/{}", *match->group(pattern.group_index("protocol")),
                  match->group(pattern.group_index("prefix")).value_or(""), *match->group(pattern.group_index("a")),
                  *match->group(pattern.group_index("rest")));
  const auto parsed = parse_common_url_options(rebuilt, false);
  if (!parsed) return std::unexpected(config_error("unparseable Telegram URL"));
  const NotifyUrl& url = *parsed;

  const std::string host = percent_decode(url.host);
  std::vector<std::string> segments = url.full_path ? split_url_path(*url.full_path) : std::vector<std::string>{};
  // The first segment is the token's secret half, so a URL without one cannot form a token.
  if (segments.empty()) return std::unexpected(config_error("the Telegram bot token is incomplete"));
  const std::string secret = segments.front();
  std::vector<std::string> target_texts(segments.begin() + 1, segments.end());
  // Entries from "to" are added after the path's chats.
  if (const std::string* to = url.args.find("to"); to != nullptr && !to->empty()) {
    for (std::string& item : split_sorted_list(*to)) target_texts.push_back(std::move(item));
  }

  TelegramConfig config;
  const std::string token_text = fmt::format("{}:{}", host, secret);
  const auto token_regex = cached_regex(bot_token_pattern);
  const auto token_match = token_regex ? token_regex->find(token_text) : std::nullopt;
  if (!token_match) return std::unexpected(config_error("the Telegram Bot Token specified is invalid"));
  // Only the key group is kept, so a leading "bot" in the joined text is dropped.
  config.token = std::string(trim_unicode(*token_match->group(token_regex->group_index("key"))));
  config.markdown_ver = markdown_version(url);

  std::string content = find_query_value(descriptor(), url, "content").value_or("");
  // An empty or missing value means "before"; any value other than "before" or "after" is
  // rejected.
  content = ascii_lower(content.empty() ? std::string("before") : content);
  if (content != "before" && content != "after") {
    return std::unexpected(config_error("the content placement specified is invalid"));
  }
  config.content_before = content == "before";

  const std::string* topic = url.args.find("topic");
  // "thread" is read only when "topic" is absent or empty.
  if (topic == nullptr || topic->empty()) topic = url.args.find("thread");
  if (topic != nullptr && !topic->empty()) {
    config.topic = parse_int_option(*topic);
    if (!config.topic) return std::unexpected(config_error("the Telegram Topic ID specified is invalid"));
  }
  // An explicit detect flag wins. Otherwise detection is on only when the URL named no chat texts
  // at all, even invalid ones that read_chat later drops.
  if (const auto detect = find_query_value(descriptor(), url, "detect")) {
    config.detect_owner = parse_bool_text(*detect, false);
  } else {
    config.detect_owner = target_texts.empty();
  }
  // config.topic is read before this loop because it is each chat's default topic.
  for (const std::string& text : target_texts) {
    if (auto chat = read_chat(text, config.topic)) config.targets.push_back(std::move(*chat));
  }
  if (const auto value = decoded_query_value(url, "template")) {
    config.template_source = parse_chat_template_source(*value);
    const auto* file =
        config.template_source ? std::get_if<TemplateSource::File>(&config.template_source->where) : nullptr;
    // An unparseable template, or a file template whose path is not allowed, fails the whole URL.
    if (!config.template_source || (file != nullptr && !chat_template_path_allowed(file->path))) {
      return std::unexpected(config_error("the Rich Message template could not be loaded"));
    }
  }
  config.include_image = option_flag_or_default(descriptor(), url, "image");
  config.silent = option_flag_or_default(descriptor(), url, "silent");
  config.preview = option_flag_or_default(descriptor(), url, "preview");
  config.album = option_flag_or_default(descriptor(), url, "album");
  // The colon-style arguments become the config's token pairs, which describe_config masks.
  config.tokens = decode_query_pairs(url.colon_args);
  return std::make_unique<TelegramService>(std::move(config));
}

}  // namespace corvanta
