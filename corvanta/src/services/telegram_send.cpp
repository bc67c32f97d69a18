// The requests of one Telegram send: the bot API form and the check of its answers, each chat's
// picture, text and attachments (one by one, or photos and videos in media groups with a fallback
// to single requests), and rich messages from the user's template.
#include <fmt/format.h>

#include <algorithm>

#include "blocking/request.hpp"
#include <corvanta/env.hpp>
#include "json.hpp"
#include "services/json_value.hpp"
#include "services/telegram_detail.hpp"
#include "text.hpp"
#include "time.hpp"
#include "warnings.hpp"

namespace corvanta::detail {

namespace {

using nlohmann::json;

// Sizes are counted in bytes of the attachment data. Anything above this is never sent as a single
// file, and an album's attachments together stay within it.
constexpr std::uint64_t upload_limit = 50'000'000;
// Images above this go as documents, and they never join an album as photos.
constexpr std::uint64_t photo_limit = 10'000'000;
// Measured with character_count on the rendered body. A body of exactly 1024 characters already
// goes as a separate text message rather than as a caption.
constexpr std::size_t caption_limit = 1024;  // characters
constexpr std::size_t album_limit = 10;

// Wraps a request whose answer is judged by telegram_plain_response. It holds only the shared
// Environment, not the whole send state.
Plan plain_handler_step(HttpRequest request, const TelegramState& state) {
  return Plan::http(std::move(request), [environment = state->env](HttpResult result) {
    return telegram_plain_response(std::move(result), *environment);
  });
}

// A numeric id stays a JSON number and a text id stays a JSON string, so JSON bodies keep the id's
// type.
json chat_id_json(const TelegramChat& chat) {
  if (const auto* number = std::get_if<std::int64_t>(&chat.id)) return *number;
  return std::get<std::string>(chat.id);
}

// Each form gets a fresh 16-hex-digit boundary from the environment, so forms built for different
// requests do not share one.
MultipartForm new_form(const TelegramSendState& state) { return {.boundary = state.env->random_hex(16), .parts = {}}; }

// ---- pictures and text ----

Plan picture_step(const TelegramState& state, const TelegramChat& chat) {
  // Only called when both send_image and image are set, so the image dereferences below have a
  // value. The topic is sent only for a nonzero topic.
  MultipartForm form = new_form(*state);
  form = multipart_add_text_field(std::move(form), "chat_id", telegram_chat_id_text(chat));
  if (chat.has_topic())
    form = multipart_add_text_field(std::move(form), "message_thread_id", std::to_string(*chat.topic));
  form = multipart_add_part(std::move(form), "photo", state->image->file_name, std::nullopt, state->image->bytes);
  HttpRequest request = request_multipart_body(telegram_request(*state, "SendPhoto"), form);
  // A picture that cannot be sent never fails the delivery.
  return Plan::http(std::move(request), [chat_id = telegram_chat_id_text(chat)](HttpResult result) {
    // A transport error and a non-200 status alike end as a recorded warning and Done, never as a
    // failure of the chat.
    if (!result || result->status != 200) {
      warn_and_record(telegram_log_target, fmt::format("Failed to send Telegram attachment to {}.", chat_id));
    }
    return Plan::done();
  });
}

// Sends the rendered body as JSON, with the parse mode chosen for the send and notifications muted
// when the config is silent.
Plan text_step(const TelegramState& state, const TelegramChat& chat) {
  json body = json::object();
  body["chat_id"] = chat_id_json(chat);
  body["disable_notification"] = state->config.silent;
  // Telegram shows link previews unless told otherwise, so the preview flag off means an explicit
  // is_disabled.
  if (!state->config.preview) body["link_preview_options"] = json{{"is_disabled", true}};
  if (chat.has_topic()) body["message_thread_id"] = *chat.topic;
  body["parse_mode"] = state->parse_mode;
  body["text"] = state->body;
  HttpRequest request = telegram_request(*state, "sendMessage");
  request.headers.push_back({"Content-Type", "application/json"});
  return plain_handler_step(request_json_body(std::move(request), body), state);
}

// ---- attachments ----

struct SingleKind {
  std::string_view method;
  std::string_view field;
};

// Order matters: GIF and video/h264 are checked before the general image/ prefix, so a GIF goes as
// an animation and not a photo. Example: a 12 MB image/png exceeds photo_limit and goes through
// sendDocument.
SingleKind single_kind(const AttachmentData& attachment, bool force_document) {
  constexpr SingleKind document{"sendDocument", "document"};
  if (force_document) return document;
  const std::string mime = ascii_lower(attachment.mime_type);
  if (mime.starts_with("image/gif") || mime.starts_with("video/h264")) return {"sendAnimation", "animation"};
  if (mime.starts_with("image/")) {
    if (attachment.bytes->size() > photo_limit) return document;
    return {"sendPhoto", "photo"};
  }
  if (mime.starts_with("video/mp4")) return {"sendVideo", "video"};
  if (mime.starts_with("application/ogg") || mime.starts_with("audio/ogg")) return {"sendVoice", "voice"};
  if (mime.starts_with("audio/mpeg") || mime.starts_with("audio/mp4a-latm")) return {"sendAudio", "audio"};
  return document;
}

// Removes every earlier entry with the key and appends the new one, so the key appears once and
// the caller's value wins.
void replace_field(ExtraFields& fields, std::string key, json value) {
  std::erase_if(fields, [&](const auto& field) { return field.first == key; });
  fields.emplace_back(std::move(key), std::move(value));
}

// The request of one attachment; none when it is above Telegram's upload limit.
std::optional<HttpRequest> telegram_send_attachment(const TelegramSendState& state, const TelegramChat& chat,
                                                    std::optional<std::int64_t> thread, ExtraFields extra,
                                                    std::size_t position, bool force_document) {
  const AttachmentData& attachment = state.attachments[position];
  // Checked before the kind is chosen, so an oversized file is reported once here and yields no
  // request at all.
  if (attachment.bytes->size() > upload_limit) {
    warn_and_record(telegram_log_target, "Telegram attachment is larger than the 50 MB upload limit");
    return std::nullopt;
  }
  const SingleKind kind = single_kind(attachment, force_document);
  // The chat and topic always override any same-named field in `extra`. All extra values are then
  // turned into text fields, e.g. a bool into its text form.
  replace_field(extra, "chat_id", chat_id_json(chat));
  if (thread) replace_field(extra, "message_thread_id", *thread);
  MultipartForm form = new_form(state);
  for (const auto& [key, value] : extra) form = multipart_add_text_field(std::move(form), key, json_value_text(value));
  form = multipart_add_part(std::move(form), kind.field, attachment.file_name,
                            std::nullopt, attachment.bytes);
  return request_multipart_body(telegram_request(state, kind.method), form);
}

Plan too_large() { return Plan::fail(Error::Message{"Telegram attachment is too large"}); }

// A topic of 0 or none gives nullopt, so no message_thread_id is sent.
std::optional<std::int64_t> own_topic(const TelegramChat& chat) { return chat.has_topic() ? chat.topic : std::nullopt; }

Plan telegram_send_album(const TelegramState& state, const TelegramChat& chat, std::size_t first, ExtraFields extra);

// Handles the answer of one attachment sent singly after an album was refused. A 200 status ends
// it here, with no check of the reply's "ok".
Plan fallback_response(HttpResult result, const TelegramState& state, const TelegramChat& chat, std::size_t position,
                       AlbumKind kind, ExtraFields extra) {
  if (result && result->status == 200) return Plan::done();
  // Documents and other kinds have no further form to try, so their error stands.
  if (kind == AlbumKind::Other) return Plan::fail(telegram_exchange_error(std::move(result), *state->env));
  // A photo or video that Telegram refused is retried once as a plain document, with the same
  // extra fields and therefore the same caption.
  auto request = telegram_send_attachment(*state, chat, own_topic(chat), std::move(extra), position, true);
  if (!request) return too_large();
  return step_with_context(plain_handler_step(std::move(*request), state), "attachment");
}

// The attachments in [first, end) one by one, then the album from `end` on.
Plan telegram_album_fallback(const TelegramState& state, const TelegramChat& chat, std::size_t first, std::size_t end,
                             const ExtraFields& extra) {
  std::vector<Plan> steps;
  for (std::size_t i = first; i < end; ++i) {
    // Only the first item gets the caller's fields (the caption), so a caption is never repeated.
    ExtraFields fields = i == first ? extra : ExtraFields{};
    auto request = telegram_send_attachment(*state, chat, own_topic(chat), fields, i, false);
    if (!request) {
      steps.push_back(step_with_context(too_large(), "attachment"));
      continue;
    }
    const AlbumKind kind = telegram_album_kind(state->attachments[i]);
    Plan step = Plan::http(std::move(*request), [state, chat, i, kind, fields = std::move(fields)](HttpResult result) {
      return fallback_response(std::move(result), state, chat, i, kind, fields);
    });
    steps.push_back(step_with_context(std::move(step), "attachment"));
  }
  // After the single sends, the rest of the attachments go on as albums, from `end`, without the
  // caption.
  steps.push_back(Plan::defer([state, chat, end] { return telegram_send_album(state, chat, end, {}); }));
  return Plan::seq(std::move(steps));
}

// Gathers a run of consecutive photos and videos starting at `first`: at most 10, each of kind
// Photo or Video, with their byte sizes summed to no more than upload_limit. It sends them as one
// media group and then recurses on what follows.
Plan telegram_send_album(const TelegramState& state, const TelegramChat& chat, std::size_t first, ExtraFields extra) {
  const std::vector<AttachmentData>& attachments = state->attachments;
  if (first >= attachments.size()) return Plan::done();
  std::size_t end = first;
  std::uint64_t total = 0;
  while (end < attachments.size() && end - first < album_limit &&
         telegram_album_kind(attachments[end]) != AlbumKind::Other &&
         total + attachments[end].bytes->size() <= upload_limit) {
    total += attachments[end].bytes->size();
    ++end;
  }
  // A run of 0 or 1 items cannot be a media group. Example: [pdf, jpg, jpg] gives end 0 at first
  // 0, so the pdf is sent alone (end raised to 1), and the album then restarts at 1 with both
  // jpgs.
  if (end - first < 2) return telegram_album_fallback(state, chat, first, std::max(end, first + 1), extra);

  json media = json::array();
  MultipartForm form = new_form(*state);
  form = multipart_add_text_field(std::move(form), "chat_id", telegram_chat_id_text(chat));
  form = multipart_add_text_field(std::move(form), "disable_notification", state->config.silent ? "true" : "false");
  if (chat.has_topic())
    form = multipart_add_text_field(std::move(form), "message_thread_id", std::to_string(*chat.topic));
  for (std::size_t i = first; i < end; ++i) {
    const std::size_t item = i - first;
    json entry = json::object();
    entry["type"] = telegram_album_kind(attachments[i]) == AlbumKind::Photo ? "photo" : "video";
    // Each media entry names its file part by its index within this album, starting at 0 whatever
    // `first` is. The caption fields are merged into entry 0 only.
    entry["media"] = fmt::format("attach://file{}", item);
    if (item == 0) {
      for (const auto& [key, value] : extra) entry[key] = value;
    }
    media.push_back(std::move(entry));
  }
  form = multipart_add_text_field(std::move(form), "media", json_value_text(media));
  for (std::size_t i = first; i < end; ++i) {
    const std::size_t item = i - first;
    // The parts carry the names the media entries reference. An attachment without a name is sent
    // as file000.dat, file001.dat and so on, by its index in the album.
    form = multipart_add_part(std::move(form), fmt::format("file{}", item),
                              attachments[i].name.empty() ? fmt::format("file{:03}.dat", item) : attachments[i].name, attachments[i].mime_type,
                              attachments[i].bytes);
  }
  HttpRequest request = request_multipart_body(telegram_request(*state, "sendMediaGroup"), form);
  Plan step = Plan::http(std::move(request), [state, chat, first, end, extra = std::move(extra)](HttpResult result) {
    // On success the caption has been used, so later albums start with empty fields.
    if (result && result->status == 200) return telegram_send_album(state, chat, end, {});
    // A 400 means Telegram refused the group: the same items are sent one by one with the caption,
    // and album building resumes after them. Any other failure stops here and fails the step.
    if (result && result->status == 400) return telegram_album_fallback(state, chat, first, end, extra);
    return Plan::fail(telegram_exchange_error(std::move(result), *state->env));
  });
  return step_with_context(std::move(step), "attachment");
}

// ---- rich messages ----

Error template_failure(std::string_view reason) {
  return Error::Service{fmt::format("Telegram Rich Message template {}", reason)};
}

// Starts from the user's configured tokens. Each app token (body as given by the caller, title,
// type, User-Agent as app id, colour, app URL, and the image URL only when images are included)
// replaces a same-named token or is appended.
TemplateTokens rich_tokens(const TelegramSendState& state) {
  TemplateTokens tokens = state.config.tokens;
  const TemplateTokens app_tokens = chat_app_tokens({
      .body = state.source_body,
      .title = state.title,
      .type = std::string(notify_type_word(state.notify_type)),
      .app_id = state.user_agent,
      .app_desc = state.app_desc,
      .color = state.color,
      .image_url = state.config.include_image ? state.image_url.value_or("") : std::string(),
      .app_url = state.app_url,
  });
  for (const auto& [key, value] : app_tokens) {
    const auto found =
        std::find_if(tokens.begin(), tokens.end(), [&](const auto& token) { return token.first == key; });
    if (found != tokens.end()) {
      found->second = value;
    } else {
      tokens.emplace_back(key, value);
    }
  }
  // The app_mode token is always removed, whether it came from the config or the app tokens.
  std::erase_if(tokens, [](const auto& token) { return token.first == "app_mode"; });
  return tokens;
}

}  // namespace

std::string telegram_method_url(std::string_view token, std::string_view method) {
  return fmt::format("https://{}/bot{}/{}", telegram_api_host, token, method);
}

// Every bot API call is a POST. The token travels only inside the URL path built by
// telegram_method_url.
HttpRequest telegram_request(const TelegramSendState& state, std::string_view method) {
  HttpRequest request{.method = Method::Post, .url = telegram_method_url(state.config.token, method)};
  request.headers.push_back({"User-Agent", state.user_agent});
  return request;
}

Error telegram_response(const HttpResponse& response, const Environment& environment) {
  std::string reason = service_error_excerpt(response.body);
  // The Retry-After header, when it parses, takes precedence over the body's retry_after.
  const std::optional<Duration> header_wait = parse_retry_after(response.header("retry-after"), environment);
  const bool limited = response.status == 429 || response.status == 503;
  // A body that is not JSON, or lacks the member, reads as discarded and so is not an object. The
  // body wait then stays empty.
  const json body = read_json_members(response.body, {"parameters"}).value_or(json::value_t::discarded);
  std::optional<std::uint64_t> asked;
  if (body.is_object()) {
    const auto parameters = body.find("parameters");
    if (parameters != body.end() && parameters->is_object()) {
      const auto retry_after = parameters->find("retry_after");
      if (retry_after != parameters->end() && retry_after->is_number_integer() &&
          retry_after->get<std::int64_t>() > 0) {
        // Only a positive integer counts as a requested wait; zero, negatives and non-integers are
        // ignored.
        asked = retry_after->get<std::uint64_t>();
      }
    }
  }
  // A wait only makes a rate limit with status 429 or 503. Example: 429 with
  // {"parameters":{"retry_after":7}} and no header waits 7 seconds; a 400 with the same body stays
  // a plain Http error.
  if (asked) {
    if (limited) {
      return Error::RateLimited{response.status, std::move(reason),
                                header_wait ? header_wait : Duration::from_seconds(*asked)};
    }
    return Error::Http{response.status, std::move(reason)};
  }
  if (limited && header_wait) return Error::RateLimited{response.status, std::move(reason), header_wait};
  return Error::Http{response.status, std::move(reason)};
}

Error telegram_exchange_error(HttpResult result, const Environment& environment) {
  // A transport failure is passed on as it is; only a received answer is interpreted.
  if (!result) return std::move(result.error());
  return telegram_response(*result, environment);
}

namespace {

// The bot API may refuse with 200 and {"ok":false}: the reply's "error_code" then stands for the
// status (a 429 with its "retry_after" is a rate limit), and a reply without one fails as it reads.
std::optional<Error> telegram_refusal(const HttpResponse& response, const Environment& environment) {
  // Only "ok" and "error_code" are read. A body that is not a JSON object is taken as accepted.
  const json reply = read_json_members(response.body, {"ok", "error_code"}).value_or(json());
  if (!reply.is_object()) return std::nullopt;
  const auto ok = reply.find("ok");
  // A missing or truthy "ok" counts as success.
  if (ok == reply.end() || json_truthy(*ok)) return std::nullopt;
  const auto code = reply.find("error_code");
  // A code outside 400–599 cannot stand in for an HTTP status, so the refusal becomes a service
  // error quoting the body.
  if (code == reply.end() || !code->is_number_integer() || code->get<std::int64_t>() < 400 ||
      code->get<std::int64_t>() > 599) {
    return Error::Service{"Telegram refused the message: " + service_error_excerpt(response.body)};
  }
  // Rebuilds the answer with the reply's error_code as its status, keeping headers and body.
  // Example: {"ok":false,"error_code":429,"parameters":{"retry_after":5}} without a Retry-After
  // header becomes a rate limit of 5 seconds.
  HttpResponse refused{.status = static_cast<std::uint16_t>(code->get<std::int64_t>()), .headers = response.headers,
                       .body = response.body};
  return telegram_response(refused, environment);
}

}  // namespace

Plan telegram_plain_response(HttpResult result, const Environment& environment) {
  // A 200 still fails when the reply says ok is false.
  if (result && result->status == 200) {
    if (auto refused = telegram_refusal(*result, environment)) return Plan::fail(std::move(*refused));
    return Plan::done();
  }
  return Plan::fail(telegram_exchange_error(std::move(result), environment));
}

AlbumKind telegram_album_kind(const AttachmentData& attachment) {
  const std::string mime = ascii_lower(attachment.mime_type);
  const std::size_t size = attachment.bytes->size();
  // GIFs are excluded here, unlike single_kind's prefix test, so a GIF never enters an album.
  if (mime.starts_with("image/") && mime != "image/gif" && size <= photo_limit) return AlbumKind::Photo;
  // Only the exact type video/mp4 (after lowercasing) qualifies. Parameters after the type make it
  // Other, which breaks an album run.
  if (mime == "video/mp4" && size <= upload_limit) return AlbumKind::Video;
  return AlbumKind::Other;
}

Plan telegram_send_attachments(const TelegramState& state, const TelegramChat& chat,
                               std::optional<ExtraFields> caption) {
  // With albums enabled, the whole list goes through telegram_send_album from index 0, with the
  // caption for its first item.
  if (state->config.album) return telegram_send_album(state, chat, 0, caption.value_or(ExtraFields{}));
  std::vector<Plan> steps;
  for (std::size_t i = 0; i < state->attachments.size(); ++i) {
    const std::string& name = state->attachments[i].file_name;
    // Without albums, only the first attachment carries the caption; every attachment also gets
    // its file name as "title".
    ExtraFields extra = i == 0 && caption ? *caption : ExtraFields{};
    extra.emplace_back("title", name);
    auto request = telegram_send_attachment(*state, chat, own_topic(chat), std::move(extra), i, false);
    // An oversized attachment still takes its place in the sequence, as a failing step.
    Plan step = request ? plain_handler_step(std::move(*request), state) : too_large();
    steps.push_back(step_with_context(std::move(step), "attachment"));
  }
  return Plan::seq(std::move(steps));
}

Plan telegram_send_text(TelegramState state, std::vector<TelegramChat> chats) {
  // An empty chat list fails the send rather than doing nothing.
  if (chats.empty()) return Plan::fail(Error::Message{"there were no Telegram chat ids to notify"});
  // A template replaces the whole text path: no picture, caption or text message is sent from
  // here. The rich message is built by the deferred step.
  if (state->config.template_source) {
    return Plan::defer(
        [state = std::move(state), chats = std::move(chats)] { return telegram_rich_message(state, chats); });
  }
  const std::size_t attachments = state->attachments.size();
  const std::size_t characters = character_count(state->body);
  const bool has_body = !state->body.empty();
  // Example: 2 attachments and a 300-character body give a caption and no text request. A
  // 2000-character body gives no caption and a separate text message.
  const bool caption = attachments > 0 && has_body && characters < caption_limit;
  // Without attachments a text message is sent even for an empty body. With attachments and an
  // empty body, only the attachments go.
  const bool text_request = attachments == 0 || (has_body && characters >= caption_limit);
  // A separate text goes before the attachments only when content_before is set; otherwise it
  // follows them.
  const bool text_first = text_request && attachments > 0 && state->config.content_before;

  std::vector<Plan> per_chat;
  for (const TelegramChat& chat : chats) {
    std::vector<Plan> steps;
    // The notification picture, when present, is always each chat's first request.
    if (state->send_image && state->image) steps.push_back(picture_step(state, chat));
    if (attachments > 0 && !text_first) {
      std::optional<ExtraFields> fields;
      if (caption) {
        fields = ExtraFields{{"caption", state->body},
                             {"show_caption_above_media", state->config.content_before},
                             {"parse_mode", state->parse_mode}};
      }
      steps.push_back(telegram_send_attachments(state, chat, std::move(fields)));
    }
    if (text_request) {
      Plan text = text_step(state, chat);
      // The text step is labelled "send" only when attachments share the sequence.
      steps.push_back(attachments > 0 ? step_with_context(std::move(text), "send") : std::move(text));
    }
    if (text_first) steps.push_back(telegram_send_attachments(state, chat, std::nullopt));
    // Each chat runs as one sequence labelled with its id and topic, and all chats are combined
    // with Plan::all.
    per_chat.push_back(Plan::once(telegram_chat_label(chat), Plan::seq(std::move(steps))));
  }
  return Plan::all(std::move(per_chat));
}

Plan telegram_rich_message(const TelegramState& state, const std::vector<TelegramChat>& chats) {
  // A template that was never loaded reports "could not be read"; a failed load reports its own
  // reason.
  if (!state->template_text || !*state->template_text) {
    return Plan::fail(template_failure(state->template_text ? state->template_text->error() : "could not be read"));
  }
  // Filling fails when the template names a token that rich_tokens does not supply.
  const auto filled = fill_template_tokens(**state->template_text, rich_tokens(*state));
  if (!filled) return Plan::fail(template_failure("references an unknown token"));
  // Text that is not JSON becomes discarded, and chat_blocks_problem reports what is wrong with
  // it.
  const json rich = parse_json_document(*filled).value_or(json::value_t::discarded);
  if (const auto problem = chat_blocks_problem(rich)) return Plan::fail(template_failure(*problem));

  std::vector<Plan> per_chat;
  for (const TelegramChat& chat : chats) {
    json body = json::object();
    body["chat_id"] = chat_id_json(chat);
    if (!state->config.preview) body["link_preview_options"] = json{{"is_disabled", true}};
    if (chat.has_topic()) body["message_thread_id"] = *chat.topic;
    // The same filled document goes to every chat, so the template is filled and checked once.
    body["rich_message"] = rich;
    HttpRequest request = telegram_request(*state, "sendRichMessage");
    request.headers.push_back({"Content-Type", "application/json"});
    Plan step = plain_handler_step(request_json_body(std::move(request), body), state);
    std::vector<Plan> steps;
    // Attachments follow the rich message without a caption, and the message is labelled "send"
    // only then.
    if (state->attachments.empty()) {
      steps.push_back(std::move(step));
    } else {
      steps.push_back(step_with_context(std::move(step), "send"));
      steps.push_back(telegram_send_attachments(state, chat, std::nullopt));
    }
    per_chat.push_back(Plan::once(telegram_chat_label(chat), Plan::seq(std::move(steps))));
  }
  return Plan::all(std::move(per_chat));
}

}  // namespace corvanta::detail
