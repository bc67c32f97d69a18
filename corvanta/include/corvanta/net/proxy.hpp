#pragma once
// Which proxy an HTTP request goes through: the settings read once from ALL_PROXY, HTTP_PROXY,
// HTTPS_PROXY and NO_PROXY (upper-case name first, then lower-case), and the choice per URL with
// the NO_PROXY rules (names with their subdomains, "*", IP literals and address blocks).
// The settings are plain values; reading the process environment is the only effect here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/env.hpp>
#include <corvanta/http1/url.hpp>

namespace corvanta {

struct ProxyEndpoint {
  std::string host;  // the URL reader's form: lower case, IPv6 without brackets
  std::uint16_t port = 80;
  bool https = false;  // the proxy itself is reached over TLS
  std::optional<std::string> authorization;  // "Basic ..." for Proxy-Authorization
  bool operator==(const ProxyEndpoint&) const = default;
};

struct ProxySettings {
  // Entries in order, trimmed, lower-cased and in the form hosts are compared in (see
  // `parse_no_proxy`).
  std::vector<std::string> no_proxy;
  std::optional<ProxyEndpoint> http;
  std::optional<ProxyEndpoint> https;
  bool operator==(const ProxySettings&) const = default;
};


// The variable under its upper-case name, else its lower-case name; a value that is empty after
// removing white space counts as unset.
[[nodiscard]] std::optional<std::string> env_var_either_case(const Environment& env, std::string_view upper_name);

// None at all when REQUEST_METHOD is set (the process runs as a CGI script, where HTTP_PROXY can
// come from a request's "Proxy:" header).
[[nodiscard]] ProxySettings proxies_from_env(const Environment& env);
// From the process environment (`system_env`).
[[nodiscard]] ProxySettings proxies_from_env();

// An http or https proxy URL ("http://" is put in front of a text without "://"); none when the
// text cannot be read. The path is ignored.
[[nodiscard]] std::optional<ProxyEndpoint> parse_proxy_url(std::string_view text);

// The entries of a NO_PROXY text. Each is held as hosts are compared with it: lower case, in
// Punycode where it is written in another script, one trailing dot dropped, and an IPv4 address
// in dotted form whatever its spelling ("127.1", "2130706433", "0x7f000001"), so that every
// spelling of a host the resolver reads alike matches alike.
[[nodiscard]] std::vector<std::string> parse_no_proxy(std::string_view text);

// The proxy for the URL's scheme, or none when it is unset or a NO_PROXY entry matches the host.
[[nodiscard]] std::optional<ProxyEndpoint> proxy_for_url(const ProxySettings& settings, const HttpUrl& url);

}  // namespace corvanta
