/*
 * Turns an "apprise"/"apprises" URL into an `AppriseApi` service, and turns a server's own notify
 * address back into such a URL. `parse_appriseapi_url` checks the host, token, method and version,
 * and builds the whole endpoint address once into an `AppriseConfig`. `send` then builds each
 * request from that config and the piece. It hands the body to a callback that `with_attachments`
 * runs once every attachment's bytes are in memory. Version 1 puts the token at the end of the
 * endpoint path; version 2 sends it in the X-Apprise-Config-ID header.
 */
#include "services/appriseapi.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "blocking/request.hpp"
#include <corvanta/env.hpp>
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

namespace corvanta {

namespace {

struct AppriseConfig {
  // The full endpoint: scheme, host, optional port, optional path prefix, then "/notify", and for
  // version 1 also "/" and the token.
  std::string url;
  std::string token;
  // Chosen by the "method" option: true sends a JSON document, false a plain or multipart form.
  bool json = false;
  bool v1 = false;
  std::vector<std::string> tags;
  // Decoded from the URL's `plus_args` and set on every request.
  TextPairs headers;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<BodyFormat> format_override;
  // A random UUID made once per parsed service and sent as X-Apprise-ID with each request.
  std::string uid;
};

Error config_error(std::string reason) { return Error::Config{"Apprise API", std::move(reason)}; }

std::string_view format_word(BodyFormat format) {
  switch (format) {
    case BodyFormat::Html: return "html";
    case BodyFormat::Markdown: return "markdown";
    case BodyFormat::Text: break;
  }
  return "text";
}

std::string_view format_name(BodyFormat format) {
  switch (format) {
    case BodyFormat::Html: return "Html";
    case BodyFormat::Markdown: return "Markdown";
    case BodyFormat::Text: break;
  }
  return "Text";
}

// The first pair of any of the keys with a non-empty value, in the order of the keys.
std::optional<std::string> first_given(const NotifyUrl& url, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const std::string* value = url.args.find(key); value != nullptr && !value->empty()) return *value;
  }
  return std::nullopt;
}

class AppriseApi final : public Service {
 public:
  explicit AppriseApi(AppriseConfig config) : config_(std::move(config)) {}

  // The token is always listed; the password only when one was given.
  std::vector<std::string> private_values() const override {
    const auto& c = config_;
    std::vector<std::string> values{c.token};
    if (c.password) values.push_back(*c.password);
    return values;
  }

  std::string describe() const override {
    const AppriseConfig& c = config_;
    // Version 1 carries the key at the end of the address.
    const std::string url = c.v1 ? c.url.substr(0, c.url.size() - c.token.size()) + "***" : c.url;
    return fmt::format(
        "AppriseApi {{ url: \"{}\", token: \"***\", json: {}, v1: {}, tags: {}, headers: [{}], user: {}, password: {}, "
        "format_override: {}, uid: \"{}\" }}",
        url, c.json, c.v1, debug_text_list(c.tags), masked_header_list(c.headers), debug_optional_text(c.user),
        debug_secret(c.password.has_value()),
        c.format_override ? fmt::format("Some({})", format_name(*c.format_override)) : "None", c.uid);
  }

