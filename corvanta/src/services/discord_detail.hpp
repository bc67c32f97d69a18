// The inside of the Discord service, shared by its source files only: the configuration record
// one URL becomes (immutable after parsing), the mentions of a text, and the plan of one send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/template_tokens.hpp"
#include "services/chat_template.hpp"
#include "services/discord.hpp"

namespace corvanta::detail {

struct DiscordConfig {
  std::string name = "Discord";
  std::string notify_url;  // the webhook API base
  std::string webhook_id;
  std::string webhook_token;
  std::optional<std::string> user;
  bool tts = false;
  bool avatar = true;
  bool footer = false;
  bool footer_logo = true;
  bool include_image = false;
  bool fields = true;
  std::optional<std::string> avatar_url;
  std::optional<std::string> href;
  std::optional<std::string> thread;
  std::optional<std::uint64_t> flags;  // never 0
  std::vector<std::string> ping;       // sorted, without duplicates
  std::optional<TemplateLocation> template_location;
  TemplateTokens tokens;
  bool batch = true;
  bool use_embeds = false;
  bool escape_emojis = false;
};

// "allow_mentions" and the "content" line of the names, roles and users the texts mention; an
// empty object when they mention none.
[[nodiscard]] nlohmann::json discord_mentions(const std::vector<std::string>& texts);

[[nodiscard]] Plan send_discord(const DiscordConfig& config, const PieceContext& piece, const SendContext& context);

}  // namespace corvanta::detail
