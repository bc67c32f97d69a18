/*
 * Builds the JSON, form and XML webhook services from a parsed notify URL and turns each message
 * piece into an HTTP request plan. parse_webhook_base reads the part all three share (endpoint,
 * method, credentials, "+" headers, "-" parameters), then each parse_*_url reads the ":" options
 * into its own payload shape. At send time a request starts from base_request, gets its body and
 * headers, and has basic authorisation added last. JSON, XML and form-with-attachments bodies are
 * built inside a BuildPlan callback handed to with_attachments together with the piece's
 * attachments; form requests without attachments are sent at once.
 */
#include "services/webhooks.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "blocking/request.hpp"
#include "convert/markup.hpp"
#include "deliver.hpp"
#include <corvanta/env.hpp>
#include "parse.hpp"
#include <corvanta/redact.hpp>
#include "text.hpp"
#include "text/base64.hpp"
#include "response_handlers.hpp"
#include "services/attachments.hpp"
#include "time.hpp"
#include <corvanta/url.hpp>
#include "warnings.hpp"

namespace corvanta {

namespace {

// What all three webhooks read from their URL.
struct WebhookBase {
  // The endpoint as webhook_endpoint_url derives it from the URL.
  std::string url;
  Method method = Method::Post;
  // Percent-decoded; absent when the URL has no user (or password) at all.
  std::optional<std::string> user;
  std::optional<std::string> password;
  // From the "+" options, applied as request headers in URL order.
  TextPairs headers;
  // From the "-" options; sent as query parameters, or merged into the fields for a form GET.
  TextPairs params;
};

// The service name travels in the Config error so the message tells which webhook rejected its
// URL.
Error service_url_error(std::string_view service, std::string reason) { return Error::Config{std::string(service), std::move(reason)}; }

// Host and port are checked before any option is read, so a bad address fails even when the
// options are fine.
std::expected<WebhookBase, Error> parse_webhook_base(const NotifyUrl& url, std::string_view service) {
  if (has_invalid_port(url) || !check_host_name(url.host, HostRules{})) {
    return std::unexpected(service_url_error(service, "an invalid hostname or port was specified"));
  }
  WebhookBase base;
  base.url = webhook_endpoint_url(url);
  // A missing or empty "method" keeps the default Post; the value is percent-decoded and trimmed
  // before parse_method_name sees it.
  if (const std::string* method = url.args.find("method"); method != nullptr && !method->empty()) {
    auto parsed = parse_method_name(trim_unicode(percent_decode(*method)));
    // The error quotes the raw option text, not the decoded one.
    if (!parsed) return std::unexpected(service_url_error(service, "invalid method \"" + *method + "\""));
    base.method = *parsed;
  }
  if (url.user) base.user = percent_decode(*url.user);
  if (url.password) base.password = percent_decode(*url.password);
  base.headers = decode_query_pairs(url.plus_args);
  base.params = decode_query_pairs(url.minus_args);
  return base;
}

// Header values written into a URL are often keys: the debug text names them only.
std::string describe_base(const WebhookBase& base) {
  const std::string headers = masked_header_list(base.headers);
  std::string params;
  // Parameter values are masked too: params a=1 and b=2 show as "a=***, b=***".
  for (const auto& [key, value] : base.params) params += (params.empty() ? "" : ", ") + key + "=***";
  // The URL goes through redact_url_for_log and the password shows only as "***" or "none", while
  // the user name is printed as is.
  return fmt::format("url: {}, method: {}, user: {}, password: {}, headers: [{}], params: [{}]",
                     redact_url_for_log(base.url), method_name(base.method), base.user ? *base.user : "none",
                     base.password ? "***" : "none", headers, params);
}

// Removes every pair with the key, then appends the pair.
void replace_pair(TextPairs& pairs, std::string key, std::string value) {
  // Erasing first means the pair ends up last and at most one pair with the key remains:
  // [(a,1),(b,2)] with a=3 becomes [(b,2),(a,3)].
  std::erase_if(pairs, [&](const auto& pair) { return pair.first == key; });
  pairs.emplace_back(std::move(key), std::move(value));
}

// Each request starts with the configured method and endpoint and a User-Agent from the asset's
// app_id; headers, query and body are added by the callers.
HttpRequest base_request(const WebhookBase& base, const SendContext& context) {
  HttpRequest request{.method = base.method, .url = base.url};
  request.headers.push_back({"User-Agent", context.asset.app_id});
  return request;
}

HttpRequest with_url_headers(HttpRequest request, const WebhookBase& base) {
  // Headers are applied one by one in URL order through request_set_header.
  for (const auto& [name, value] : base.headers) request = request_set_header(std::move(request), name, value);
  return request;
}

HttpRequest with_basic_auth(HttpRequest request, const WebhookBase& base) {
  // Without a user no authorisation is added, even if a password was given; a user without a
  // password passes the empty optional on.
  if (!base.user) return request;
  return request_basic_auth(std::move(request), *base.user, base.password);
}

// Copies of a piece's texts that a BuildPlan lambda can hold by value after send has returned.
struct PieceTexts {
  std::string title;
  std::string body;
  std::string type;
};

PieceTexts texts_of(const PieceContext& piece) {
  // The type is the word notify_type_word gives for the piece's notify type.
  return {piece.title, piece.body, std::string(notify_type_word(piece.notify_type))};
}

// ---- JSON ----

class JsonWebhook final : public Service {
 public:
  // The payload is the ":" options in URL order, applied later to reshape the JSON document.
  JsonWebhook(WebhookBase base, TextPairs payload) : base_(std::move(base)), payload_(std::move(payload)) {}

