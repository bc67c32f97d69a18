// Slack's message bodies (the blocks, template and attachment forms), its escaping and link
// restoration, the requests that carry them and the verdict on its answers.
#include <fmt/format.h>

#include <array>
#include <cmath>

#include "blocking/request.hpp"
#include "convert/markup.hpp"
#include <corvanta/env.hpp>
#include "json.hpp"
#include "regex.hpp"
#include "services/json_value.hpp"
#include "services/slack_detail.hpp"
#include "text.hpp"
#include "time.hpp"

namespace corvanta {

namespace {

using nlohmann::json;

// Text and HTML bodies are both labelled "plain_text".
std::string_view text_type_word(BodyFormat format) { return format == BodyFormat::Markdown ? "mrkdwn" : "plain_text"; }

// The notify type's value is used as the index, so `html_colors` needs an entry for every type.
const std::string& type_colour(const Asset& asset, NotifyType type) {
  return asset.html_colors[static_cast<std::size_t>(type)];
}

// No image is given when images are turned off or the asset has no mask for image URLs.
std::optional<std::string> image_url_of(const detail::SlackConfig& config, const Asset& asset, NotifyType type) {
  if (!config.include_image || !asset.image_url_mask) return std::nullopt;
  return asset_image_url(asset, *asset.image_url_mask, type, 1);
}

Error message_error(std::string text) { return Error::Message{std::move(text)}; }

// Every occurrence of `needle`, compared without regard to ASCII letter case, replaced.
std::string replace_ignoring_case(std::string_view text, std::string_view needle, std::string_view replacement) {
  // An empty needle would never advance the scan, so the text is returned unchanged.
  if (needle.empty()) return std::string(text);
  std::string out;
  std::size_t i = 0;
  // The scan runs left to right and skips past each replacement, so replacement text is never
  // rescanned. For example, replacing "&AMP;" with "&" turns "a&AMP;b" into "a&b".
  while (i < text.size()) {
    if (i + needle.size() <= text.size() && equals_ignoring_ascii_case(text.substr(i, needle.size()), needle)) {
      out += replacement;
      i += needle.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string trimmed(std::optional<std::string_view> text) {
  return std::string(trim_unicode(text.value_or("")));
}

enum class LinkKind : std::uint8_t { Channel, User, Address };

// The regex is held by reference. The patterns it points to are the function statics of
// `link_patterns`, which live for the whole program.
struct LinkPattern {
  LinkKind kind;
  const Regex& regex;
};

// One of Slack's link forms, bare or escaped: its target (`name`), then optionally "|" and a label.
Regex link_form(std::string_view target) {
  return Regex::fixed(
      fmt::format("(?i)(?P<match>(?:<|&lt;)?[ \\t]*{}(?:[ \\t]*\\|[ \\t]*(?:(?P<val>[^\\n]+?)[ \\t]*)?"
                  "(?:>|&gt;)|(?:>|&gt;)))",
                  target));
}

// The patterns are compiled once, on the first call. `restore_slack_links` applies them in this
// order: channels, then users, then addresses.
const std::array<LinkPattern, 3>& link_patterns() {
  static const Regex channel = link_form("!(?P<name>[^| \\n]+)");
  static const Regex user = link_form("@(?P<name>[^| \\n]+)");
  static const Regex address = link_form("(?P<name>(?:https?|mailto)://[^| \\n]+)");
  static const std::array<LinkPattern, 3> patterns{LinkPattern{LinkKind::Channel, channel},
                                                   LinkPattern{LinkKind::User, user},
                                                   LinkPattern{LinkKind::Address, address}};
  return patterns;
}

std::string link_replacement(LinkKind kind, const RegexMatch& match, const Regex& regex) {
  std::string name = std::string(match.group(regex.group_index("name")).value_or(""));
  const std::string value = trimmed(match.group(regex.group_index("val")));
  std::string_view prefix;
  switch (kind) {
    case LinkKind::Channel:
      prefix = "!";
      name = trimmed(name);
      break;
    case LinkKind::User:
      prefix = "@";
      name = trimmed(name);
      break;
    case LinkKind::Address:
      // Escaping turned the ampersands in a link into entities, so they are turned back here. For
      // example, "a=1&amp;b=2" becomes "a=1&b=2".
      name = replace_ignoring_case(name, "&amp;", "&");
      break;
  }
  // An empty or missing label drops the "|" part, giving "<!here>" rather than "<!here|>".
  if (value.empty()) return fmt::format("<{}{}>", prefix, name);
  return fmt::format("<{}{}|{}>", prefix, name, value);
}

// The header block appears only when there is a title, and it is always plain text with the title
// escaped. The body is passed as is, and the footer holds the optional image and the app id.
// Everything is wrapped in a single attachment so that it carries the type's colour.
json blocks_form(const detail::SlackConfig& config, const PieceContext& piece, const Asset& asset,
                 const std::optional<std::string>& image_url) {
  const std::string_view word = text_type_word(piece.format);
  json blocks = json::array();
  if (!piece.title.empty()) {
    blocks.push_back({{"type", "header"},
                      {"text", {{"type", "plain_text"}, {"text", escape_html_text(piece.title)}, {"emoji", true}}}});
  }
  blocks.push_back({{"type", "section"}, {"text", {{"type", word}, {"text", piece.body}}}});
  if (config.include_footer) {
    json elements = json::array();
    if (image_url) {
      elements.push_back(
          {{"type", "image"}, {"image_url", *image_url}, {"alt_text", notify_type_word(piece.notify_type)}});
    }
    elements.push_back({{"type", word}, {"text", asset.app_id}});
    blocks.push_back({{"type", "context"}, {"elements", std::move(elements)}});
  }
  json attachment = json::object();
  attachment["blocks"] = std::move(blocks);
  attachment["color"] = type_colour(asset, piece.notify_type);
  return {{"attachments", json::array({std::move(attachment)})}};
}

std::expected<json, Error> attachment_form(const detail::SlackConfig& config, const PieceContext& piece,
                                           const SendContext& context, const std::optional<std::string>& image_url) {
  const Error unsupported = message_error("unsupported formatting sequence in message");
  std::string text = piece.body;
  // Only Markdown bodies that have no source format are escaped and have their links restored.
  // Other bodies are sent as given.
  if (piece.format == BodyFormat::Markdown && !piece.source_format) {
    const auto escaped = escape_slack_markup(piece.body);
    if (!escaped) return std::unexpected(unsupported);
    text = restore_slack_links(*escaped);
  }
  // The title is always escaped, and a title holding the rejected sequence fails the whole
  // payload.
  const auto title = escape_slack_markup(piece.title);
  if (!title) return std::unexpected(unsupported);

  json attachment = json::object();
  attachment["title"] = *title;
  attachment["text"] = std::move(text);
  attachment["color"] = type_colour(context.asset, piece.notify_type);
  if (config.include_footer) {
    if (image_url) attachment["footer_icon"] = *image_url;
    attachment["footer"] = context.asset.app_id;
    if (config.include_timestamp) {
      // Milliseconds are turned into seconds; for example, 1500 gives 1.5. Without an environment
      // the value is 0.0, and a non-finite result is sent as null.
      const double seconds = context.env ? static_cast<double>(context.env->unix_millis()) / 1000.0 : 0.0;
      attachment["ts"] = std::isfinite(seconds) ? json(seconds) : json(nullptr);
    }
  }
  json payload = json::object();
  payload["attachments"] = json::array({std::move(attachment)});
  payload["mrkdwn"] = piece.format == BodyFormat::Markdown;
  if (image_url) payload["icon_url"] = *image_url;
  return payload;
}

}  // namespace

std::optional<std::string> escape_slack_markup(std::string_view text) {
  // Only that exact three-character run, carriage return, "*", line feed, is refused. Everything
  // else is escaped as HTML text.
  if (text.find("\r*\n") != std::string_view::npos) return std::nullopt;
  return escape_html_text(text);
}

// Each pattern first collects all its matches in the current text and only then replaces them.
// Each matched text is replaced everywhere without regard to case, so repeated links are handled
// together, and later patterns see the restored output of earlier ones.
std::string restore_slack_links(std::string_view text) {
  std::string current(text);
  for (const LinkPattern& pattern : link_patterns()) {
    std::vector<std::pair<std::string, std::string>> found;  // matched text, replacement
    std::string_view rest = current;
    while (const auto match = pattern.regex.find(rest)) {
      const std::string_view whole = *match->group(0);
      // An empty match could not move `rest` forward, so the search stops.
      if (whole.empty()) break;
      found.emplace_back(std::string(whole), link_replacement(pattern.kind, *match, pattern.regex));
      // The match points into `rest`, so the distance between the pointers plus the match length
      // skips exactly past it.
      rest.remove_prefix(static_cast<std::size_t>(whole.data() - rest.data()) + whole.size());
    }
    for (const auto& [matched, replacement] : found) current = replace_ignoring_case(current, matched, replacement);
  }
  return current;
}

namespace detail {

std::optional<json> slack_template_blocks(const SlackConfig& config, const TemplateSource& source,
                                          const PieceContext& piece, const SendContext& context) {
  // The template text comes from the file or URL results fetched earlier for `local_resources` and
  // `remote_resources`.
  const auto text = load_template_text(context.local_results, context.remote_results, source);
  if (!text) return std::nullopt;
  const Asset& asset = context.asset;
  TemplateTokens tokens = config.tokens;
  const TemplateTokens variables = chat_app_tokens({
      .body = piece.body,
      .title = piece.title,
      .type = std::string(notify_type_word(piece.notify_type)),
      .app_id = asset.app_id,
      .app_desc = asset.app_desc,
      .color = type_colour(asset, piece.notify_type),
      .image_url = image_url_of(config, asset, piece.notify_type).value_or(""),
      .app_url = asset.app_url,
  });
  // A built-in variable replaces any user token with the same name, so the user cannot override
  // the body, title or colour.
  for (const auto& [name, value] : variables) {
    std::erase_if(tokens, [&](const auto& token) { return token.first == name; });
    tokens.emplace_back(name, value);
  }
  const auto filled = fill_template_tokens(*text, tokens);
  if (!filled) return std::nullopt;
  // A document that fails to parse becomes a discarded value and goes through the same blocks
  // check as any other.
  json parsed = parse_json_document(*filled).value_or(json::value_t::discarded);
  if (chat_blocks_problem(parsed)) return std::nullopt;
  return parsed;
}

std::expected<json, Error> build_slack_payload(const SlackConfig& config, const PieceContext& piece,
                                               const SendContext& context) {
  const std::optional<std::string> image_url = image_url_of(config, context.asset, piece.notify_type);
  // Without blocks, the attachment form is used even if a template exists. `parse_slack_url` turns
  // blocks on whenever a template is set.
  if (!config.use_blocks) return attachment_form(config, piece, context, image_url);
  if (!config.template_source) return blocks_form(config, piece, context.asset, image_url);
  auto filled = slack_template_blocks(config, *config.template_source, piece, context);
  if (!filled) return std::unexpected(message_error("the Slack template could not be applied"));
  // The filled template object becomes the single attachment.
  return json{{"attachments", json::array({std::move(*filled)})}};
}

HttpRequest slack_request_headers(const SlackConfig& config, Method method, std::string url,
                                  std::string_view user_agent, const json* body) {
  HttpRequest request{.method = method, .url = std::move(url)};
  request = request_header(std::move(request), "User-Agent", user_agent);
  request = request_header(std::move(request), "Accept", "application/json");
  if (body != nullptr) {
    request = request_header(std::move(request), "Content-Type", "application/json; charset=utf-8");
    request = request_json_body(std::move(request), *body);
  }
  // Only a bot sends the bearer token. Webhook, workflow and trigger URLs carry their secret in
  // the path.
  if (config.access_token && config.mode == SlackMode::Bot) {
    request = request_header(std::move(request), "Authorization", "Bearer " + *config.access_token);
  }
  return request;
}

json slack_reply(std::string_view body, std::initializer_list<std::string_view> members) {
  // An object is read only for the members named, so that a reply near the body limit costs
  // little more than its own size; any other JSON value is small or of no use.
  constexpr std::size_t largest_other_value = 4096;
  // If the member reader fails, the value is discarded and becomes {"ok":false} without a full
  // parse.
  json value = read_json_members(body, members).value_or(json::value_t::discarded);
  // A null result from the member reader triggers a full parse only for bodies up to 4096 bytes.
  // For example, a 10 KB reply that is not an object reads as {"ok":false}.
  if (value.is_null() && body.size() <= largest_other_value) {
    value = parse_json_document(body).value_or(json::value_t::discarded);
  }
  if (value.is_discarded()) value = json{{"ok", false}};
  return value;
}

SlackCheck slack_response_check(SlackMode mode, const HttpResult& result, const Environment& environment) {
  // A transport failure is passed on as Failed, carrying its own error.
  if (!result) return {.verdict = SlackCheck::Verdict::Failed, .value = {}, .error = result.error()};
  const HttpResponse& response = *result;
  json value = slack_reply(response.body, {"ok", "channel", "files", "file_id", "upload_url"});
  bool accepted = false;
  switch (mode) {
    case SlackMode::Webhook:
    case SlackMode::WebhookGov:
      // Webhooks must answer with status 200 and a body that is exactly "ok".
      accepted = response.status == 200 && response.body == "ok";
      break;
    case SlackMode::Workflow:
    case SlackMode::Trigger:
      accepted = response.status == 200;
      break;
    case SlackMode::Bot:
      // A bot reply whose "ok" is truthy is accepted on status 200. A truthy value that is not an
      // object is returned as Unexpected. Otherwise the reply is accepted only on status 200 with
      // a body containing "OK".
      if (const auto ok = value.is_object() ? value.find("ok") : value.end(); ok != value.end() && json_truthy(*ok)) {
        accepted = response.status == 200;
      } else if (!value.is_object() && json_truthy(value)) {
        return {.verdict = SlackCheck::Verdict::Unexpected, .value = std::move(value), .error = std::nullopt};
      } else {
        accepted = response.status == 200 && response.body.find("OK") != std::string::npos;
      }
      break;
  }
  if (accepted) return {.verdict = SlackCheck::Verdict::Accepted, .value = std::move(value), .error = std::nullopt};
  // Any reply that is not accepted is classified using its status, its "retry-after" header and
  // its body.
  const ResponseView view{response.status, response.header("retry-after"), response.body};
  return {.verdict = SlackCheck::Verdict::Failed,
          .value = {},
          .error = classify_rate_limited_response(view, std::nullopt, environment)};
}

}  // namespace detail

}  // namespace corvanta
