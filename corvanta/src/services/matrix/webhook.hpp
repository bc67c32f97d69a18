// The Matrix service's webhook modes: one POST of a JSON payload to a bridge — a plain Matrix
// hook, a Slack-compatible hook, the T2Bot service or a Hookshot hook. Attachments are not sent
// this way. Pure builders; the send returns the request as a plan step.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include <corvanta/env.hpp>
#include <corvanta/error.hpp>
#include <corvanta/plan.hpp>
#include "services/matrix/config.hpp"
#include "services/matrix/content.hpp"

namespace corvanta::matrix {

// Where the mode posts: the T2Bot service, or the configured host's hook path with the token.
[[nodiscard]] std::string webhook_url(const Config& config);
// The payload of the mode; fails in Slack mode for a text holding "\r*\n" as written.
[[nodiscard]] std::expected<nlohmann::json, Error> webhook_payload(const Config& config, const MessageRecord& record,
                                                                   const Environment& environment);
// The one request of a webhook send; `Empty` fails without a request.
[[nodiscard]] Plan webhook_send(const Config& config, const MessageRecord& record, const Environment& environment);

}  // namespace corvanta::matrix