  std::string describe() const override {
    std::string payload;
    for (const auto& [key, value] : payload_) payload += (payload.empty() ? "" : ", ") + key + "=" + value;
    return "Json { " + describe_base(base_) + ", payload: [" + payload + "] }";
  }

  // The lambda keeps its own copies of the request and texts but reaches base_ and payload_
  // through this, so the service has to outlive the plan.
  Plan send(SendContext& context, const PieceContext& piece) const override {
    auto build = std::make_shared<BuildPlan>(
        [this, request = base_request(base_, context), texts = texts_of(piece)](std::vector<AttachmentData> files) {
          nlohmann::json document = nlohmann::json::object();
          document["version"] = "1.0";
          document["title"] = texts.title;
          // The message field starts as text_placeholder; the body text itself is passed to
          // json_with_body_text when the document is written out.
          document["message"] = std::string(text_placeholder);
          document["type"] = texts.type;
          document["attachments"] = nlohmann::json::array();
          // Each attachment becomes an object with its file name, its bytes in base64 and its MIME
          // type.
          for (const auto& file : files) {
            document["attachments"].push_back(
                {{"filename", file.file_name}, {"base64", base64_encode(*file.bytes)}, {"mimetype", file.mime_type}});
          }
          // Payload options run in order over the finished document: a new key adds a string
          // field, an existing key with a value renames it (":title=subject" moves the title to
          // "subject", replacing any field already named so) and an existing key with an empty
          // value removes it. A later option sees earlier changes, so ":title=subject" followed by
          // ":subject=" drops the title.
          for (const auto& [key, value] : payload_) {
            if (!document.contains(key)) {
              document[key] = value;
            } else if (!value.empty()) {
              nlohmann::json moved = std::move(document[key]);
              document.erase(key);
              document[value] = std::move(moved);
            } else {
              document.erase(key);
            }
          }
          // Content-Type is set before the URL headers are applied, then the query, body and
          // finally authorisation.
          HttpRequest out = request_set_header(request, "Content-Type", "application/json");
          out = with_url_headers(std::move(out), base_);
          out = request_query_pairs(std::move(out), base_.params);
          out.body = std::make_shared<const std::string>(json_with_body_text(document, texts.body));
          out = with_basic_auth(std::move(out), base_);
          return Plan::http(std::move(out), expect_success_status());
        });
    // The builder runs with the loaded attachment data; with_attachments is given the piece's
    // attachment list for that.
    return with_attachments(piece.attachments, std::move(build));
  }

