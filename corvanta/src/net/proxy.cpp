/*
 * Reads proxy settings from environment variables and decides, for each URL, which proxy endpoint
 * to use. `proxies_from_env` picks `HTTP_PROXY` and `HTTPS_PROXY`, in upper or lower case, falling
 * back to `ALL_PROXY`, and splits `NO_PROXY` into entries that `comparable_entry` puts into one
 * form when they are read. `proxy_for_url` then picks the proxy for the URL's scheme, puts the
 * target host into the same form with `comparable_host`, and drops the proxy when any entry
 * matches the host as an address, an address block or a name suffix.
 */
#include <corvanta/net/proxy.hpp>

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "http1/punycode.hpp"
#include "text.hpp"
#include "text/base64.hpp"

namespace corvanta {
namespace {

// An IPv4 address fills only the first 4 bytes and the rest stay zero, so comparing all 16 bytes
// of two IPv4 addresses compares just those 4.
struct IpAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};
  [[nodiscard]] std::size_t bit_count() const { return v6 ? 128 : 32; }
};

// IPv4 is tried first, then IPv6. `inet_pton` takes only the strict forms, so "127.1" fails here
// unless `comparable_host` has already dotted it.
std::optional<IpAddress> parse_ip_address(const std::string& text) {
  IpAddress address;
  if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

// The dotted form of an IPv4 address in any of the spellings the resolver reads as one: one to
// four parts, each decimal, octal (a leading 0) or hexadecimal (a leading 0x), as in "127.1",
// "2130706433" and "0x7f000001".
std::optional<std::string> dotted_ipv4(std::string_view text) {
  // The filter only turns away text that cannot be a number form. `inet_aton` makes the real
  // decision, e.g. "0x7f.1" is read as 127.0.0.1.
  if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string_view::npos) return std::nullopt;
  in_addr address{};
  if (::inet_aton(std::string(text).c_str(), &address) == 0) return std::nullopt;
  std::array<char, INET_ADDRSTRLEN> dotted{};
  if (::inet_ntop(AF_INET, &address, dotted.data(), dotted.size()) == nullptr) return std::nullopt;
  return std::string(dotted.data());
}

// A host, or a name or address entry, in the form both are compared in: without one trailing
// dot (a fully qualified name) and an IPv4 address dotted.
std::string comparable_host(std::string_view host) {
  // Only one trailing dot is removed and a lone "." is kept: "example.com." becomes "example.com".
  if (host.size() > 1 && host.ends_with('.')) host.remove_suffix(1);
  if (auto dotted = dotted_ipv4(host)) return std::move(*dotted);
  return std::string(host);
}

// An entry in the host's form: lower case, Punycode for other scripts (hosts are held that way),
// and the block of an address block compared as an address.
std::string comparable_entry(std::string_view entry) {
  std::string lowered = ascii_lower(entry);
  // When `host_to_ascii` refuses the text, the ASCII-lowered text is kept as it stands.
  if (auto ascii = host_to_ascii(unicode_lower(lowered))) lowered = std::move(*ascii);
  const auto slash = lowered.find('/');
  if (slash == std::string::npos) return comparable_host(lowered);
  return comparable_host(std::string_view(lowered).substr(0, slash)) + lowered.substr(slash);
}

// Each bracket is removed on its own, so "[::1]" becomes "::1", and a lone "[" or "]" is dropped
// too.
std::string_view strip_brackets(std::string_view text) {
  if (text.starts_with('[')) text.remove_prefix(1);
  if (text.ends_with(']')) text.remove_suffix(1);
  return text;
}

// At most 9 digits, so `value * 10` cannot overflow. A prefix longer than the address is cut down
// later in `same_leading_bits`.
std::optional<std::size_t> parse_prefix_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

// For 20 bits, the first 2 bytes are compared whole and byte 2 is compared under the mask 0xF0.
// With 0 bits every address matches. When `rest` is 0, `bytes[whole]` is never read, even for 128
// bits.
bool same_leading_bits(const IpAddress& left, const IpAddress& right, std::size_t bits) {
  bits = std::min(bits, left.bit_count());
  const std::size_t whole = bits / 8;
  if (std::memcmp(left.bytes.data(), right.bytes.data(), whole) != 0) return false;
  const std::size_t rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (left.bytes[whole] & mask) == (right.bytes[whole] & mask);
}

