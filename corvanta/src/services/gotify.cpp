/*
 * Builds a Gotify notification service from a parsed notify URL and turns each message piece into
 * one JSON POST to the server's "message" endpoint. parse_gotify_url checks host and port, takes
 * the last path segment as the token and the earlier segments as a base path, and reads an
 * optional priority argument. send builds the JSON document with a placeholder message and hands
 * the piece body to request_json_text_body, accepting only status 200.
 */
#include "services/gotify.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <vector>

#include "blocking/request.hpp"
#include "parse.hpp"
#include "response_handlers.hpp"
#include "text.hpp"
#include <corvanta/url.hpp>

namespace corvanta {

namespace {

Error config_error(std::string reason) { return Error::Config{"Gotify", std::move(reason)}; }

// Words by their first letter, "10", then a first digit in steps of the five levels.
std::int64_t read_priority(std::string_view text) {
  // Empty text gives the default priority 5.
  if (text.empty()) return 5;
  switch (text.front()) {
    case 'e': return 10;
    case 'h': return 8;
    case 'l': return 0;
    case 'm': return 3;
    case 'n': return 5;
    default: break;
  }
  // "10" is checked before the digit table, since its first digit alone would give 0: "10" gives
  // 10, "1" gives 0.
  if (text.starts_with("10")) return 10;
  // Indexed by the first digit: "4" gives 3, "7" gives 5, "9" gives 8.
  static constexpr std::int64_t by_digit[] = {0, 0, 0, 3, 3, 5, 5, 5, 8, 8};
  if (text.front() >= '0' && text.front() <= '9') return by_digit[text.front() - '0'];
  // Any other text, such as "x" or "-1", falls back to 5.
  return 5;
}

class Gotify final : public Service {
 public:
  Gotify(std::string base, std::string token, std::int64_t priority)
      : base_(std::move(base)), token_(std::move(token)), priority_(priority) {}

  std::string describe() const override {
    return fmt::format("Gotify {{ base: \"{}\", token: \"***\", priority: {} }}", base_, priority_);
  }

  std::vector<std::string> private_values() const override { return {token_}; }

  Plan send(SendContext& context, const PieceContext& piece) const override {
    nlohmann::json document{
        {"priority", priority_}, {"title", piece.title}, {"message", std::string(text_placeholder)}};
    if (piece.format == BodyFormat::Markdown) {
      document["extras"] = {{"client::display", {{"contentType", "text/markdown"}}}};
    }
    HttpRequest request{.method = Method::Post, .url = base_ + "message"};
    request = request_header(std::move(request), "User-Agent", context.asset.app_id);
    request = request_header(std::move(request), "X-Gotify-Key", token_);
    request = request_json_text_body(std::move(request), document, piece.body);
    return Plan::http(std::move(request), expect_status_in_list({200}));
  }

 private:
  std::string base_;
  std::string token_;
  std::int64_t priority_;
};

}  // namespace

std::expected<std::unique_ptr<Service>, Error> parse_gotify_url(const NotifyUrl& url) {
  if (has_invalid_port(url) || !check_host_name(url.host, HostRules{})) {
    return std::unexpected(config_error("an invalid hostname or port was specified"));
  }
  std::vector<std::string> items = split_url_path(url.full_path.value_or(""));
  std::optional<std::string> token;
  if (!items.empty()) {
    // The token stays empty when the path has no segments or the last segment fails the pattern.
    token = cached_regex_is_match(items.back(), "[^\\s]+");
    items.pop_back();
  }
  if (!token) return std::unexpected(config_error("an invalid Gotify token was specified"));
  std::string path = "/";
  // Each remaining segment is followed by "/": {"a","b"} gives "/a/b/", and no segments give "/".
  for (const std::string& item : items) path += item + "/";
  std::int64_t priority = 5;
  if (const std::string* value = url.args.find("priority"); value != nullptr && !value->empty()) {
    // The value is decoded and lowercased before reading, so "High" and "%48igh" both give 8.
    priority = read_priority(unicode_lower(percent_decode(*value)));
  }
  std::string base = fmt::format("{}://{}", url.secure ? "https" : "http", percent_decode(url.host));
  if (url.port) base += fmt::format(":{}", *url.port);
  base += path;
  return std::make_unique<Gotify>(std::move(base), std::move(*token), priority);
}

}  // namespace corvanta