 private:
  WebhookBase base_;
  TextPairs payload_;
};

// ---- Form ----

constexpr std::array<std::string_view, 4> form_field_keys{"version", "title", "message", "type"};

// The cast to unsigned char keeps std::isalnum defined for bytes above 0x7F.
bool is_id_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || c == '-';
}
// The characters that mark the number position in an attach-as option.
bool is_wildcard(char c) { return std::string_view("*?+$:.%").find(c) != std::string_view::npos; }

class FormWebhook final : public Service {
 public:
  // A slot of names left empty leaves that field out; extras are the other ":" options.
  FormWebhook(WebhookBase base, std::array<std::string, 4> names, TextPairs extras, AttachAs attach)
      : base_(std::move(base)), names_(std::move(names)), extras_(std::move(extras)), attach_(std::move(attach)) {}

  std::string describe() const override {
    std::string extras;
    for (const auto& [key, value] : extras_) extras += (extras.empty() ? "" : ", ") + key + "=" + value;
    return fmt::format("Form {{ {}, field_names: [{}, {}, {}, {}], extras: [{}], attach_as: {}, attach_multi: {} }}",
                       describe_base(base_), names_[0], names_[1], names_[2], names_[3], extras, attach_.pattern,
                       attach_.multiple);
  }

  // Fields go in slot order; because replace_pair keeps the last, two slots sharing a name keep
  // only the later value (title and message both named "text" leave the body), and extras then
  // override any field of the same name.
  Plan send(SendContext& context, const PieceContext& piece) const override {
    const PieceTexts texts = texts_of(piece);
    TextPairs fields;
    const std::array<std::string, 4> values{"1.0", texts.title, texts.body, texts.type};
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (!names_[i].empty()) replace_pair(fields, names_[i], values[i]);
    }
    for (const auto& [key, value] : extras_) replace_pair(fields, key, value);
    HttpRequest request = with_url_headers(base_request(base_, context), base_);

    // For GET, the "-" parameters join the fields (overriding same-named ones) and everything goes
    // in the query string; the piece's attachments are not sent.
    if (base_.method == Method::Get) {
      for (const auto& [key, value] : base_.params) replace_pair(fields, key, value);
      request = with_basic_auth(request_query_pairs(std::move(request), fields), base_);
      return Plan::http(std::move(request), expect_success_status());
    }
    // Other methods keep the "-" parameters in the query and send the fields in the body.
    request = request_query_pairs(std::move(request), base_.params);
    // Without attachments the fields become a form-encoded body and the plan needs no file
    // loading.
    if (piece.attachments.empty()) {
      request = with_basic_auth(request_form_body(std::move(request), fields), base_);
      return Plan::http(std::move(request), expect_success_status());
    }
    // The boundary comes from the environment's random_hex(16); without an environment it is 32
    // '0' characters.
    auto build = std::make_shared<BuildPlan>(
        [this, request = std::move(request), fields = std::move(fields),
         boundary = context.env ? context.env->random_hex(16) : std::string(32, '0')](std::vector<AttachmentData> files) {
          MultipartForm form{.boundary = boundary, .parts = {}};
          // Text fields come first, then one part per file in attachment order.
          for (const auto& [name, value] : fields) form = multipart_add_text_field(std::move(form), name, value);
          for (std::size_t i = 0; i < files.size(); ++i) {
            std::string part = attach_.pattern;
            // With multiple, every "{}" becomes the 1-based index padded to two digits: "file{}"
            // gives file01, file02, and the hundredth file file100. The search resumes after the
            // inserted number so its digits are not rescanned; without multiple every part has the
            // pattern's name unchanged.
            if (attach_.multiple) {
              const std::string number = fmt::format("{:02}", i + 1);
              for (auto at = part.find("{}"); at != std::string::npos; at = part.find("{}", at + number.size()))
                part.replace(at, 2, number);
            }
            form = multipart_add_part(std::move(form), part, files[i].file_name, files[i].mime_type, files[i].bytes);
          }
          return Plan::http(with_basic_auth(request_multipart_body(request, form), base_), expect_success_status());
        });
    return with_attachments(piece.attachments, std::move(build));
  }

 private:
  WebhookBase base_;
  std::array<std::string, 4> names_;
  TextPairs extras_;
  AttachAs attach_;
};

// ---- XML ----

constexpr std::string_view xml_log_target = "corvanta::services::xml";
// Default element names, in the same slot order as the values in send.
constexpr std::array<std::string_view, 4> xml_field_keys{"Version", "Subject", "Message", "MessageType"};

