/*
 * Parses absolute http and https URLs into HttpUrl, resolves references against a current URL, and
 * formats authority and Referer values. parse_absolute_url reads the scheme, drops the fragment
 * and takes credentials before the last '@'. It then splits host and port, lower-cases the host
 * and converts a non-ASCII host through Punycode. Finally it resolves dot segments in the path and
 * percent-encodes it. resolve_url_reference builds an absolute text from the current URL and the
 * reference, then passes it back through parse_absolute_url, so both paths share the same checks.
 */
#include <corvanta/http1/url.hpp>

#include <algorithm>
#include <vector>

#include "http1/punycode.hpp"
#include "text.hpp"
#include <corvanta/url.hpp>

namespace corvanta {
namespace {

using url_error::InvalidHost;
using url_error::InvalidPort;

// At most five digits after an optional '+' keep the value at or below 99999 before the range
// check. "+80" and "080" give 80, and "65536" fails.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool is_forbidden_host_byte(unsigned char c, bool bracketed) {
  // A colon is allowed only inside brackets, where it belongs to an IPv6 literal.
  return c < 0x20 || c == ' ' || c == '%' || c == '@' || c == '[' || c == '\\' || c == ']' || c == 0x7F ||
         (c == ':' && !bracketed);
}

// An ASCII host is only lower-cased; any other host is lower-cased by Unicode rules and converted
// to Punycode. Forbidden bytes are checked on the result, and the error names the host as written.
std::expected<std::string, UrlError> read_host(std::string_view written, bool bracketed) {
  const bool ascii = std::all_of(written.begin(), written.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string host;
  if (ascii) {
    host = ascii_lower(written);
  } else {
    auto converted = host_to_ascii(unicode_lower(written));
    if (!converted) return std::unexpected(InvalidHost{std::string(written)});
    host = std::move(*converted);
  }
  for (const char c : host) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c), bracketed)) {
      return std::unexpected(InvalidHost{std::string(written)});
    }
  }
  return host;
}

// "/a/./b/../c" leaves segments a and c and gives "/a/c". A ".." at the root is dropped, so
// "/../x" gives "/x". A trailing slash survives as an empty segment: "/a/" gives "/a/".
std::string resolve_dot_segments(std::string_view path) {
  if (path.empty()) return "/";
  if (path.front() == '/') path.remove_prefix(1);
  std::vector<std::string_view> segments;
  while (true) {
    const auto slash = path.find('/');
    const auto segment = path.substr(0, slash);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::string out = "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += segments[i];
  }
  return out;
}

// Bytes outside '!' to '~' and the listed characters become upper-case %XX, so a space gives %20
// and byte 0xC3 gives %C3. '%' is left alone, so existing escapes stay.
void append_percent_encoded(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool encode = byte < '!' || byte > '~' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
                        c == '}';
    if (encode) {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
}

std::string read_path_and_query(std::string_view rest) {
  const auto question = rest.find('?');
  std::string path(rest.substr(0, question));
  // Backslashes become slashes before dot segments are resolved; the query is encoded but gets no
  // dot resolution.
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string out;
  append_percent_encoded(out, resolve_dot_segments(path));
  if (question != std::string_view::npos) {
    out.push_back('?');
    append_percent_encoded(out, rest.substr(question + 1));
  }
  return out;
}

struct HostAndPort {
  std::string_view host;
  std::string_view port;  // empty when absent or written empty
  bool bracketed = false;
};

// "[::1]:8080" gives host "::1" and port "8080", and anything but ':' after ']' is an invalid
// host. Unbracketed text splits at the last colon, so "a:b:c" gives host "a:b", which read_host
// rejects.
std::expected<HostAndPort, UrlError> split_host_and_port(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::unexpected(url_error::UnterminatedIpv6{});
    const auto after = text.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::unexpected(InvalidHost{std::string(text)});
    return HostAndPort{text.substr(1, close - 1), after.empty() ? after : after.substr(1), true};
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return HostAndPort{text, {}, false};
  return HostAndPort{text.substr(0, colon), text.substr(colon + 1), false};
}

}  // namespace

std::string to_text(const UrlError& error) {
  struct Visitor {
    std::string operator()(const url_error::NotAbsolute&) const { return "not an absolute URL"; }
    std::string operator()(const url_error::UnsupportedScheme& e) const { return "unsupported scheme " + e.scheme; }
    std::string operator()(const url_error::NoHost&) const { return "no host"; }
    std::string operator()(const InvalidHost& e) const { return "invalid host " + e.host; }
    std::string operator()(const InvalidPort& e) const { return "invalid port " + e.port; }
    std::string operator()(const url_error::UnterminatedIpv6&) const { return "unterminated IPv6 address"; }
  };
  return std::visit(Visitor{}, error);
}

