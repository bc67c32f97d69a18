// The Discord service: webhooks with JSON or multipart payloads, embeds and fields made from
// Markdown headings, mentions and pings, message templates, attachment batches and Discord's
// rate-limit headers. This header holds what the registry and the tests call; the configuration
// record and the steps of a send are in `discord_detail.hpp`. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <corvanta/asset.hpp>
#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

// Discord's web host (the webhook API lives under it) and its older name, which copied webhook
// addresses may still carry.
inline constexpr std::string_view discord_web_host = "discord.com";
inline constexpr std::string_view discord_legacy_web_host = "discordapp.com";

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_discord_url(const NotifyUrl& url);
// A webhook address copied from Discord as a "discord://" URL; none otherwise.
[[nodiscard]] std::optional<std::string> discord_native_url(std::string_view text);

// Every ":name:" shortcode escaped ("\:name:") so that Discord shows it as written; mentions,
// custom emoji, links, escaped characters and code spans stay as they are.
[[nodiscard]] std::string escape_discord_emojis(std::string_view text);
// The type's colour text read as a hexadecimal number; 0 when it does not read or fit 32 bits.
[[nodiscard]] std::uint32_t asset_color_int(const Asset& asset, NotifyType type);

}  // namespace corvanta
