#include "services/signalapi.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "blocking/request.hpp"
#include "convert/body.hpp"
#include "convert/dialect.hpp"
#include "parse.hpp"
#include <corvanta/redact.hpp>
#include "regex.hpp"
#include "response_handlers.hpp"
#include "services/attachments.hpp"
#include "services/options.hpp"
#include "text.hpp"
#include "text/base64.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>
#include "warnings.hpp"

namespace corvanta {

namespace {

constexpr std::string_view log_target = "corvanta::services::signalapi";
// Recipients per request when batching is enabled; otherwise each request carries one recipient.
constexpr std::size_t batch_size = 10;
// Caps how far past a start position scan_phone_numbers looks for a number, bounding the work per
// position.
constexpr std::size_t longest_candidate = 100;

struct SignalConfig {
  std::string url;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string source;
  std::vector<std::string> targets;
  bool batch = false;
  bool status = false;
};

// Requires a prefix of "@", "%40", "group." or "@group." (case-insensitive), so a bare word never
// matches; "%40group.abc" captures "abc".
const Regex& group_pattern() {
  static const Regex pattern = Regex::fixed("(?i)^\\s*(?:(?:@|%40)?group\\.|@|%40)([a-z0-9_=-]+)");
  return pattern;
}

std::string digits_of(const PhoneNumber& phone) { return "+" + phone.full; }

// The gateway's styled text mode reads these characters as markup.
constexpr MarkdownDialect signal_styled_text{"styled", "*`~|\\"};

// A candidate number is only accepted when it ends the text, is followed by a lone newline, or is
// followed by the start of another number. This keeps a match from stopping partway through a
// longer token.
bool phone_follows(std::string_view rest) {
  return rest.empty() || rest == "\n" || phone_list_start_pattern().is_match(rest);
}

class SignalApi final : public Service {
 public:
  explicit SignalApi(SignalConfig config) : config_(std::move(config)) {}

  // Only the password is reported, so the user name is not treated as secret.
  std::vector<std::string> private_values() const override {
    const auto& c = config_;
    std::vector<std::string> values{};
    if (c.password) values.push_back(*c.password);
    return values;
  }

  std::string describe() const override {
    const SignalConfig& c = config_;
    return fmt::format(
        "SignalApi {{ url: \"{}\", user: {}, password: {}, source: \"{}\", targets: {}, batch: {}, status: {} }}",
        c.url, debug_optional_text(c.user), debug_secret(c.password.has_value()), c.source, debug_text_list(c.targets),
        c.batch, c.status);
  }

  // Other formats return nullopt. Markdown raises a warning and has the gateway's styled-text
  // markup characters escaped.
  std::optional<std::string> render_body(std::string_view text, BodyFormat format) const override {
    if (format != BodyFormat::Markdown) return std::nullopt;
    warn_markdown_plain();
    return escape_for_dialect(text, signal_styled_text);
  }

  Plan send(SendContext& context, const PieceContext& piece) const override {
    if (config_.targets.empty()) return Plan::fail(Error::Service{"there were no Signal API targets to notify"});
    std::string text = piece.body;
    if (config_.status) {
      // An out-of-range notify type falls back to the default marker instead of indexing past
      // ascii_chars.
      const auto type = static_cast<std::size_t>(piece.notify_type);
      const std::string& marker =
          type < context.asset.ascii_chars.size() ? context.asset.ascii_chars[type] : context.asset.default_ascii_chars;
      text = marker + " " + text;
    }
    // Captures this, so the service must outlive the plan. The text is moved in so the closure
    // owns it.
    auto build =
        std::make_shared<BuildPlan>([this, text = std::move(text), markdown = piece.format == BodyFormat::Markdown,
                                     app_id = context.asset.app_id](std::vector<AttachmentData> files) {
          // The message field holds a placeholder; the real text is handed to
          // request_json_text_body alongside the object.
          nlohmann::json document{{"message", std::string(text_placeholder)},
                                  {"number", config_.source},
                                  {"text_mode", markdown ? "styled" : "normal"}};
          if (!files.empty()) {
            nlohmann::json encoded = nlohmann::json::array();
            for (const AttachmentData& file : files) encoded.push_back(base64_encode(*file.bytes));
            document["base64_attachments"] = std::move(encoded);
          }
          // With 23 targets, batching gives chunks of 10, 10 and 3; without it, 23
          // single-recipient requests.
          const std::size_t chunk = config_.batch ? batch_size : 1;
          std::vector<Plan> groups;
          for (std::size_t start = 0; start < config_.targets.size(); start += chunk) {
            const auto first = config_.targets.begin() + static_cast<std::ptrdiff_t>(start);
            const std::vector<std::string> recipients(
                first, first + static_cast<std::ptrdiff_t>(std::min(chunk, config_.targets.size() - start)));
            // Each chunk gets its own copy so recipients from one request do not leak into the
            // next.
            nlohmann::json object = document;
            object["recipients"] = recipients;
            HttpRequest request{.method = Method::Post, .url = config_.url};
            request = request_header(std::move(request), "User-Agent", app_id);
            request = request_json_text_body(std::move(request), object, text);
            // Basic auth is added only when a user is present; the password may still be absent.
            if (config_.user) request = request_basic_auth(std::move(request), *config_.user, config_.password);
            std::string label;
            // The label is the comma-joined recipient list for this request.
            for (const std::string& recipient : recipients) label += (label.empty() ? "" : ",") + recipient;
            groups.push_back(
                Plan::once(std::move(label), Plan::http(std::move(request), expect_status_in_list({200, 201}))));
          }
          return Plan::all(std::move(groups));
        });
    return with_attachments(piece.attachments, std::move(build));
  }