// The key without the characters an element name cannot hold; none when nothing usable is left
// (an XML name must not start with a digit or "-").
std::optional<std::string> element_name(std::string_view key) {
  std::string name;
  for (const char c : key) {
    if (is_id_char(c) && static_cast<unsigned char>(c) < 0x80) name += c;
  }
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front())) != 0 || name.front() == '-') return std::nullopt;
  return name;
}

// Used for element text and for attribute values; newlines and spaces pass through unchanged.
std::string xml_escape(std::string_view text) { return escape_html_rich(text, NewlinesAsBreaks::No, SpacesAsEntities::No); }

class XmlWebhook final : public Service {
 public:
  // Names and extras hold only names that parse_xml_url accepted; an empty slot name leaves that
  // element out.
  XmlWebhook(WebhookBase base, std::array<std::string, 4> names, TextPairs extras)
      : base_(std::move(base)), names_(std::move(names)), extras_(std::move(extras)) {}

  std::string describe() const override {
    std::string extras;
    for (const auto& [key, value] : extras_) extras += (extras.empty() ? "" : ", ") + key + "=" + value;
    return fmt::format("Xml {{ {}, field_names: [{}, {}, {}, {}], extras: [{}] }}", describe_base(base_), names_[0],
                       names_[1], names_[2], names_[3], extras);
  }

  Plan send(SendContext& context, const PieceContext& piece) const override {
    auto build = std::make_shared<BuildPlan>(
        [this, request = base_request(base_, context), texts = texts_of(piece)](std::vector<AttachmentData> files) {
          TextPairs elements;
          // The XML version value is "1.1", where the JSON and form webhooks send "1.0".
          const std::array<std::string, 4> values{"1.1", texts.title, texts.body, texts.type};
          for (std::size_t i = 0; i < names_.size(); ++i) {
            if (!names_[i].empty()) replace_pair(elements, names_[i], values[i]);
          }
          // Extras override slot elements of the same name and come after them.
          for (const auto& [key, value] : extras_) replace_pair(elements, key, value);
          std::string core;
          // Element names are inserted as they are, only values are escaped; parse_xml_url stores
          // only names that pass element_name.
          for (const auto& [name, value] : elements) core += "<" + name + ">" + xml_escape(value) + "</" + name + ">";
          std::string attachments;
          // With no files the attachments text stays empty and its placeholder is replaced by
          // nothing.
          if (!files.empty()) {
            attachments = "<Attachments format=\"base64\">";
            for (const auto& file : files) {
              attachments += "<Attachment filename=\"" + xml_escape(file.file_name) + "\" mimetype=\"" +
                             xml_escape(file.mime_type) + "\">" + base64_encode(*file.bytes) + "</Attachment>";
            }
            attachments += "</Attachments>";
          }
          std::string document(xml_envelope_template);
          // 8 and 15 are the lengths of "{{CORE}}" and "{{ATTACHMENTS}}"; each is replaced at its
          // first occurrence.
          document.replace(document.find("{{CORE}}"), 8, core);
          document.replace(document.find("{{ATTACHMENTS}}"), 15, attachments);
          // No query parameters are added: parse_xml_url clears them.
          HttpRequest out = request_set_header(request, "Content-Type", "application/xml");
          out = with_url_headers(std::move(out), base_);
          out.body = std::make_shared<const std::string>(std::move(document));
          return Plan::http(with_basic_auth(std::move(out), base_), expect_success_status());
        });
    return with_attachments(piece.attachments, std::move(build));
  }

 private:
  WebhookBase base_;
  std::array<std::string, 4> names_;
  TextPairs extras_;
};

}  // namespace

// Whitespace and indentation are sent exactly as written here; each placeholder appears once.
const std::string_view xml_envelope_template =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<soapenv:Envelope\n"
    "    xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
    "    <soapenv:Body>\n"
    "        <Notification>\n"
    "            {{CORE}}\n"
    "            {{ATTACHMENTS}}\n"
    "       </Notification>\n"
    "    </soapenv:Body>\n"
    "</soapenv:Envelope>";