  Plan send(SendContext& context, const PieceContext& piece) const override {
    HttpRequest request{.method = Method::Post, .url = config_.url};
    request = request_header(std::move(request), "User-Agent", context.asset.app_id);
    for (const auto& [name, value] : config_.headers) request = request_set_header(std::move(request), name, value);
    // The piece's own format wins when the piece came with one, then the URL's format override;
    // with neither, no format field is sent.
    std::optional<std::string_view> format;
    if (piece.source_format)
      format = format_word(piece.format);
    else if (config_.format_override)
      format = format_word(*config_.format_override);
    // The multipart boundary is drawn here, from the context's environment when it has one. It is
    // used only when files turn the form into a multipart body.
    const std::string boundary = (context.env ? context.env : system_env())->random_hex(16);
    // The callback captures `this`, so the service must outlive the returned plan; it runs only
    // after the attachment bytes are loaded.
    auto build = std::make_shared<BuildPlan>([this, request = std::move(request), title = piece.title,
                                              body = piece.body,
                                              type = std::string(notify_type_word(piece.notify_type)), format, boundary,
                                              recursion = context.asset.recursion](std::vector<AttachmentData> files) {
      HttpRequest out = request;
      if (config_.json) {
        // The body field holds `text_placeholder`; the body text itself is passed with the
        // document to `json_with_body_text`.
        nlohmann::json document{{"title", title}, {"body", std::string(text_placeholder)}, {"type", type}};
        if (format) document["format"] = *format;
        if (!config_.tags.empty()) document["tag"] = config_.tags;
        if (!files.empty()) {
          nlohmann::json attachments = nlohmann::json::array();
          for (const AttachmentData& file : files) {
            // Each file goes inline in the document, its bytes base64-encoded.
            attachments.push_back(
                {{"filename", file.file_name}, {"base64", base64_encode(*file.bytes)}, {"mimetype", file.mime_type}});
          }
          document["attachments"] = std::move(attachments);
        }
        out = request_set_header(std::move(out), "Content-Type", "application/json");
        out.body = std::make_shared<const std::string>(json_with_body_text(document, body));
      } else {
        TextPairs fields{{"title", title}, {"body", body}, {"type", type}};
        if (format) fields.emplace_back("format", *format);
        for (const std::string& tag : config_.tags) fields.emplace_back("tag", tag);
        // Without files the fields go as a plain form; with files as a multipart body.
        if (files.empty()) {
          out = request_form_body(std::move(out), fields);
        } else {
          MultipartForm form{.boundary = boundary, .parts = {}};
          for (const auto& [name, value] : fields) form = multipart_add_text_field(std::move(form), name, value);
          for (std::size_t i = 0; i < files.size(); ++i) {
            // Parts are named by 1-based position padded to two digits: "file01", "file02" and so
            // on.
            form = multipart_add_part(std::move(form), fmt::format("file{:02}", i + 1), files[i].file_name,
                                      files[i].mime_type, files[i].bytes);
          }
          out = request_multipart_body(std::move(out), form);
        }
      }
      // Basic auth is added when either part is given; a password alone goes with an empty user
      // name.
      if (config_.user || config_.password)
        out = request_basic_auth(std::move(out), config_.user.value_or(""), config_.password);
      // Version 2 carries the token in this header; version 1 already has it in the address.
      if (!config_.v1) out = request_set_header(std::move(out), "X-Apprise-Config-ID", config_.token);
      out = request_set_header(std::move(out), "Accept", "application/json");
      out = request_set_header(std::move(out), "X-Apprise-ID", config_.uid);
      // The asset's recursion count plus one, so a count of 0 is sent as "1".
      out = request_set_header(std::move(out), "X-Apprise-Recursion-Count",
                               std::to_string(static_cast<std::uint32_t>(recursion + 1)));
      // Only status 200 counts as success.
      return Plan::http(std::move(out), expect_status_in_list({200}));
    });
    return with_attachments(piece.attachments, std::move(build));
  }

 private:
  AppriseConfig config_;
};

}  // namespace

