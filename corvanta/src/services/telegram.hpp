// The Telegram service: the bot API (text, the notification picture, documents and other media,
// media groups, rich messages from a template, and finding the chat of the bot's owner when the
// URL names none). This header holds what the registry and the tests call; the configuration
// record and the steps of a send are in `telegram_detail.hpp`. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

// Telegram's fixed bot API host.
inline constexpr std::string_view telegram_api_host = "api.telegram.org";

// One chat to notify: a chat number, or a text ("@" and a public name, or a detected owner's
// id); a topic of 0 counts as none.
struct TelegramChat {
  std::variant<std::int64_t, std::string> id;
  std::optional<std::int64_t> topic;

  [[nodiscard]] bool has_topic() const { return topic && *topic != 0; }
  bool operator==(const TelegramChat&) const = default;
};

// The id as text: a number in decimal, a text id as it is.
[[nodiscard]] std::string telegram_chat_id_text(const TelegramChat& chat);
// The id text, with ":" and the topic when the chat has one: the name of the chat in plans and
// warnings.
[[nodiscard]] std::string telegram_chat_label(const TelegramChat& chat);

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_telegram_url(const NotifyUrl& url);

}  // namespace corvanta
