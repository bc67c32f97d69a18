// What one Discord send posts and how: the escaping of emoji shortcodes, the payload (plain
// content, or an embed with fields made of Markdown headings; mentions; a user's template), the
// attachment batches, and the requests one after another with Discord's rate-limit headers.
#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <deque>

#include "blocking/request.hpp"
#include <corvanta/env.hpp>
#include "json.hpp"
#include "regex.hpp"
#include "services/attachments.hpp"
#include "services/discord_detail.hpp"
#include "services/json_value.hpp"
#include "text.hpp"
#include "time.hpp"
#include "warnings.hpp"

namespace corvanta {

namespace {

using nlohmann::json;

// Where the warnings about cut fields are logged.
constexpr std::string_view log_target = "corvanta::services::discord";
// Limits counted in code points with `utf8_characters`; a longer heading or field value is cut and
// a warning is logged.
constexpr std::size_t field_name_limit = 256;    // characters
constexpr std::size_t field_value_limit = 1014;  // characters
// Fields beyond this go into further messages, 10 at a time.
constexpr std::size_t fields_per_embed = 10;
// A batch is closed before its total would pass 25 MiB or it would hold more than
// `batch_file_limit` files; with batching off, each file goes alone.
constexpr std::uint64_t batch_byte_limit = 26'214'400;  // 25 MiB
constexpr std::size_t batch_file_limit = 10;
// The wait after a 429 that names none (no Retry-After, no "retry_after", no reset ahead).
constexpr Duration unnamed_rate_limit_wait = Duration::from_seconds(2);

bool is_space_at(std::string_view text, std::size_t at) { return white_space_length_at(text, at) > 0; }

// Shortcode names are lowercase ASCII letters, digits, '_', '+' and '-', so ":Smile:" is not one
// and stays unescaped.
bool is_shortcode_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
}

// The end (one past) of a "<...>" whose inside holds no white space, "<" or ">".
std::optional<std::size_t> angle_end(std::string_view text, std::size_t at) {
  // Scans from after the '<'. "<@123>" gives the index past '>', while "< a>" or an unclosed
  // "<abc" gives none, and the '<' is then copied as a plain character.
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '>') return i + 1;
    if (text[i] == '<' || is_space_at(text, i)) return std::nullopt;
  }
  return std::nullopt;
}

// The end (one past) of a link starting here, at the next white space.
std::optional<std::size_t> link_end(std::string_view text, std::size_t at) {
  // start stays 0 when no scheme matches. A matched scheme always puts start past `at`, so 0
  // cannot mean a found link.
  std::size_t start = 0;
  for (std::string_view scheme : {"https://", "http://"}) {
    if (text.size() - at >= scheme.size() && equals_ignoring_ascii_case(text.substr(at, scheme.size()), scheme)) {
      start = at + scheme.size();
      break;
    }
  }
  if (start == 0 || start >= text.size() || is_space_at(text, start)) return std::nullopt;
  std::size_t end = start;
  while (end < text.size() && !is_space_at(text, end)) ++end;
  return end;
}

// The end (one past) of a code span opened by the backticks here.
std::optional<std::size_t> code_span_end(std::string_view text, std::size_t at) {
  // Counts the opening backticks, then looks for a closing fence of that length, then for shorter
  // ones down to two, so "``a``" ends at index 5. A lone backtick pairs with the next one at least
  // two places on: "`x`" ends at 3. With no close at all the result is none, and the backtick is
  // copied as plain text.
  std::size_t run = 0;
  while (at + run < text.size() && text[at + run] == '`') ++run;
  for (std::size_t count = run; count >= 2; --count) {
    const std::string fence(count, '`');
    const std::size_t found = text.find(fence, at + count + 1);
    if (found != std::string_view::npos) return found + count;
  }
  const std::size_t found = text.find('`', at + 2);
  if (found != std::string_view::npos) return found + 1;
  return std::nullopt;
}

// A ':' opens a shortcode only when one or more shortcode characters follow and then another ':'.
// "a:b" and "::" do not open one.
bool opens_shortcode(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size() && is_shortcode_character(text[i])) ++i;
  return i > at + 1 && i < text.size() && text[i] == ':';
}

std::string type_colour(const Asset& asset, NotifyType type) {
  return asset.html_colors[static_cast<std::size_t>(type)];
}