std::uint16_t default_port(bool https) { return https ? 443 : 80; }

std::string_view url_scheme(const HttpUrl& url) { return url.https ? "https" : "http"; }

std::expected<HttpUrl, UrlError> parse_absolute_url(std::string_view text) {
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) return std::unexpected(url_error::NotAbsolute{});
  const auto scheme = text.substr(0, separator);
  HttpUrl url;
  if (equals_ignoring_ascii_case(scheme, "https")) {
    url.https = true;
  } else if (!equals_ignoring_ascii_case(scheme, "http")) {
    return std::unexpected(url_error::UnsupportedScheme{std::string(scheme)});
  }
  auto rest = text.substr(separator + 3);
  // The fragment is cut before the authority is located, so a '/' or '?' inside it cannot end the
  // authority.
  rest = rest.substr(0, rest.find('#'));
  const auto authority_end = rest.find_first_of("/?");
  auto authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  // The last '@' is used, so the user part may contain '@'. The password begins after the first
  // colon, both parts are percent-decoded, and a missing password is empty.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto user_information = authority.substr(0, at);
    const auto colon = user_information.find(':');
    url.credentials = UrlCredentials{
        percent_decode(user_information.substr(0, colon)),
        colon == std::string_view::npos ? std::string{} : percent_decode(user_information.substr(colon + 1))};
    authority.remove_prefix(at + 1);
  }

  const auto parts = split_host_and_port(authority);
  if (!parts) return std::unexpected(parts.error());
  // The default comes first, so an empty port as in "host:" keeps it.
  url.port = default_port(url.https);
  if (!parts->port.empty()) {
    const auto port = parse_port(parts->port);
    if (!port) return std::unexpected(InvalidPort{std::string(parts->port)});
    url.port = *port;
  }
  if (parts->host.empty()) return std::unexpected(url_error::NoHost{});
  auto host = read_host(parts->host, parts->bracketed);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  url.path_and_query = read_path_and_query(rest);
  return url;
}

std::string url_authority(const HttpUrl& url) {
  std::string out;
  // Only a bracketed IPv6 host can still hold a colon here, so it gets its brackets back.
  if (url.host.find(':') != std::string::npos) {
    out = "[" + url.host + "]";
  } else {
    out = url.host;
  }
  // The default port is left out: https on 443 gives "example.com", and on 8443 it gives
  // "example.com:8443".
  if (url.port != default_port(url.https)) out += ":" + std::to_string(url.port);
  return out;
}

std::expected<HttpUrl, UrlError> resolve_url_reference(const HttpUrl& current, std::string_view reference) {
  reference = trim_unicode(reference);
  if (const auto separator = reference.find("://"); separator != std::string_view::npos) {
    const auto scheme = reference.substr(0, separator);
    const bool scheme_like = std::all_of(scheme.begin(), scheme.end(), [](char c) {
      return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
    });
    if (scheme_like) return parse_absolute_url(reference);
  }
  const std::string scheme(url_scheme(current));
  const std::string base = scheme + "://" + url_authority(current);
  const std::string_view current_path = current.path_and_query;
  const auto path_only = current_path.substr(0, current_path.find('?'));
  std::string target;
  if (reference.starts_with("//")) {
    target = scheme + ":" + std::string(reference);
  } else if (reference.empty() || reference.front() == '#') {
    // An empty or fragment-only reference gives the current URL again; parse_absolute_url drops
    // the fragment.
    target = base + current.path_and_query;
  } else if (reference.front() == '?') {
    // A query-only reference keeps the current path and replaces its query.
    target = base + std::string(path_only) + std::string(reference);
  } else if (reference.front() == '/') {
    target = base + std::string(reference);
  } else {
    // A relative path replaces the last segment: from "/a/b?q", the reference "c" gives "/a/c".
    const auto last_slash = path_only.rfind('/');
    const auto directory = last_slash == std::string_view::npos ? std::string_view("/")
                                                                : path_only.substr(0, last_slash + 1);
    target = base + std::string(directory) + std::string(reference);
  }
  return parse_absolute_url(target);
}

std::optional<std::string> referer_for_redirect(const HttpUrl& current, const HttpUrl& next) {
  // A Referer is sent only when scheme, host and port all match, and it carries the path and
  // query. url_authority leaves out the credentials.
  const bool same_origin = current.https == next.https && current.host == next.host && current.port == next.port;
  if (!same_origin) return std::nullopt;
  return std::string(url_scheme(current)) + "://" + url_authority(current) + current.path_and_query;
}

}  // namespace corvanta
