// The inside of the Slack service, shared by its source files only: the configuration record one
// URL becomes, the payload and request builders, the verdict on Slack's answers and the plan of
// one send. Records are immutable after parsing except the lookup cache, which has its own lock.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/template_tokens.hpp"
#include "services/chat_template.hpp"
#include "services/slack.hpp"

namespace corvanta::detail {

// E-mail addresses already looked up, with the user id Slack gave; shared by every send through
// one configuration, never emptied.
struct SlackLookupCache {
  std::mutex mutex;
  std::map<std::string, nlohmann::json, std::less<>> user_ids;
};

struct SlackConfig {
  SlackMode mode = SlackMode::Webhook;
  std::string url;  // the endpoint, with its tokens or segments
  std::optional<std::string> access_token;
  std::optional<std::string> user;
  std::vector<std::optional<std::string>> channels;  // none: the webhook's own channel; never empty
  bool include_image = true;
  bool include_footer = true;
  bool include_timestamp = true;
  bool use_blocks = false;
  std::optional<TemplateSource> template_source;
  TemplateTokens tokens;
  std::shared_ptr<SlackLookupCache> lookup_cache = std::make_shared<SlackLookupCache>();
};

// Slack's answer to a post or an upload request.
struct SlackCheck {
  enum class Verdict : std::uint8_t { Accepted, Unexpected, Failed };
  Verdict verdict = Verdict::Failed;
  nlohmann::json value;        // Accepted: the body as JSON
  std::optional<Error> error;  // Failed
};

// The JSON object of the blocks, template or attachment form.
[[nodiscard]] std::expected<nlohmann::json, Error> build_slack_payload(const SlackConfig& config,
                                                                       const PieceContext& piece,
                                                                       const SendContext& context);
// The user's template filled and checked; none when it cannot be loaded, filled, read or lacks
// valid blocks.
[[nodiscard]] std::optional<nlohmann::json> slack_template_blocks(const SlackConfig& config,
                                                                  const TemplateSource& source,
                                                                  const PieceContext& piece,
                                                                  const SendContext& context);
// A Slack request: "User-Agent", "Accept", with a body its JSON and "Content-Type", and in bot
// mode the bearer token.
[[nodiscard]] HttpRequest slack_request_headers(const SlackConfig& config, Method method, std::string url,
                                                std::string_view user_agent, const nlohmann::json* body);
// A reply read as JSON within a bound: only the members named of an object; a reply that is no
// JSON reads as {"ok":false}.
[[nodiscard]] nlohmann::json slack_reply(std::string_view body, std::initializer_list<std::string_view> members);
[[nodiscard]] SlackCheck slack_response_check(SlackMode mode, const HttpResult& result, const Environment& environment);

// The plan of one piece for every target of the configuration.
[[nodiscard]] Plan send_slack(const SlackConfig& config, const PieceContext& piece, const SendContext& context);

}  // namespace corvanta::detail