Duration duration_of_seconds(double seconds) {
  // Zero, negative numbers and NaN all give zero, since NaN fails every comparison.
  if (!(seconds > 0)) return Duration::zero();
  const double whole = std::floor(seconds);
  // Values past what a 64-bit count of seconds holds saturate to the largest duration.
  if (whole >= 1.8e19) return {UINT64_MAX, 0};
  auto nanoseconds = static_cast<std::uint32_t>(std::llround((seconds - whole) * 1e9));
  auto count = static_cast<std::uint64_t>(whole);
  // Rounding the fraction can reach a full second: 1.9999999999 gives 1 s and 1000000000 ns, which
  // carries to 2 s and 0 ns.
  if (nanoseconds >= 1'000'000'000) {
    ++count;
    nanoseconds = 0;
  }
  return {count, nanoseconds};
}

}  // namespace

// Walks the text once. Links, "<...>" spans, a backslash with its next character, and code spans
// are copied whole, so nothing inside them is escaped. Elsewhere, each ':' that opens a shortcode
// becomes "\:". "hi :smile: <:a:1>" gives "hi \:smile: <:a:1>".
std::string escape_discord_emojis(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  const auto copy_to = [&](std::size_t end) {
    out.append(text.substr(i, end - i));
    i = end;
  };
  while (i < text.size()) {
    const char c = text[i];
    std::optional<std::size_t> end;
    if (c == '<') end = angle_end(text, i);
    if (c == 'h' || c == 'H') end = link_end(text, i);
    // A trailing lone backslash is copied alone.
    if (c == '\\') end = std::min(i + 2, text.size());
    if (c == '`') end = code_span_end(text, i);
    if (end) {
      copy_to(*end);
      continue;
    }
    if (c == ':' && opens_shortcode(text, i)) {
      out += "\\:";
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

namespace detail {

namespace {

// One request of the queue: a payload and, for attachments, the files it carries.
struct QueuedPayload {
  // An empty batch means a plain JSON request; otherwise the files go in one multipart request
  // with the payload.
  json payload;
  std::vector<AttachmentData> batch;
};
using Queue = std::deque<QueuedPayload>;

// What every request of one send shares.
struct DiscordDelivery {
  // The full webhook address, id and token included.
  std::string url;
  std::string user_agent;
  std::optional<std::string> thread;
  std::shared_ptr<const Environment> env;
};

// Carried from each response to the next request. Each send starts a fresh state: one request
// allowed and no known reset.
struct RateLimitState {
  // What X-RateLimit-Remaining last reported; at 0 or below, the next request waits for the reset.
  double remaining = 1.0;
  double reset = 0.0;  // seconds since 1970
  int tries = 1;       // 429 answers still allowed for the payload being sent
};

// None when the asset has no image mask.
std::optional<std::string> image_address(const Asset& asset, NotifyType type) {
  if (!asset.image_url_mask) return std::nullopt;
  return asset_image_url(asset, *asset.image_url_mask, type, 3);
}

// Replaces the first token of that name in place, keeping its position, or appends a new one, so
// the app's values win over user tokens with the same name.
void set_template_token(TemplateTokens& tokens, std::string_view key, std::string value) {
  for (auto& [name, existing] : tokens) {
    if (name == key) {
      existing = std::move(value);
      return;
    }
  }
  tokens.emplace_back(key, std::move(value));
}

// ---- the embed path ----

std::string cut_characters(std::string_view text, std::size_t limit, std::string_view what) {
  // Counts and cuts whole code points, so a UTF-8 sequence is never split.
  const std::u32string characters = utf8_characters(text);
  if (characters.size() <= limit) return std::string(text);
  warn_and_record(log_target, fmt::format("Discord: a field {} was cut to its first {} characters", what, limit));
  return utf8_from_characters(std::u32string_view(characters).substr(0, limit));
}

struct EmbedFields {
  std::string description;
  json fields = json::array();
};

// Splits the body into lines. Each line matching the Markdown heading pattern starts a field named
// by its captured text. Other lines join the description until the first heading, and the latest
// field's value after it. "intro\n# A\nx\ny" gives the description "intro" and one field A holding
// "x\ny".
EmbedFields fields_of(std::string_view body) {
  struct Field {
    std::string name;
    std::string value;
  };
  std::string description;
  std::vector<Field> fields;
  const auto add_line = [](std::string& text, std::string_view line) {
    if (!text.empty()) text += "\n";
    text += line;
  };
  std::size_t start = 0;
  // The `<=` also takes the piece after a final line feed, and an empty body, each as one empty
  // line.
  while (start <= body.size()) {
    const std::size_t feed = std::min(body.find('\n', start), body.size());
    std::string_view line = body.substr(start, feed - start);
    while (line.ends_with('\r')) line.remove_suffix(1);
    std::string heading;
    if (RE2::FullMatch(re2::StringPiece(line.data(), line.size()), markdown_heading_pattern(), &heading)) {
      fields.push_back({cut_characters(heading, field_name_limit, "name"), {}});
    } else {
      add_line(fields.empty() ? description : fields.back().value, line);
    }
    start = feed + 1;
  }
  EmbedFields out;
  out.description = std::string(trim_unicode(description));
  for (const Field& field : fields) {
    const std::string value = cut_characters(trim_unicode(field.value), field_value_limit, "value");
    // Each value is shown as a Markdown code block; an empty value still gets an empty fence.
    const std::string block =
        value.empty() ? "```\n```" : fmt::format("```md\n{}\n```", trim_unicode_end(value));
    out.fields.push_back({{"name", field.name}, {"value", block}});
  }
  return out;
}

// At most ten fields from `first` on, fewer at the end.
json slice(const json& fields, std::size_t first) {
  json part = json::array();
  for (std::size_t i = first; i < std::min(fields.size(), first + fields_per_embed); ++i) part.push_back(fields[i]);
  return part;
}

// The first payload carries the whole embed. With more than 10 fields, each further payload
// repeats the embed without its description and carries the next 10, so 23 fields give three
// payloads with 10, 10 and 3.
void queue_embeds(const DiscordConfig& config, const PieceContext& piece, const std::string& title,
                  const SendContext& context, json payload, Queue& queue) {
  const Asset& asset = context.asset;
  json embed = json::object();
  embed["author"] = {{"name", asset.app_id}, {"url", asset.app_url}};
  embed["title"] = title;
  embed["description"] = piece.body;
  embed["color"] = asset_color_int(asset, piece.notify_type);
  if (config.href) embed["url"] = *config.href;
  if (config.footer) {
    json footer = {{"text", asset.app_desc}};
    if (config.footer_logo && asset.image_url_logo) {
      // The footer logo always uses the Info type's image.
      const std::string logo = asset_image_url(asset, *asset.image_url_logo, NotifyType::Info, 3);
      if (!logo.empty()) footer["icon_url"] = logo;
    }
    embed["footer"] = std::move(footer);
  }
  // The thumbnail appears only with the image option on and an image mask in the asset.
  if (const auto image = image_address(asset, piece.notify_type); image && config.include_image) {
    embed["thumbnail"] = {{"url", *image}, {"height", 256}, {"width", 256}};
  }
  json fields = json::array();
  if (config.fields) {
    EmbedFields cut = fields_of(piece.body);
    // With fields on, the description is only the text before the first heading, not the whole
    // body.
    embed["description"] = std::move(cut.description);
    fields = std::move(cut.fields);
    if (!fields.empty()) embed["fields"] = slice(fields, 0);
  }
  payload["embeds"] = json::array({embed});
  // The payload is copied because the loop below reuses it for the further messages.
  queue.push_back({payload, {}});
  if (fields.size() <= fields_per_embed) return;
  embed.erase("description");
  for (std::size_t first = fields_per_embed; first < fields.size(); first += fields_per_embed) {
    embed["fields"] = slice(fields, first);
    payload["embeds"] = json::array({embed});
    queue.push_back({payload, {}});
  }
}

void queue_content(const DiscordConfig& config, const PieceContext& piece, const std::string& title,
                   const SendContext& context, json payload, Queue& queue) {
  // Pings are joined with spaces. With embeds on, mentions are sought in the body and the pings,
  // otherwise only in the pings. Their "allowed_mentions" and "content" members are merged into
  // the payload.
  std::string pings;
  for (const std::string& item : config.ping) pings += (pings.empty() ? "" : " ") + item;
  json mentions = json::object();
  if (config.use_embeds) {
    mentions = discord_mentions(pings.empty() ? std::vector<std::string>{piece.body}
                                              : std::vector<std::string>{piece.body, pings});
  } else if (!pings.empty()) {
    mentions = discord_mentions({pings});
  }
  for (auto& [key, value] : mentions.items()) payload[key] = value;
  // An empty body queues nothing, so a title without a body sends no text message.
  if (piece.body.empty()) return;
  if (config.use_embeds) {
    queue_embeds(config, piece, title, context, std::move(payload), queue);
    return;
  }
  // Plain mode sends the title and body joined by CRLF, then the mention line appended right
  // after.
  std::string text = title.empty() ? piece.body : fmt::format("{}\r\n{}", title, piece.body);
  if (const auto content = payload.find("content"); content != payload.end() && content->is_string()) {
    text += content->get<std::string>();
  }
  payload["content"] = std::move(text);
  queue.push_back({std::move(payload), {}});
}

// ---- the template path ----

Error template_failure(const DiscordConfig& config, std::string_view detail) {
  return Error::Service{fmt::format("{} template {}", config.name, detail)};
}

// Expects a template location to be set. Only a file template can be filled, from the local
// results the service declared. An empty file counts as not accessible, and non-UTF-8 bytes as
// unreadable.
std::expected<json, Error> template_payload(const DiscordConfig& config, const PieceContext& piece,
                                            const std::string& title, const SendContext& context) {
  if (!config.template_location->file) {
    return std::unexpected(Error::Unsupported{fmt::format("{}: remote templates are not supported", config.name)});
  }
  auto text = attachment_lookup_by_path(context.local_results, *config.template_location->file);
  if (text && text->empty()) text = std::unexpected(std::string("could not be accessed"));
  if (text && !is_valid_utf8(*text)) text = std::unexpected(std::string("could not be read"));
  if (!text) return std::unexpected(template_failure(config, text.error()));

  const Asset& asset = context.asset;
  // The user's ":" tokens come first; the app's tokens and "app_color_int" then replace any user
  // token with the same name.
  TemplateTokens tokens = config.tokens;
  const TemplateTokens app_tokens = chat_app_tokens({
      .body = piece.body,
      .title = title,
      .type = std::string(notify_type_word(piece.notify_type)),
      .app_id = asset.app_id,
      .app_desc = asset.app_desc,
      .color = type_colour(asset, piece.notify_type),
      .image_url = image_address(asset, piece.notify_type).value_or(""),
      .app_url = asset.app_url,
  });
  for (const auto& [key, value] : app_tokens) set_template_token(tokens, key, value);
  set_template_token(tokens, "app_color_int", std::to_string(asset_color_int(asset, piece.notify_type)));

  // A token the template names but the list lacks fails the send, and the error gives that token's
  // name.
  auto filled = fill_template_tokens_or_undefined(*text, tokens);
  if (!filled) {
    return std::unexpected(
        template_failure(config, fmt::format("template token {} is not defined", filled.error().name.value_or(""))));
  }
  // The filled text must parse as a JSON object holding a non-empty "content" string or a
  // non-empty "embeds" list whose entries are all objects. {"content": ""} alone fails.
  json parsed = parse_json_document(*filled).value_or(json::value_t::discarded);
  if (parsed.is_discarded()) return std::unexpected(template_failure(config, "contains invalid JSON"));
  if (!parsed.is_object()) return std::unexpected(template_failure(config, "must be a JSON object"));
  const auto content = parsed.find("content");
  const auto embeds = parsed.find("embeds");
  const bool has_content =
      content != parsed.end() && content->is_string() && !content->get_ref<const std::string&>().empty();
  const bool has_embeds = embeds != parsed.end() && embeds->is_array() && !embeds->empty();
  if (!has_content && !has_embeds) {
    return std::unexpected(
        template_failure(config, "must contain a non-empty 'content' string or a non-empty 'embeds' list"));
  }
  if (has_embeds && std::any_of(embeds->begin(), embeds->end(), [](const json& embed) { return !embed.is_object(); })) {
    return std::unexpected(template_failure(config, "contains an embed entry that is not a JSON object"));
  }
  return parsed;
}

// ---- attachments and delivery ----

void queue_batches(json payload, std::vector<AttachmentData> attachments, bool batch, Queue& queue) {
  // Attachment requests carry files only: text, embeds and mentions went out with the earlier
  // payloads, and "wait" makes each request wait for Discord's reply.
  payload["tts"] = false;
  payload["wait"] = true;
  payload.erase("embeds");
  payload.erase("content");
  payload.erase("allowed_mentions");
  // A batch is closed before the file that would pass the file count or, with batching on, 25 MiB;
  // a single larger file still goes alone. With batching, files of 20, 10 and 1 MiB go as [20],
  // then [10, 1].
  const std::size_t most = batch ? batch_file_limit : 1;
  std::vector<AttachmentData> current;
  std::uint64_t bytes = 0;
  for (AttachmentData& attachment : attachments) {
    const std::uint64_t size = attachment.bytes->size();
    if (!current.empty() && (current.size() >= most || (batch && bytes + size > batch_byte_limit))) {
      queue.push_back({payload, std::move(current)});
      current.clear();
      bytes = 0;
    }
    bytes += size;
    current.push_back(std::move(attachment));
  }
  if (!current.empty()) queue.push_back({std::move(payload), std::move(current)});
}

// Reads the header as a finite decimal number. One leading '+' is removed because `from_chars`
// refuses it. "1.5" gives 1.5; "++1", "1s", "inf" and an empty value give none.
std::optional<double> header_number(const HttpResponse& response, std::string_view name) {
  const auto value = response.header(name);
  if (!value) return std::nullopt;
  std::string_view text = trim_ascii_white_space(*value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

Plan discord_next_request(std::shared_ptr<const DiscordDelivery> delivery, Queue queue, RateLimitState state);

// How long a 429 asks to wait: its Retry-After, else the reply's "retry_after" (seconds), else
// until the bucket's reset, else a short default.
Duration rate_limit_wait(const HttpResponse& response, const RateLimitState& state, const Environment& env) {
  // Tried in order: the Retry-After header, then a positive finite "retry_after" in the JSON
  // reply, then the bucket's reset plus 10 s, then 2 s. With reset 100 and now 95, the wait is 15
  // s.
  if (const auto header = parse_retry_after(response.header("retry-after"), env)) return *header;
  const json reply = read_json_members(response.body, {"retry_after"}).value_or(json());
  if (const auto found = reply.is_object() ? reply.find("retry_after") : reply.end();
      found != reply.end() && found->is_number()) {
    const double seconds = found->get<double>();
    if (std::isfinite(seconds) && seconds > 0) return duration_of_seconds(seconds);
  }
  const double now = env.unix_time_f64();
  if (state.reset > now) return duration_of_seconds(state.reset - now + 10.0);
  return unnamed_rate_limit_wait;
}

Plan discord_rate_limit(HttpResult result, std::shared_ptr<const DiscordDelivery> delivery, Queue rest,
                        QueuedPayload sent, RateLimitState state) {
  // A transport failure ends the send, and the rest of the queue is not sent.
  if (!result) return Plan::fail(std::move(result.error()));
  const HttpResponse& response = *result;
  const auto remaining = header_number(response, "X-RateLimit-Remaining");
  const auto reset = header_number(response, "X-RateLimit-Reset");
  // The state changes only when both headers read as numbers.
  if (remaining && reset) {
    state.remaining = *remaining;
    state.reset = *reset;
  }
  if (response.status == 200 || response.status == 204) {
    // A success restores the one retry for the next payload.
    state.tries = 1;
    return discord_next_request(std::move(delivery), std::move(rest), state);
  }
  // Any other status is a failure, classified without a suggested wait.
  if (response.status != 429) {
    return Plan::fail(classify_rate_limited_response(
        {response.status, response.header("retry-after"), response.body}, std::nullopt, *delivery->env));
  }
  const Duration wait = rate_limit_wait(response, state, *delivery->env);
  // Each payload gets at most one retried 429, and only when the wait is within
  // `longest_retry_wait`; the same payload goes back to the front of the queue after the sleep.
  // Otherwise the failure carries the wait.
  if (state.tries > 0 && wait <= longest_retry_wait) {
    // The wait covers the bucket's reset too: the next request does not wait for it again.
    state.remaining = 1.0;
    --state.tries;
    rest.push_front(std::move(sent));
    std::vector<Plan> steps;
    steps.push_back(Plan::sleep(wait));
    steps.push_back(discord_next_request(std::move(delivery), std::move(rest), state));
    return Plan::seq(std::move(steps));
  }
  return Plan::fail(classify_rate_limited_response({response.status, response.header("retry-after"), response.body},
                                                   wait, *delivery->env));
}

HttpRequest request_of(const DiscordDelivery& delivery, const QueuedPayload& entry) {
  HttpRequest request{.method = Method::Post, .url = delivery.url};
  // "wait" is a query parameter of the webhook, not a field of its payload.
  json body = entry.payload;
  TextPairs query;
  // A payload without "wait", or with a false one, sends no wait parameter.
  if (const auto wait = body.find("wait"); wait != body.end()) {
    if (json_truthy(*wait)) query.emplace_back("wait", "true");
    body.erase(wait);
  }
  if (delivery.thread) query.emplace_back("thread_id", *delivery.thread);
  if (!query.empty()) request = request_query_pairs(std::move(request), query);
  request = request_header(std::move(request), "User-Agent", delivery.user_agent);
  const std::string payload = json_compact(body);
  // With no files, the body is the compact JSON. With files, it is multipart: the JSON as
  // "payload_json" and the files as "files[0]", "files[1]" and so on, under a boundary from
  // `random_hex(16)`.
  if (entry.batch.empty()) {
    request = request_header(std::move(request), "Content-Type", "application/json; charset=utf-8");
    request.body = std::make_shared<const std::string>(payload);
    return request;
  }
  MultipartForm form{.boundary = delivery.env->random_hex(16), .parts = {}};
  form = multipart_add_text_field(std::move(form), "payload_json", payload);
  for (std::size_t i = 0; i < entry.batch.size(); ++i) {
    const AttachmentData& file = entry.batch[i];
    form = multipart_add_part(std::move(form), fmt::format("files[{}]", i), file.file_name,
                              file.mime_type, file.bytes);
  }
  return request_multipart_body(std::move(request), form);
}

// Sends the queue's front and leaves the rest to the response's continuation, so requests go one
// at a time in queue order. An empty queue ends the plan.
Plan discord_next_request(std::shared_ptr<const DiscordDelivery> delivery, Queue queue, RateLimitState state) {
  if (queue.empty()) return Plan::done();
  QueuedPayload entry = std::move(queue.front());
  queue.pop_front();
  std::vector<Plan> steps;
  // With no requests left and a reset ahead, waits until the reset plus 10 s, or fails rather than
  // sleep when that is longer than a retry would honour. A reset already passed means no wait.
  if (state.remaining <= 0) {
    const double now = delivery->env->unix_time_f64();
    if (state.reset > now) {
      const Duration wait = duration_of_seconds(state.reset - now + 10.0);
      // A wait beyond what a retry would honour is not slept through on the delivering thread.
      if (wait > longest_retry_wait) {
        return Plan::fail(
            Error::RateLimited{429, fmt::format("Discord's rate limit resets in {} s", wait.seconds), wait});
      }
      steps.push_back(Plan::sleep(wait));
    }
  }
  HttpRequest request = request_of(*delivery, entry);
  steps.push_back(Plan::http(std::move(request), [delivery, rest = std::move(queue), sent = std::move(entry),
                                                  state](HttpResult result) mutable {
    return discord_rate_limit(std::move(result), std::move(delivery), std::move(rest), std::move(sent), state);
  }));
  return Plan::seq(std::move(steps));
}

}  // namespace

// Matches "<@&id>" as a role, "<@id>" or "@id" as a user, and "@name" as a name,
// case-insensitively, each kept once in first-seen order. "hi @here <@&5> <@7>" gives the line
// "@here <@&5> <@7>", and "parse" holds "everyone".
json discord_mentions(const std::vector<std::string>& texts) {
  static const Regex pattern = Regex::fixed("(?i)\\s*(?:<?@(&?)([0-9]+)>?|@([a-z0-9]+))");
  std::vector<std::string> names;
  std::vector<std::string> roles;
  std::vector<std::string> users;
  const auto add = [](std::vector<std::string>& list, std::string_view value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.emplace_back(value);
  };
  for (const std::string& text : texts) {
    std::string_view rest = text;
    while (const auto match = pattern.find(rest)) {
      const std::string_view whole = *match->group(0);
      if (const auto name = match->group(3)) {
        add(names, *name);
      } else if (const auto id = match->group(2)) {
        add(match->group(1).value_or("").empty() ? users : roles, *id);
      }
      // Advances past the match, and by at least one character, so a zero-length match cannot
      // loop.
      const std::size_t consumed =
          static_cast<std::size_t>(whole.data() - rest.data()) + std::max<std::size_t>(whole.size(), 1);
      // A match reaching the end of this text ends its scan.
      if (consumed >= rest.size()) break;
      rest.remove_prefix(consumed);
    }
  }
  if (names.empty() && roles.empty() && users.empty()) return json::object();
  std::string line;
  for (const std::string& name : names) line += (line.empty() ? "@" : " @") + name;
  for (const std::string& role : roles) line += (line.empty() ? "<@&" : " <@&") + role + ">";
  for (const std::string& user : users) line += (line.empty() ? "<@" : " <@") + user + ">";
  json out = json::object();
  // Discord's "parse" names kinds of mention, not people: "@everyone" and "@here" are its
  // "everyone"; another name is shown as written without pinging anyone.
  std::vector<std::string> kinds;
  for (const std::string& name : names) {
    const std::string lower = ascii_lower(name);
    // At most one "everyone" is added, however many of "@everyone" and "@here" appear.
    if ((lower == "everyone" || lower == "here") && kinds.empty()) kinds.emplace_back("everyone");
  }
  out["allowed_mentions"] = {{"parse", kinds}, {"users", users}, {"roles", roles}};
  // The line goes out after a fixed prefix and a space.
  out["content"] = "\xF0\x9F\x91\x89 " + line;
  return out;
}

// Builds the base payload (tts, wait unless tts, flags, avatar, username). It then queues either
// one templated payload or the content or embed payloads. Loaded attachments are queued after
// those, and the queue is sent with a fresh rate-limit state.
Plan send_discord(const DiscordConfig& config, const PieceContext& piece, const SendContext& context) {
  std::string title = piece.title;
  // The title is escaped here only when escaping is on and the piece carries a source format.
  if (config.escape_emojis && !title.empty() && piece.source_format) title = escape_discord_emojis(title);

  json payload = json::object();
  payload["tts"] = config.tts;
  payload["wait"] = !config.tts;
  if (config.flags) payload["flags"] = *config.flags;
  if (config.avatar) {
    // An explicit avatar_url beats the asset's image; with the avatar option off, neither is sent.
    if (config.avatar_url) {
      payload["avatar_url"] = *config.avatar_url;
    } else if (const auto image = image_address(context.asset, piece.notify_type)) {
      payload["avatar_url"] = *image;
    }
  }
  if (config.user) payload["username"] = *config.user;

  Queue queue;
  if (config.template_location) {
    auto filled = template_payload(config, piece, title, context);
    if (!filled) return Plan::fail(std::move(filled).error());
    // The template's members overwrite base members with the same name, so a template can set its
    // own "username" or "tts".
    for (auto& [key, value] : filled->items()) payload[key] = value;
    queue.push_back({payload, {}});
  } else {
    queue_content(config, piece, title, context, payload, queue);
  }

  auto delivery = std::make_shared<DiscordDelivery>();
  // The request address is the base, then the webhook id, then the token.
  delivery->url = fmt::format("{}/{}/{}", config.notify_url, config.webhook_id, config.webhook_token);
  delivery->user_agent = context.asset.app_id;
  delivery->thread = config.thread;
  delivery->env = context.env ? context.env : system_env();
  return with_attachments(piece.attachments,
                          std::make_shared<BuildPlan>([delivery, queue = std::move(queue), payload = std::move(payload),
                                                       batch = config.batch](std::vector<AttachmentData> loaded) mutable {
                            // Attachment batches start from the payload as built here;
                            // `queue_batches` removes its text, embeds and mentions.
                            if (!loaded.empty()) queue_batches(std::move(payload), std::move(loaded), batch, queue);
                            return discord_next_request(std::move(delivery), std::move(queue), RateLimitState{});
                          }));
}

}  // namespace detail

}  // namespace corvanta
