/*
 * Builds an immutable PushoverConfig from a pover URL and sends each message piece as posts to the
 * API's messages endpoint. parse_pushover_url escapes group markers before the common URL parse,
 * sorts the path and "to" entries into devices and groups, and checks the emergency and key
 * options. send builds the shared field list once, encrypting the visible texts when a key is set
 * and e2ee is on. It then makes one target for the account's devices and one per group, each
 * wrapped in Plan::once under its label. Images add one request each within their target.
 */
#include "services/pushover.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "blocking/request.hpp"
#include "convert/body.hpp"
#include "convert/markup.hpp"
#include "convert/tag_subset.hpp"
#include "crypto.hpp"
#include "json.hpp"
#include <corvanta/env.hpp>
#include "parse.hpp"
#include <corvanta/redact.hpp>
#include "regex.hpp"
#include "response_handlers.hpp"
#include "services/attachments.hpp"
#include "services/options.hpp"
#include "text.hpp"
#include "time.hpp"
#include "text/base64.hpp"
#include "text/gzip.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>
#include "warnings.hpp"

namespace corvanta {

namespace {

// Log target for the warnings this file records about left-out attachments and dropped targets.
constexpr std::string_view log_target = "corvanta::services::pushover";
// 5 MiB, that is 5,242,880 bytes. An image larger than this, or an empty one, fails the whole
// request.
constexpr std::uint64_t largest_image = 5 * 1024 * 1024;

// Set only when the priority reads as 2. Both values are seconds, and they go out as the "retry"
// and "expire" fields.
struct Emergency {
  std::int64_t interval = 0;
  std::int64_t expire = 0;
};

struct PushoverConfig {
  std::string token;
  std::string user_key;
  std::vector<std::string> devices;
  std::vector<std::string> groups;
  std::int64_t priority = 0;
  std::string sound;
  // Left unset when the query gives no value or an empty one, and then the field is not sent at
  // all.
  std::optional<std::string> url;
  std::optional<std::string> url_title;
  std::optional<Emergency> emergency;
  // The 64 lowercase hex characters as they were written. send turns them into 32 bytes.
  std::optional<std::string> encryption_key;
  // True unless the query's e2ee value reads as no. With a key set, this decides whether the texts
  // are encrypted.
  bool e2ee = true;
};

Error config_error(std::string reason) { return Error::Config{"Pushover", std::move(reason)}; }

const Regex& group_pattern() {
  // Case-insensitive. Either "#" or its escaped form "%23" is followed by letters and digits, and
  // blanks may surround the whole. For example, "%23Team" yields the group "Team".
  static const Regex pattern = Regex::fixed("(?i)^\\s*(?:%23|#)(?P<group>[a-z0-9]+)\\s*$");
  return pattern;
}

const Regex& device_pattern() {
  // Between 1 and 25 letters, digits, '_' or '-'. A 26-character name matches neither pattern and
  // is dropped with a warning.
  static const Regex pattern = Regex::fixed("(?i)^\\s*(?P<device>[a-z0-9_-]{1,25})\\s*$");
  return pattern;
}

bool is_encryption_key(std::string_view text) {
  // Exactly 64 characters, each a digit or a lowercase a to f. Uppercase hex is refused.
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Words by their first letter, then the numbers "-2" to "2" by their first characters.
std::int64_t read_priority(std::string_view text) {
  // Examples: "high" gives 1, "low" gives -2, "-1" gives -1, "2" gives 2, and "5" or "" gives 0.
  if (text.empty()) return 0;
  switch (text.front()) {
    case 'e': return 2;
    case 'h': return 1;
    case 'n': return 0;
    case 'm': return -1;
    case 'l': return -2;
    default: break;
  }
  if (text.starts_with("-2") && text.size() >= 2) return -2;
  if (text.starts_with("-1") && text.size() >= 2) return -1;
  if (text.front() >= '0' && text.front() <= '2') return text.front() - '0';
  return 0;
}

std::optional<std::string> present_value(const ArgMap& args, std::string_view key) {
  const std::string* value = args.find(key);
  // Absent and empty are treated alike, so "to=" adds no target.
  if (value == nullptr || value->empty()) return std::nullopt;
  return *value;
}

// A text for the HTML renderer's last resort: each line escaped, lines joined with "<br>".
std::string escaped_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // The bound is inclusive, so text ending in a newline yields one more, empty line. For example,
  // "a\n" becomes "a<br>" and "a\r\nb" becomes "a<br>b".
  while (start <= text.size()) {
    const std::size_t feed = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, feed - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (start > 0) out += "<br>";
    out += escape_html_text(line);
    start = feed + 1;
  }
  return out;
}

// A reply of 200 is accepted only when its "status" is not 0: Pushover reports a refused request
// as {"status":0,"errors":[...]}, and those errors are the failure's text.
Plan::HttpHandler pushover_response() {
  return [judge = expect_status_in_list({200})](HttpResult result) mutable -> Plan {
    // A 401 is turned into its own fixed message before the generic status judgement runs.
    if (result && result->status == 401) return Plan::fail(Error::Http{401, "Unauthorized - Invalid Token."});
    if (result && result->status == 200) {
      // A body that cannot be read, or that is not an object, leaves reply without a numeric
      // status, so the request is judged on its HTTP status alone.
      const nlohmann::json reply = read_json_members(result->body, {"status"}).value_or(nlohmann::json());
      const auto status = reply.is_object() ? reply.find("status") : reply.end();
      // Only a numeric 0 counts as a refusal. A string "0", or a missing status, does not.
      if (status != reply.end() && status->is_number() && status->get<double>() == 0) {
        return Plan::fail(Error::Service{"Pushover refused the message: " + service_error_excerpt(result->body)});
      }
    }
    return judge(std::move(result));
  };
}

std::string random_bytes(const Environment& env, std::size_t count) {
  std::string bytes(count, '\0');
  // Filled through the environment, so an injected Environment controls the 16-byte vectors used
  // for each encrypted field.
  env.fill_random(std::as_writable_bytes(std::span(bytes.data(), bytes.size())));
  return bytes;
}

// The texts of one delivery: fields in the order the API documents, and the key when they are
// encrypted.
struct Fields {
  // Name and value pairs in sending order. A field that is absent from the list is never added by
  // set.
  TextPairs pairs;
  std::optional<std::string> key;

