/*
 * Produces log-safe forms of URLs and of other values. host_part finds the host of a URL;
 * descriptor_with_scheme finds the built-in service using a scheme; host_position_is_private tells
 * whether that service's URL templates put a private token where the host goes. redact_url_for_log
 * combines these and also hides host parts that look like cut credentials. The remaining helpers
 * format header lists, optional strings and string lists for debug output, with secret values
 * replaced by stars.
 */
#include <corvanta/redact.hpp>

#include <fmt/format.h>

#include <corvanta/service.hpp>
#include "text.hpp"

namespace corvanta {

namespace {

// What follows "://" up to the first "/" or "?", after its last "@".
std::string_view host_part(std::string_view after_scheme) {
  // The minimum maps a missing '/' or '?' to the end of the text.
  std::string_view authority = after_scheme.substr(0, std::min(after_scheme.find_first_of("/?"), after_scheme.size()));
  // Everything up to the last '@' is credentials, so an '@' inside a password does not leak into
  // the host.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

const ServiceDescriptor* descriptor_with_scheme(std::string_view scheme) {
  for (const ServiceDescriptor& descriptor : builtin_services()) {
    for (std::string_view candidate : descriptor.schemes) {
      if (equals_ignoring_ascii_case(candidate, scheme)) return &descriptor;
    }
  }
  return nullptr;
}

bool host_position_is_private(const ServiceDescriptor& descriptor) {
  for (std::string_view url_template : descriptor.url_templates) {
    const std::size_t separator = url_template.find("://");
    if (separator == std::string_view::npos) continue;
    const std::string_view host = host_part(url_template.substr(separator + 3));
    // A host such as "{apikey}" names a token; when that token is marked private, the host is
    // hidden.
    if (!host.starts_with('{')) continue;
    const std::size_t close = host.find('}');
    if (close == std::string_view::npos) continue;
    const std::string_view name = host.substr(1, close - 1);
    for (const OptionSpec& token : descriptor.tokens) {
      if (token.key == name && token.is_private) return true;
    }
  }
  return false;
}

// A host part whose ":" is not followed by port digits is no host: most likely a password cut
// short by a "/" or "?" that was not escaped, so none of it is shown.
bool looks_like_cut_credentials(std::string_view host) {
  const std::size_t bracket = host.rfind(']');
  // The search starts after ']' so the colons of an IPv6 literal are ignored: "[::1]:8080" has
  // port digits and passes.
  const std::size_t colon = host.find(':', bracket == std::string_view::npos ? 0 : bracket);
  if (colon == std::string_view::npos) return false;
  const std::string_view port = host.substr(colon + 1);
  // "user:pa" from "user:pa/ss@host" is flagged, while an empty port as in "host:" is not.
  return !port.empty() && port.find_first_not_of("0123456789") != std::string_view::npos;
}

}  // namespace

std::string redact_url_for_log(std::string_view text) {
  const std::size_t separator = text.find("://");
  // Text with no "://" is shown only as a placeholder.
  if (separator == std::string_view::npos) return "<url>";
  const std::string_view scheme = text.substr(0, separator);
  std::string_view host = host_part(text.substr(separator + 3));
  const ServiceDescriptor* descriptor = descriptor_with_scheme(scheme);
  if ((descriptor != nullptr && host_position_is_private(*descriptor)) || looks_like_cut_credentials(host)) {
    host = "***";
  }
  std::string out(scheme);
  out += "://";
  out += host;
  out += "/...";
  return out;
}

std::string masked_header_list(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out;
  // Header names stay visible; every value becomes "***".
  for (const auto& header : headers) out += (out.empty() ? "" : ", ") + header.first + ": ***";
  return out;
}

std::string debug_optional_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : "None";
}

std::string debug_secret(bool present) { return present ? "Some(\"***\")" : "None"; }

std::string debug_text_list(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "\"" : ", \"") + item + "\"";
  return "[" + out + "]";
}

}  // namespace corvanta