// Leading "*." and "." are removed, so "*.example.com" and ".example.com" both match "example.com"
// and any name below it. A dot must come right before the suffix: "a.example.com" matches,
// "badexample.com" does not.
bool name_matches(std::string_view entry, std::string_view host) {
  while (entry.starts_with("*.")) entry.remove_prefix(2);
  while (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry == "*") return true;
  if (host == entry) return true;
  return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

// An entry that is an address (block) of the other family never matches; one that is no address
// at all is compared as a name.
bool entry_matches_ip(std::string_view entry, const IpAddress& host, std::string_view host_text) {
  // When the parts around the slash do not parse as an address and a prefix, the whole entry is
  // compared as a name.
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const auto block = parse_ip_address(std::string(strip_brackets(entry.substr(0, slash))));
    const auto prefix = parse_prefix_length(entry.substr(slash + 1));
    // An IPv4 block never matches an IPv6 host, IPv4-mapped ones included.
    if (block && prefix) return block->v6 == host.v6 && same_leading_bits(*block, host, *prefix);
    return name_matches(entry, host_text);
  }
  if (const auto address = parse_ip_address(std::string(strip_brackets(entry)))) {
    return address->v6 == host.v6 && address->bytes == host.bytes;
  }
  return name_matches(entry, host_text);
}

// A host that parses as an address is checked by address rules; any other host only by name. The
// first entry that matches decides.
bool no_proxy_matches(const std::vector<std::string>& entries, std::string_view written_host) {
  const std::string host = comparable_host(written_host);
  const auto host_address = parse_ip_address(host);
  for (const auto& entry : entries) {
    const bool matches = host_address ? entry_matches_ip(entry, *host_address, host) : name_matches(entry, host);
    if (matches) return true;
  }
  return false;
}

}  // namespace

// The upper-case name is read first. A value that is empty or only whitespace after `trim_unicode`
// is skipped so the other spelling is tried. The value that is returned is not trimmed.
std::optional<std::string> env_var_either_case(const Environment& env, std::string_view upper_name) {
  for (const auto& name : {std::string(upper_name), ascii_lower(upper_name)}) {
    auto value = env.env_var(name);
    if (value && !trim_unicode(*value).empty()) return value;
  }
  return std::nullopt;
}

std::optional<ProxyEndpoint> parse_proxy_url(std::string_view text) {
  text = trim_unicode(text);
  std::string written(text);
  if (written.find("://") == std::string::npos) written = "http://" + written;
  const auto url = parse_absolute_url(written);
  if (!url) return std::nullopt;
  ProxyEndpoint proxy{url->host, url->port, url->https, std::nullopt};
  if (url->credentials) {
    proxy.authorization = "Basic " + base64_encode(url->credentials->user + ":" + url->credentials->password);
  }
  return proxy;
}

std::vector<std::string> parse_no_proxy(std::string_view text) {
  std::vector<std::string> entries;
  while (true) {
    const auto comma = text.find(',');
    const auto entry = trim_unicode(text.substr(0, comma));
    if (!entry.empty()) entries.push_back(comparable_entry(entry));
    if (comma == std::string_view::npos) return entries;
    text.remove_prefix(comma + 1);
  }
}

ProxySettings proxies_from_env(const Environment& env) {
  // Under CGI, a request's Proxy header reaches the environment as `HTTP_PROXY`, so when
  // `REQUEST_METHOD` is set no proxy is read at all.
  if (env.env_var("REQUEST_METHOD")) return {};
  const auto read_proxy = [&](std::string_view name) -> std::optional<ProxyEndpoint> {
    const auto value = env_var_either_case(env, name);
    return value ? parse_proxy_url(*value) : std::nullopt;
  };
  const auto all = read_proxy("ALL_PROXY");
  ProxySettings settings;
  settings.http = read_proxy("HTTP_PROXY");
  // `ALL_PROXY` fills in for a scheme whose own variable is unset, blank or does not parse.
  if (!settings.http) settings.http = all;
  settings.https = read_proxy("HTTPS_PROXY");
  if (!settings.https) settings.https = all;
  if (const auto no_proxy = env_var_either_case(env, "NO_PROXY")) settings.no_proxy = parse_no_proxy(*no_proxy);
  return settings;
}

ProxySettings proxies_from_env() { return proxies_from_env(*system_env()); }

std::optional<ProxyEndpoint> proxy_for_url(const ProxySettings& settings, const HttpUrl& url) {
  const auto& proxy = url.https ? settings.https : settings.http;
  // The scheme of the URL picks the endpoint, and a matching `NO_PROXY` entry turns it off for
  // this host.
  if (!proxy || no_proxy_matches(settings.no_proxy, url.host)) return std::nullopt;
  return proxy;
}

}  // namespace corvanta
