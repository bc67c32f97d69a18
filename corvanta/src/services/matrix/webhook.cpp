/*
 * Sends one message through a Matrix webhook bridge. webhook_url picks the endpoint by mode, and
 * webhook_payload shapes the JSON that each bridge expects from the message record. webhook_send
 * joins the two into one POST that carries the app id as User-Agent and accepts only status 200 or
 * 202. Empty mode and a payload that fails to build both end the plan before any request is made.
 */
#include "services/matrix/webhook.hpp"

#include <cmath>

#include "blocking/request.hpp"
#include "convert/body.hpp"
#include "convert/markup.hpp"
#include "response_handlers.hpp"

namespace corvanta::matrix {

namespace {

// The password takes precedence over the user as the hook token; with neither set the token is
// empty.
std::string webhook_token(const Config& config) {
  if (config.password) return *config.password;
  return config.user.value_or("");
}

// The configured user is the shown sender name; without one the app id stands in.
std::string sender_name(const Config& config, const MessageRecord& record) {
  return config.user.value_or(record.app_id);
}

// The title heads the body on its own line, separated by CRLF; an empty title leaves the body
// unchanged.
std::string titled(const std::string& title, const std::string& body) {
  return title.empty() ? body : title + "\r\n" + body;
}

// A text holding the characters \r, * and \n in that order fails; any other text comes back
// HTML-escaped.
std::expected<std::string, Error> slack_escaped(std::string_view text) {
  if (text.find("\r*\n") != std::string_view::npos) {
    return std::unexpected(Error(Error::Service{"Matrix Slack formatting failed"}));
  }
  return escape_html_text(text);
}

}  // namespace

std::string webhook_url(const Config& config) {
  switch (config.mode) {
    case MatrixWebhookMode::T2bot:
      return "https://" + std::string(t2bot_webhook_host) + "/api/v1/matrix/hook/" + config.t2bot_token.value_or("");
    case MatrixWebhookMode::Hookshot: {
      std::string path = config.webhook_path;
      while (path.ends_with('/')) path.pop_back();
      return configured_base_url(config) + path + "/" + webhook_token(config);
    }
    // Every other mode posts to the configured host's fixed hook path.
    default: return configured_base_url(config) + "/api/v1/matrix/hook/" + webhook_token(config);
  }
}

std::expected<nlohmann::json, Error> webhook_payload(const Config& config, const MessageRecord& record,
                                                     const Environment& environment) {
  const bool text = record.format == BodyFormat::Text;
  switch (config.mode) {
    case MatrixWebhookMode::Slack: {
      auto title = slack_escaped(record.title);
      if (!title) return std::unexpected(std::move(title).error());
      auto body = slack_escaped(record.body);
      if (!body) return std::unexpected(std::move(body).error());
      // When the clock reading is not finite, "ts" is sent as null.
      const double now = environment.unix_time_f64();
      nlohmann::json attachment = {{"title", std::move(*title)},
                                   {"text", std::move(*body)},
                                   {"color", record.colour},
                                   {"footer", record.app_id},
                                   {"ts", std::isfinite(now) ? nlohmann::json(now) : nlohmann::json(nullptr)}};
      // "mrkdwn" is true only for a Markdown body.
      return nlohmann::json{{"username", sender_name(config, record)},
                            {"mrkdwn", record.format == BodyFormat::Markdown},
                            {"attachments", nlohmann::json::array({std::move(attachment)})}};
    }
    case MatrixWebhookMode::Hookshot: {
      nlohmann::json payload = {{"username", sender_name(config, record)}};
      if (!text) {
        // The plain form keeps the body unchanged when no format was given and otherwise converts
        // the HTML to plain text; the html form comes from webhook_html.
        const std::string plain = record.format_not_given ? record.body : html_to_plain_text(record.body);
        payload["text"] = titled(record.title, plain);
        payload["html"] = webhook_html(record);
      } else {
        const std::string message = titled(record.title, record.body);
        payload["text"] = message;
        // A Text body is HTML-escaped for the html form, with its newlines turned into breaks.
        payload["html"] = escape_html_rich(message, NewlinesAsBreaks::Yes, SpacesAsEntities::No);
      }
      return payload;
    }
    default: {
      nlohmann::json payload = {{"displayName", sender_name(config, record)},
                                {"format", text ? "plain" : "html"},
                                {"text", text ? titled(record.title, record.body) : webhook_html(record)}};
      // Only T2Bot gets the avatar, and only when the record has an image URL.
      if (config.mode == MatrixWebhookMode::T2bot && record.image_url) payload["avatarUrl"] = *record.image_url;
      return payload;
    }
  }
}

Plan webhook_send(const Config& config, const MessageRecord& record, const Environment& environment) {
  if (config.mode == MatrixWebhookMode::Empty) return Plan::fail(Error::Service{"Matrix webhook mode is not set"});
  auto payload = webhook_payload(config, record, environment);
  if (!payload) return Plan::fail(std::move(payload).error());
  HttpRequest request{.method = Method::Post, .url = webhook_url(config)};
  request = request_header(std::move(request), "User-Agent", record.app_id);
  request = request_json_body(std::move(request), *payload);
  return Plan::http(std::move(request), expect_status_in_list({200, 202}));
}

}  // namespace corvanta::matrix