  void set(std::string_view name, std::string value, const Environment& env) {
    for (auto& [field, text] : pairs) {
      if (field != name) continue;
      // Each call draws a fresh 16-byte vector, so the same text set twice encrypts to different
      // values.
      text = key ? pushover_encrypt_text(*key, random_bytes(env, 16), value) : std::move(value);
      return;
    }
  }
};

// The file's name goes with it only when the texts are sent in clear.
Plan message_request(const TextPairs& fields, const AttachmentData* attachment, std::string_view app_id,
                     const Environment& env, bool encrypted) {
  // The image test is a case-insensitive check that the MIME type starts with "image/".
  const bool image = attachment != nullptr && ascii_lower(attachment->mime_type).starts_with("image/");
  if (image && (attachment->bytes->empty() || attachment->bytes->size() > largest_image)) {
    return Plan::fail(Error::Message{"Pushover attachment size exceeds the limit"});
  }
  // A non-image file is only warned about. The request still goes out as a plain form post
  // carrying the fields.
  if (attachment != nullptr && !image) {
    warn_and_record(log_target, fmt::format("Pushover: left out an attachment of type \"{}\": only images are sent",
                                            attachment->mime_type));
  }
  HttpRequest request{.method = Method::Post, .url = fmt::format("https://{}/1/messages.json", pushover_api_host)};
  request = request_header(std::move(request), "User-Agent", app_id);
  if (image) {
    // The boundary is 16 random hex characters drawn from the environment.
    MultipartForm form{.boundary = env.random_hex(16), .parts = {}};
    for (const auto& [name, value] : fields) form = multipart_add_text_field(std::move(form), name, value);
    // When the texts are encrypted, the part is named "attachment" so the file's real name is not
    // sent in clear.
    form = multipart_add_part(std::move(form), "attachment", encrypted ? "attachment" : attachment->file_name,
                              std::nullopt, attachment->bytes);
    request = request_multipart_body(std::move(request), form);
  } else {
    request = request_form_body(std::move(request), fields);
  }
  return Plan::http(std::move(request), pushover_response());
}

class Pushover final : public Service {
 public:
  explicit Pushover(std::shared_ptr<const PushoverConfig> config) : config_(std::move(config)) {}