 private:
  SignalConfig config_;
};

}  // namespace

// At each position, tries substrings from the longest allowed length down to one character. It
// keeps the first that matches the phone pattern and has a valid boundary after it, then resumes
// at its end.
std::vector<std::string> scan_phone_numbers(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t accepted = 0;
    for (std::size_t end = std::min(text.size(), start + longest_candidate); end > start; --end) {
      if (phone_number_pattern().is_match(text.substr(start, end - start)) && phone_follows(text.substr(end))) {
        accepted = end;
        break;
      }
    }
    if (accepted == 0) {
      // No number starts here, so skip one whole UTF-8 character to stay on a character boundary.
      start += decode_utf8_at(text, start).length;
      continue;
    }
    items.emplace_back(text.substr(start, accepted - start));
    start = accepted;
  }
  // When no numbers are found, generic list splitting runs so group ids still come through.
  if (items.empty()) items = split_list_items(text);
  return items;
}

std::expected<std::unique_ptr<Service>, Error> parse_signalapi_url(const NotifyUrl& url) {
  if (has_invalid_port(url)) return std::unexpected(Error::Config{"Signal API", "an invalid hostname or port was specified"});
  const ServiceDescriptor& descriptor = *find_builtin_service("signal");
  std::vector<std::string> pieces = split_url_path(url.full_path.value_or(""));
  std::optional<std::string> source;
  // A non-empty "from" argument wins; otherwise the first path segment is consumed as the source.
  if (const std::string* from = url.args.find("from"); from != nullptr && !from->empty()) {
    source = percent_decode(*from);
  } else if (!pieces.empty()) {
    source = pieces.front();
    pieces.erase(pieces.begin());
  }
  if (const std::string* to = url.args.find("to"); to != nullptr && !to->empty()) {
    // Numbers from "to" are appended after the path segments and re-scanned below like any other
    // piece.
    for (std::string& item : scan_phone_numbers(*to)) pieces.push_back(std::move(item));
  }
  SignalConfig config;
  config.batch = option_flag_or_default(descriptor, url, "batch");
  config.status = option_flag_or_default(descriptor, url, "status");
  const std::optional<PhoneNumber> phone = source ? parse_phone_number(*source) : std::nullopt;
  // Fails when no source was given or it does not parse as a phone number.
  if (!phone) {
    return std::unexpected(Error::Config{"Signal API", "an invalid Signal API source phone number was provided"});
  }
  config.source = digits_of(*phone);
  for (const std::string& piece : pieces) {
    // Each item is tried first as a phone number, then as a group id; anything else is dropped
    // with a warning.
    for (const std::string& item : scan_phone_numbers(piece)) {
      if (const auto number = parse_phone_number(item)) {
        config.targets.push_back(digits_of(*number));
      } else if (const auto group = group_pattern().find(item)) {
        config.targets.push_back("group." + std::string(*group->group(1)));
      } else {
        warn_and_record(log_target, "Signal API: dropped an invalid phone/group");
      }
    }
  }
  // Host and credentials are percent-decoded. The port is appended only when given.
  config.url = fmt::format("{}://{}", url.secure ? "https" : "http", percent_decode(url.host));
  if (url.port) config.url += fmt::format(":{}", *url.port);
  config.url += "/v2/send";
  if (url.user) config.user = percent_decode(*url.user);
  if (url.password) config.password = percent_decode(*url.password);
  return std::make_unique<SignalApi>(std::move(config));
}

}  // namespace corvanta