// Reads an identifier run, a wildcard run and another identifier run, ignoring anything after.
// "file*" gives "file{}", "a*b" gives "a{}b", "*x" gives "{}x", all numbered; "name" gives "name"
// unnumbered; "*" or "" gives none, and "a b" reads as "a".
std::optional<AttachAs> parse_attach_as(std::string_view text) {
  std::size_t i = 0;
  const auto run = [&](auto predicate) {
    const std::size_t start = i;
    while (i < text.size() && predicate(text[i])) ++i;
    return text.substr(start, i - start);
  };
  const std::string_view first = run(is_id_char);
  const std::string_view wildcards = run(is_wildcard);
  const std::string_view second = run(is_id_char);
  if (!wildcards.empty() && !second.empty()) return AttachAs{std::string(first) + "{}" + std::string(second), true};
  if (first.empty()) return std::nullopt;
  if (!wildcards.empty()) return AttachAs{std::string(first) + "{}", true};
  return AttachAs{std::string(first), false};
}

std::expected<std::unique_ptr<Service>, Error> parse_json_url(const NotifyUrl& url) {
  auto base = parse_webhook_base(url, "JSON");
  if (!base) return std::unexpected(base.error());
  // The ":" options become the JSON payload in URL order.
  return std::make_unique<JsonWebhook>(std::move(*base), decode_query_pairs(url.colon_args));
}

std::expected<std::unique_ptr<Service>, Error> parse_form_url(const NotifyUrl& url) {
  auto base = parse_webhook_base(url, "Form");
  if (!base) return std::unexpected(base.error());
  // Slots start with the default names; ":" keys are matched against form_field_keys, not the
  // current names, so a renamed field cannot be renamed again by its new name.
  std::array<std::string, 4> names{"version", "title", "message", "type"};
  TextPairs extras;
  for (auto& [key, value] : decode_query_pairs(url.colon_args)) {
    const auto field = std::ranges::find(form_field_keys, key);
    // A matching key renames its slot; an empty value clears it, so the field is not sent.
    if (field != form_field_keys.end()) names[static_cast<std::size_t>(field - form_field_keys.begin())] = value;
    else replace_pair(extras, std::move(key), std::move(value));
  }
  // Without an attach-as option parts are named file01, file02 and so on.
  AttachAs attach{"file{}", true};
  if (const std::string* option = url.args.find("attach-as"); option != nullptr && !option->empty()) {
    // The option is trimmed but not percent-decoded, unlike the method.
    auto parsed = parse_attach_as(trim_unicode(*option));
    if (!parsed) return std::unexpected(service_url_error("Form", "invalid attach-as \"" + *option + "\""));
    attach = std::move(*parsed);
  }
  return std::make_unique<FormWebhook>(std::move(*base), std::move(names), std::move(extras), std::move(attach));
}

std::expected<std::unique_ptr<Service>, Error> parse_xml_url(const NotifyUrl& url) {
  auto base = parse_webhook_base(url, "XML");
  if (!base) return std::unexpected(base.error());
  base->params.clear();  // the envelope carries everything; "-" options are not sent
  std::array<std::string, 4> names{"Version", "Subject", "Message", "MessageType"};
  TextPairs extras;
  // Bad names are warned about and skipped; once the base is read, the XML URL never fails.
  const auto ignore = [](std::string_view key) {
    warn_and_record(xml_log_target, "XML: ignoring invalid element name \"" + std::string(key) + "\"");
  };
  for (auto& [key, value] : decode_query_pairs(url.colon_args)) {
    // Keys are cleaned before matching, so ":Sub ject=x" reaches the Subject slot.
    const auto name = element_name(key);
    if (!name) {
      ignore(key);
      continue;
    }
    const auto field = std::ranges::find(xml_field_keys, *name);
    if (field == xml_field_keys.end()) {
      // A cleaned key that is not a slot becomes an extra element with the option value as its
      // text.
      replace_pair(extras, *name, std::move(value));
      continue;
    }
    // A new element name must be one as well; an empty one leaves the element out.
    if (!value.empty() && element_name(value) != value) {
      // The value must already be a name unchanged: "New Subject" cleans to "NewSubject", differs,
      // and the slot keeps its name.
      ignore(value);
      continue;
    }
    names[static_cast<std::size_t>(field - xml_field_keys.begin())] = std::move(value);
  }
  return std::make_unique<XmlWebhook>(std::move(*base), std::move(names), std::move(extras));
}

}  // namespace corvanta