  // These are the token, the user key and, when set, the encryption key, which are the values that
  // must be hidden wherever this service is shown.
  std::vector<std::string> private_values() const override {
    const auto& c = *config_;
    std::vector<std::string> values{c.token, c.user_key};
    if (c.encryption_key) values.push_back(*c.encryption_key);
    return values;
  }

  // The token and user key are always shown as "***", and the encryption key only by whether it is
  // present.
  std::string describe() const override {
    const PushoverConfig& c = *config_;
    return fmt::format(
        "Pushover {{ token: \"***\", user_key: \"***\", devices: {}, groups: {}, priority: {}, sound: \"{}\", url: {}, "
        "url_title: {}, emergency: {}, encryption_key: {}, e2ee: {} }}",
        debug_text_list(c.devices), debug_text_list(c.groups), c.priority, c.sound, debug_optional_text(c.url),
        debug_optional_text(c.url_title),
        c.emergency ? fmt::format("Some(({}, {}))", c.emergency->interval, c.emergency->expire) : "None",
        debug_secret(c.encryption_key.has_value()), c.e2ee);
  }

  std::optional<std::string> render_body(std::string_view body, BodyFormat format) const override {
    // Plain text is left to the caller's own handling: no rendered body is returned.
    if (format == BodyFormat::Text) return std::nullopt;
    std::string html;
    if (format == BodyFormat::Markdown) {
      warn_markdown_plain();
      // Markdown is not parsed. It is escaped as text, with newlines turned into breaks and spaces
      // into entities, before being reduced to Pushover's tag subset.
      html = escape_html_rich(body, NewlinesAsBreaks::Yes, SpacesAsEntities::Yes);
    } else {
      html = std::string(body);
    }
    std::string rendered = html_to_tag_subset(html, pushover_tag_subset());
    const std::string_view trimmed_body = trim_unicode(body);
    // If the tag subset strips everything from a body that is not blank, the trimmed body is sent
    // as escaped lines instead, so the message is never empty.
    if (trim_unicode(rendered).empty() && !trimmed_body.empty()) return escaped_lines(trimmed_body);
    return rendered;
  }

  bool split_after_render() const override { return true; }

