// The generic webhooks: one request per message to any HTTP endpoint, as form fields (form,
// forms), a JSON document (json, jsons) or a SOAP envelope (xml, xmls). They share the URL
// conventions: the endpoint from the URL without its query, the "method" option, "+" options
// as headers, "-" options as query parameters, ":" options reshaping the payload, and basic
// authorisation from the URL's user and password.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_form_url(const NotifyUrl& url);
[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_json_url(const NotifyUrl& url);
[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_xml_url(const NotifyUrl& url);

// The part name pattern of the form webhook's attachments: "{}" stands for the number when
// `multiple`. None when the option cannot be read.
struct AttachAs {
  std::string pattern;
  bool multiple = true;
  bool operator==(const AttachAs&) const = default;
};
[[nodiscard]] std::optional<AttachAs> parse_attach_as(std::string_view text);

// The SOAP envelope the XML webhook posts, with "{{CORE}}" and "{{ATTACHMENTS}}" to fill.
extern const std::string_view xml_envelope_template;

}  // namespace corvanta
