#pragma once
// The parsed form of the http and https URLs that the HTTP client works on, how such a URL is
// read from text, how a redirect's Location resolves against it, and the texts made from it
// (the authority for the Host header and the Referer value). Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvanta {

struct UrlCredentials {
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded; empty when the user information had no ":"
  bool operator==(const UrlCredentials&) const = default;
};

struct HttpUrl {
  std::string host;            // ASCII, lower case, an IPv6 literal without brackets
  std::string path_and_query;  // begins with "/", percent-encoded; "?" and the query when given
  std::optional<UrlCredentials> credentials;
  std::uint16_t port = 80;
  bool https = false;
  bool operator==(const HttpUrl&) const = default;
};

namespace url_error {
struct NotAbsolute {};
struct UnsupportedScheme { std::string scheme; };
struct NoHost {};
struct InvalidHost { std::string host; };
struct InvalidPort { std::string port; };
struct UnterminatedIpv6 {};
}  // namespace url_error

// Why a text is not a usable http or https URL. Its text carries no prefix: callers add their
// own context ("bad request: ...").
using UrlError = std::variant<url_error::NotAbsolute, url_error::UnsupportedScheme, url_error::NoHost,
                              url_error::InvalidHost, url_error::InvalidPort, url_error::UnterminatedIpv6>;
[[nodiscard]] std::string to_text(const UrlError& error);

// Reads an absolute http or https URL. The fragment is dropped, dot segments are resolved and
// bytes outside printable ASCII (and " < > ` { }) in the path and query are percent-encoded.
[[nodiscard]] std::expected<HttpUrl, UrlError> parse_absolute_url(std::string_view text);

// Resolves a redirect's Location (absolute, scheme-relative, absolute-path, query-only or
// relative) against the current URL.
[[nodiscard]] std::expected<HttpUrl, UrlError> resolve_url_reference(const HttpUrl& current,
                                                                     std::string_view reference);

// The host (bracketed when it holds ":") and ":port" when the port is not the scheme's default.
[[nodiscard]] std::string url_authority(const HttpUrl& url);
[[nodiscard]] std::string_view url_scheme(const HttpUrl& url);
[[nodiscard]] std::uint16_t default_port(bool https);

// The Referer to send when following a redirect from `current` to `next`: "scheme://authority"
// and the path and query of `current`, only when `next` has the same origin (scheme, host and
// port). A webhook URL keeps its secret in its path and query, so no other origin sees it.
[[nodiscard]] std::optional<std::string> referer_for_redirect(const HttpUrl& current, const HttpUrl& next);


}  // namespace corvanta