  Plan send(SendContext& context, const PieceContext& piece) const override {
    std::shared_ptr<const PushoverConfig> config = config_;
    // Both lists can be empty even though the parser adds the all-devices entry for a target-free
    // URL. That happens when every listed target was dropped as invalid.
    if (config->devices.empty() && config->groups.empty()) {
      return Plan::fail(Error::Message{"there were no Pushover targets to notify"});
    }
    std::optional<std::string> key;
    if (config->encryption_key && config->e2ee) {
      const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
      std::string bytes;
      // Two hex characters make one byte, so 64 characters give 32 bytes. The size check catches
      // any key that did not come through is_encryption_key.
      for (std::size_t i = 0; i + 1 < config->encryption_key->size(); i += 2) {
        bytes += static_cast<char>(digit((*config->encryption_key)[i]) * 16 + digit((*config->encryption_key)[i + 1]));
      }
      if (bytes.size() != 32) return Plan::fail(config_error("the encryption key must be exactly 64 hex characters"));
      key = std::move(bytes);
    }
    // A context without its own environment falls back to the system one for random bytes.
    std::shared_ptr<const Environment> env = context.env ? context.env : system_env();
    Fields base{.pairs = {}, .key = key};
    base.pairs = {{"token", config->token},
                  {"priority", std::to_string(config->priority)},
                  {"title", piece.title.empty() ? context.asset.app_desc : piece.title},
                  {"message", piece.body},
                  {"sound", config->sound}};
    if (config->url) base.pairs.emplace_back("url", *config->url);
    if (config->url_title) base.pairs.emplace_back("url_title", *config->url_title);
    // The html field is set for HTML pieces, and for Markdown pieces when source_format is set,
    // since render_body will have turned those into HTML.
    const bool html = piece.format == BodyFormat::Html || (piece.format == BodyFormat::Markdown && piece.source_format);
    if (html) base.pairs.emplace_back("html", "1");
    if (config->emergency) {
      base.pairs.emplace_back("retry", std::to_string(config->emergency->interval));
      base.pairs.emplace_back("expire", std::to_string(config->emergency->expire));
    }
    if (key) {
      // Only these four texts are encrypted, each with its own vector. Token, priority, sound and
      // the emergency numbers stay in clear, and "encrypted" is appended last.
      for (const std::string_view field : {"message", "title", "url", "url_title"}) {
        for (auto& [name, value] : base.pairs) {
          if (name == field) value = pushover_encrypt_text(*key, random_bytes(*env, 16), value);
        }
      }
      base.pairs.emplace_back("encrypted", "1");
    }

    // Delivery targets: the account's devices, then each group; a retry skips those that took it.
    std::vector<std::pair<std::string, Fields>> targets;
    if (!config->devices.empty()) {
      Fields fields = base;
      fields.pairs.emplace_back("user", config->user_key);
      // Without a device the message goes to all of the account's devices.
      std::string devices;
      for (const std::string& device : config->devices) {
        // The all-devices entry is left out of the joined list. For example, phone and tablet give
        // "phone,tablet", while the all-devices entry alone gives no device field.
        if (device != pushover_all_devices) devices += (devices.empty() ? "" : ",") + device;
      }
      if (!devices.empty()) fields.pairs.emplace_back("device", std::move(devices));
      targets.emplace_back("account", std::move(fields));
    }
    for (const std::string& group : config->groups) {
      Fields fields = base;
      // A group goes through the API's user field, with its label prefixed "group:" so that its
      // progress mark is kept apart from the account's.
      fields.pairs.emplace_back("user", group);
      targets.emplace_back("group:" + group, std::move(fields));
    }

    const bool body_empty = piece.body.empty();
    // Runs once the attachments are loaded and gets their bytes. targets, env and the app id are
    // copied into the closure so it outlives this call.
    auto build =
        std::make_shared<BuildPlan>([targets = std::move(targets), app_id = context.asset.app_id, env, body_empty,
                                     encrypted = key.has_value()](std::vector<AttachmentData> files) {
          std::vector<Plan> keyed;
          for (const auto& [label, target] : targets) {
            if (files.empty()) {
              keyed.push_back(Plan::once(label, message_request(target.pairs, nullptr, app_id, *env, encrypted)));
              continue;
            }
            // A copy per target, so the title and sound changes below do not leak into the next
            // target.
            Fields fields = target;
            std::vector<Plan> requests;
            for (std::size_t k = 0; k < files.size(); ++k) {
              // An empty body, or any file after the first, carries the file's name as its
              // message. For example, body "Hi" with files a and b posts "Hi" and then "b".
              if (body_empty || k > 0) fields.set("message", files[k].file_name, *env);
              requests.push_back(message_request(fields.pairs, &files[k], app_id, *env, encrypted));
              // Only the first request of a target shows the title and plays the sound.
              fields.set("title", "", *env);
              for (auto& [name, value] : fields.pairs) {
                if (name == "sound") value = "none";
              }
            }
            // All of a target's requests form one keyed unit, so a retry skips the target only
            // once every request for it has gone through.
            keyed.push_back(Plan::once(label, Plan::all(std::move(requests))));
          }
          return Plan::all(std::move(keyed));
        });
    return with_attachments(piece.attachments, std::move(build));
  }