std::expected<std::unique_ptr<Service>, Error> parse_appriseapi_url(const NotifyUrl& url) {
  // Rejected before anything else: an invalid port, or a host name that fails the default
  // `HostRules`.
  if (has_invalid_port(url) || !check_host_name(url.host, HostRules{})) {
    return std::unexpected(config_error("an invalid hostname or port was specified"));
  }
  const ServiceDescriptor& descriptor = *find_builtin_service("apprise");
  AppriseConfig config;
  std::optional<std::string> token;
  std::string prefix;
  // A "token" or "to" argument names the token, and the whole path becomes the prefix. Otherwise
  // the last path segment is the token and the segments before it, joined by "/", are the prefix.
  // Example: path "/api/v/KEY" gives token "KEY" and prefix "api/v".
  if (const auto given = first_given(url, {"token", "to"})) {
    token = percent_decode(*given);
    prefix = percent_decode(url.full_path.value_or(""));
  } else if (std::vector<std::string> items = split_url_path(url.full_path.value_or("")); !items.empty()) {
    token = std::move(items.back());
    items.pop_back();
    for (const std::string& item : items) prefix += (prefix.empty() ? "" : "/") + item;
    prefix = percent_decode(prefix);
  }
  std::optional<std::string> checked;
  // A missing token and one that fails the pattern end in the same config error.
  if (token) checked = cached_regex_is_match(*token, "^[A-Z0-9_-]{1,128}$");
  if (!checked) return std::unexpected(config_error("the Apprise API token specified is invalid"));
  config.token = std::move(*checked);

  // Compared in lower case, so "JSON" is accepted as well.
  const std::string method = ascii_lower(descriptor_option_lookup(descriptor, url, "method"));
  if (method != "form" && method != "json") return std::unexpected(config_error("the method specified is invalid"));
  config.json = method == "json";
  // Only "1" and "2" are accepted, after percent-decoding. With no version given, `v1` stays false
  // and version 2 is used.
  if (const auto version = first_given(url, {"version", "v"})) {
    const std::string decoded = percent_decode(*version);
    if (decoded != "1" && decoded != "2") {
      return std::unexpected(config_error("the Apprise API version specified is invalid"));
    }
    config.v1 = decoded == "1";
  }
  if (const std::string* tags = url.args.find("tags"); tags != nullptr && !tags->empty()) {
    config.tags = split_sorted_list(*tags);
  }

  // The scheme follows the URL's secure flag; the host is percent-decoded into the address.
  config.url = fmt::format("{}://{}", url.secure ? "https" : "http", percent_decode(url.host));
  if (url.port) config.url += fmt::format(":{}", *url.port);
  const std::size_t first = prefix.find_first_not_of('/');
  if (first != std::string::npos) {
    const std::string trimmed = prefix.substr(first, prefix.find_last_not_of('/') + 1 - first);
    config.url += "/";
    // "/" is in the kept set, so slashes inside the prefix survive the encoding.
    percent_encode_into(config.url, trimmed, "/!$&'()*+,;=:@~", false);
  }
  config.url += "/notify";
  if (config.v1) config.url += "/" + config.token;

  config.headers = decode_query_pairs(url.plus_args);
  // An empty user or password after decoding counts as not given.
  if (url.user) {
    std::string user = percent_decode(*url.user);
    if (!user.empty()) config.user = std::move(user);
  }
  if (url.password) {
    std::string password = percent_decode(*url.password);
    if (!password.empty()) config.password = std::move(password);
  }
  config.format_override = url.format;
  // Drawn from the system environment, not from a send context.
  config.uid = system_env()->random_uuid();
  return std::make_unique<AppriseApi>(std::move(config));
}

std::optional<std::string> appriseapi_native_url(std::string_view text) {
  static const Regex pattern = Regex::fixed(
      "(?i)^http(?P<secure>s?)://(?P<hostname>[A-Z0-9._-]+)(:(?P<port>[0-9]+))?(?P<path>/[^?]+?)?"
      "/notify/(?P<token>[A-Z0-9_-]{1,32})/?(?P<params>\\?.+)?$");
  // The native form accepts tokens of 1 to 32 characters, fewer than the 128 that
  // `parse_appriseapi_url` allows.
  const auto match = pattern.find(text);
  if (!match) return std::nullopt;
  const auto group = [&](std::string_view name) { return match->group(pattern.group_index(name)).value_or(""); };
  std::string url = group("secure") == "s" ? "apprises://" : "apprise://";
  url += group("hostname");
  if (!group("port").empty()) url += ":" + std::string(group("port"));
  url += group("path");
  url += "/" + std::string(group("token")) + "/";
  const std::string_view params = group("params");
  url += params;
  // The rebuilt URL must also pass the common option parser; if it does not, the text is not
  // treated as a native address.
  const auto parsed = parse_common_url_options(url, true);
  if (!parsed) return std::nullopt;
  // A version already named in the query is kept. Otherwise version 1 is appended, after "?" or
  // "&" depending on whether a query exists.
  if (first_given(*parsed, {"version", "v"})) return url;
  url += params.empty() ? "?version=1" : "&version=1";
  return url;
}

}  // namespace corvanta
