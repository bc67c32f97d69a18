// The inside of the Telegram service, shared by its source files only: the configuration record
// one URL becomes, the state of one send (built once per piece, then only read by the steps that
// share it), the bot API request form and the check of its answers, and the steps that deliver
// text, pictures, attachments, albums and rich messages to each chat.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/template_tokens.hpp"
#include "services/attachments.hpp"
#include "services/chat_template.hpp"
#include "services/telegram.hpp"

namespace corvanta::detail {

struct TelegramConfig {
  std::string token;  // the bot number, ":" and the secret half; travels only in request paths
  std::vector<TelegramChat> targets;
  bool detect_owner = false;
  bool include_image = false;
  bool silent = false;
  bool preview = false;
  bool album = false;
  std::optional<std::int64_t> topic;
  bool content_before = true;
  std::string markdown_ver = "MARKDOWN";  // or "MarkdownV2"
  std::optional<TemplateSource> template_source;
  TemplateTokens tokens;
};

struct TelegramImage {
  std::string file_name;
  std::shared_ptr<const std::string> bytes;
};

struct TelegramSendState {
  TelegramConfig config;
  std::string user_agent;
  std::string title;
  std::string body;         // rendered for Telegram
  std::string source_body;  // as the core (or, with a template, the caller) gave it
  std::string parse_mode;
  std::vector<AttachmentData> attachments;
  NotifyType notify_type = NotifyType::Info;
  bool send_image = false;
  std::optional<TelegramImage> image;
  std::optional<std::string> image_url;
  std::string color;
  std::string app_desc;
  std::string app_url;
  std::optional<std::expected<std::string, std::string>> template_text;  // text, or why it was not loaded
  std::shared_ptr<const Environment> env;
};
using TelegramState = std::shared_ptr<const TelegramSendState>;

// Form fields added to an attachment request or to the first item of an album.
using ExtraFields = std::vector<std::pair<std::string, nlohmann::json>>;

inline constexpr std::string_view telegram_log_target = "corvanta::services::telegram";

// "https://api.telegram.org/bot{token}/{method}".
[[nodiscard]] std::string telegram_method_url(std::string_view token, std::string_view method);
// A POST of the bot API with the send's User-Agent.
[[nodiscard]] HttpRequest telegram_request(const TelegramSendState& state, std::string_view method);

// The error of an answer that was not accepted: a rate limit when the status is 429 or 503 and
// "Retry-After" (first) or "parameters"."retry_after" names a wait.
[[nodiscard]] Error telegram_response(const HttpResponse& response, const Environment& environment);
[[nodiscard]] Error telegram_exchange_error(HttpResult result, const Environment& environment);
// Done for status 200, else the exchange's error.
[[nodiscard]] Plan telegram_plain_response(HttpResult result, const Environment& environment);

// Every chat's picture, attachments and text, as the body's length and the options decide.
[[nodiscard]] Plan telegram_send_text(TelegramState state, std::vector<TelegramChat> chats);
[[nodiscard]] Plan telegram_rich_message(const TelegramState& state, const std::vector<TelegramChat>& chats);
// The attachments of the piece to one chat; `caption` goes into the first.
[[nodiscard]] Plan telegram_send_attachments(const TelegramState& state, const TelegramChat& chat,
                                             std::optional<ExtraFields> caption);

enum class AlbumKind : std::uint8_t { Photo, Video, Other };
[[nodiscard]] AlbumKind telegram_album_kind(const AttachmentData& attachment);

}  // namespace corvanta::detail