 private:
  std::shared_ptr<const PushoverConfig> config_;
};

}  // namespace

std::string pushover_encrypt_text(std::string_view key, std::string_view iv, std::string_view text) {
  std::string sealed(iv);
  // The same 32-byte key serves both the cipher and the HMAC. The tag covers the vector and the
  // ciphertext, and is appended after them.
  sealed += aes256_cbc_encrypt(key, iv, gzip_stored_member(text));
  const auto tag = hmac_sha256(key, sealed);
  sealed.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  return base64_encode(sealed);
}

std::expected<std::unique_ptr<Service>, Error> parse_pushover_url(const NotifyUrl& url) {
  // A "#" before the query marks a group, not a fragment.
  const std::size_t query = url.raw.find('?');
  std::string text;
  for (const char c : std::string_view(url.raw).substr(0, query)) {
    if (c == '#')
      text += "%23";
    else
      text += c;
  }
  if (query != std::string::npos) text += url.raw.substr(query);
  const std::optional<NotifyUrl> parsed = parse_common_url_options(text, false);
  if (!parsed) return std::unexpected(config_error("unparseable Pushover URL"));
  // The descriptor is found through the text "pover" and dereferenced without a check.
  const ServiceDescriptor& descriptor = *find_builtin_service("pover");

  std::vector<std::string> targets;
  if (parsed->full_path) targets = split_url_path(*parsed->full_path);
  if (const auto to = present_value(parsed->args, "to")) targets.push_back(*to);

  auto config = std::make_shared<PushoverConfig>();
  // The API token comes from the host part and the user key from the user part, each
  // percent-decoded and required to match a run of non-blank characters.
  auto token = cached_regex_is_match(percent_decode(parsed->host), "[^\\s]+");
  if (!token) return std::unexpected(config_error("an invalid Pushover Access Token was specified"));
  auto user_key = cached_regex_is_match(percent_decode(parsed->user.value_or("")), "[^\\s]+");
  if (!user_key) return std::unexpected(config_error("an invalid Pushover User Key was specified"));
  config->token = std::move(*token);
  config->user_key = std::move(*user_key);

  const std::vector<std::string> pieces = split_sorted_list_all(targets);
  // A URL that names no target goes to every device of the account.
  if (pieces.empty()) config->devices.emplace_back(pushover_all_devices);
  for (const std::string& piece : pieces) {
    // The group pattern is tried first, so "#ops" becomes a group. Anything that fits neither
    // pattern is dropped with a warning, not treated as an error.
    if (const auto group = group_pattern().find(piece)) {
      config->groups.emplace_back(*group->group(group_pattern().group_index("group")));
    } else if (const auto device = device_pattern().find(piece)) {
      config->devices.emplace_back(*device->group(device_pattern().group_index("device")));
    } else {
      warn_and_record(log_target, "Pushover: dropped invalid target");
    }
  }

  config->sound = descriptor_option_lookup(descriptor, *parsed, "sound");
  config->priority = read_priority(descriptor_option_lookup(descriptor, *parsed, "priority"));
  if (config->priority == 2) {
    // Both numbers fall back to the descriptor defaults of 900 and 3600 when they are absent or
    // unreadable. For example, "interval=10" fails the parse, as does "expire=20000".
    const Emergency emergency{option_integer(descriptor, *parsed, "interval"),
                              option_integer(descriptor, *parsed, "expire")};
    if (emergency.interval < 30) {
      return std::unexpected(config_error(fmt::format("the emergency interval must be at least {} seconds", 30)));
    }
    if (emergency.expire < 0 || emergency.expire > 10800) {
      return std::unexpected(config_error(fmt::format("expire must reside in the range of 0 to {} seconds", 10800)));
    }
    config->emergency = emergency;
  }
  if (const auto key = present_value(parsed->args, "key")) {
    // The value is percent-decoded and trimmed before the check, so surrounding blanks are
    // tolerated but uppercase hex is not.
    const std::string trimmed(trim_unicode(percent_decode(*key)));
    if (!is_encryption_key(trimmed)) {
      return std::unexpected(config_error("the encryption key must be exactly 64 hex characters"));
    }
    config->encryption_key = trimmed;
  }
  // A word that is not yes/no keeps encryption on: a typo must not send the texts in clear.
  if (const auto e2ee = present_value(parsed->args, "e2ee")) config->e2ee = parse_bool_text(*e2ee, true);
  for (const auto& [field, key] : {std::pair{&config->url, "url"}, std::pair{&config->url_title, "url_title"}}) {
    // An empty url or url_title value leaves the option unset, so the field is not sent.
    if (const auto value = find_query_value(descriptor, *parsed, key); value && !value->empty()) {
      *field = percent_decode(*value);
    }
  }
  return std::make_unique<Pushover>(std::move(config));
}

}  // namespace corvanta
