// The Slack service: incoming webhooks (the commercial and the government cloud), workflow and
// trigger webhooks, and the Web API with an OAuth access token (posts, user lookup by e-mail
// address and two-step file uploads). This header holds what the registry and the tests call;
// the configuration record and the steps of a send are in `slack_detail.hpp`. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

// Slack's fixed hosts: the incoming webhooks, their government-cloud twin and the Web API.
inline constexpr std::string_view slack_webhook_host = "hooks.slack.com";
inline constexpr std::string_view slack_gov_webhook_host = "hooks.slack-gov.com";
inline constexpr std::string_view slack_api_host = "slack.com";

// The printed name of each mode is its variant name.
enum class SlackMode : std::uint8_t { Webhook = 0, WebhookGov = 1, Bot = 2, Workflow = 3, Trigger = 4 };

[[nodiscard]] std::string_view slack_mode_name(SlackMode mode);
// The first of "hook", "gov-hook", "bot", "workflow", "trigger" that starts with the whole text
// (letter case counts); none for an empty text or no such word.
[[nodiscard]] std::optional<SlackMode> slack_mode_word(std::string_view text);
// The pieces between runs of blanks, line ends, ",", "#", "\" and "/".
[[nodiscard]] std::vector<std::string> split_slack_list(std::string_view text);

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_slack_url(const NotifyUrl& url);
// A webhook, workflow or trigger address copied from Slack as a "slack://" URL; none otherwise.
[[nodiscard]] std::optional<std::string> slack_native_url(std::string_view text);

// "&", "<" and ">" as entities; none when the text holds carriage return, "*", line feed in a row.
[[nodiscard]] std::optional<std::string> escape_slack_markup(std::string_view text);
// Puts back the channel mentions, user mentions and links that `escape_slack_markup` turned
// into entities, in Slack's "<!channel|label>", "<@user|label>" and "<url|label>" forms.
[[nodiscard]] std::string restore_slack_links(std::string_view text);

}  // namespace corvanta
