/*
 * Decides who each web request comes from and whether its Host and Origin name this server.
 * check_session tries the bearer token first (admin, then metrics) and then the secure and plain
 * session cookies. A cookie is checked on the blocking pool: its record is looked up by
 * session_key and compared with session_binding. The outcome is cached in request.access, so later
 * calls answer at once. local_client and extract_access build on that outcome, and ServerNames
 * judges Host and Origin values through comparable_host and explicit_port.
 */
#include "web/access.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "base/hex.hpp"
#include "base/settings.hpp"
#include "base/utf8_text.hpp"
#include "server/server_context.hpp"
#include "state/logins.hpp"
#include "sys/listen_address.hpp"
#include "web/handlers.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

// The comparison is lower-cased, so "LocalHost" counts; whatever sys::is_loopback_ip_address
// accepts counts too.
bool is_local_host(std::string_view host) {
  return ascii_lower(host) == "localhost" || sys::is_loopback_ip_address(host);
}

// The admin token is tried before the metrics token, so a metrics token equal to the admin token
// yields AdminToken. Anonymous here means no bearer token matched, and check_session then goes on
// to the cookies.
Access bearer_access(const WebRequest& request, const ServerContext& server) {
  const auto given = bearer_token(request);
  if (!given) return Access::Anonymous;
  if (tokens_match(server.tokens.admin_token, *given)) return Access::AdminToken;
  if (server.tokens.metrics_token && tokens_match(*server.tokens.metrics_token, *given)) return Access::MetricsToken;
  return Access::Anonymous;
}

}  // namespace

bool tokens_match(std::string_view configured, std::string_view given) {
  // CRYPTO_memcmp compares a given count of bytes from both sides, so unequal lengths return false
  // before it. The empty check keeps an unset token from matching an empty bearer value.
  if (configured.empty() || configured.size() != given.size()) return false;
  return CRYPTO_memcmp(configured.data(), given.data(), configured.size()) == 0;
}

std::optional<std::string_view> bearer_token(const WebRequest& request) {
  const auto value = request.headers.get("authorization");
  // Only the first Authorization header is read, and the prefix test is case-sensitive, so "bearer
  // abc" gives nothing.
  if (!value || !is_visible_header_value(*value) || !value->starts_with("Bearer ")) return std::nullopt;
  // Seven is the length of "Bearer ". "Bearer abc" gives "abc"; "Bearer " alone gives an empty
  // view, which tokens_match rejects against any configured token.
  return value->substr(7);
}

std::optional<std::string_view> find_cookie(std::string_view name, std::string_view header_value) {
  while (true) {
    const auto end = header_value.find(';');
    const auto piece = trim_ascii_white_space(header_value.substr(0, end));
    // The size test needs room for the "=", and the '=' test at exactly name.size() keeps name
    // "quarrytide" from matching "quarrytidex=1". Example: name "a" and header " b=1; a=2": "b=1"
    // fails, the rest trims to "a=2" and gives "2"; "a=" gives an empty value.
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=') {
      return piece.substr(name.size() + 1);
    }
    // The last piece has no ';' after it, so once it has been tried there is no match.
    if (end == std::string_view::npos) return std::nullopt;
    header_value.remove_prefix(end + 1);
  }
}

std::optional<std::string> session_cookie_value(const HeaderList& headers, std::string_view name) {
  // Each Cookie header is searched on its own, in header order, and the first match wins; the
  // found value is returned as an owned copy.
  for (const auto& [key, value] : headers.entries()) {
    if (key != "cookie" || !is_visible_header_value(value)) continue;
    if (const auto found = find_cookie(name, value)) return std::string(*found);
  }
  return std::nullopt;
}

std::string session_key(std::string_view secret) { return sha256_hex(secret); }

// Example: a client with account 1000 hashes the token followed by "\naccount 1000"; a client
// without an account hashes the token followed by "\nanother computer". A change in either part
// changes the digest, so the stored record no longer matches in check_session.
std::string session_binding(std::string_view admin_token, const ClientAddress& client) {
  // A line feed cannot be part of a token: the two parts cannot run into each other.
  std::string bound(admin_token);
  bound += client.account ? "\naccount " + std::to_string(*client.account) : std::string("\nanother computer");
  return sha256_hex(bound);
}

std::string session_set_cookie(std::string_view name, std::string_view secret) {
  std::string cookie = std::string(name) + "=" + std::string(secret) + "; Path=/; Max-Age=" +
                       std::to_string(session_lifetime_seconds) + "; HttpOnly; SameSite=Strict";
  // Browsers accept a "__Host-" cookie only with Secure and Path=/, so only that name gets Secure;
  // the plain name must also work over plain HTTP.
  if (name == secure_session_cookie) cookie += "; Secure";
  return cookie;
}

std::string session_expired_cookie(std::string_view name) {
  // Max-Age=0 under the same name and path makes the browser drop the cookie at once.
  std::string cookie = std::string(name) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
  if (name == secure_session_cookie) cookie += "; Secure";
  return cookie;
}

std::optional<StateStore> state_store_of(const ServerContext& server) {
  // A null snapshot, meaning no services yet, gives nothing; otherwise the store is returned by
  // value.
  const std::shared_ptr<Services> services = services_snapshot(server);
  if (!services) return std::nullopt;
  return services->store;
}

void check_session(WebRequest& request, const ServerContext& server, std::function<void(WebRequest&, Access)> then) {
  // A request already classified skips every check, so check_session can run more than once per
  // request without another lookup.
  if (request.access) {
    then(request, *request.access);
    return;
  }
  // A matching bearer token takes precedence over any cookie.
  const auto by_bearer = bearer_access(request, server);
  if (by_bearer != Access::Anonymous) {
    request.access = by_bearer;
    then(request, by_bearer);
    return;
  }
  // The "__Host-" cookie is preferred; the plain one is read only when the secure one is absent.
  auto secret = session_cookie_value(request.headers, secure_session_cookie);
  if (!secret) secret = session_cookie_value(request.headers, session_cookie);
  // With no cookie, or no store yet, the answer is Anonymous at once, without a trip to the
  // blocking pool.
  auto store = secret ? state_store_of(server) : std::nullopt;
  if (!store) {
    request.access = Access::Anonymous;
    then(request, Access::Anonymous);
    return;
  }
  // The flag is shared because the lookup and the continuation are separate closures; the
  // continuation reads what the lookup wrote.
  auto found = std::make_shared<bool>(false);
  // The key and the expected digest are computed here, so the lookup closure owns all its inputs
  // and does not read the request.
  continue_after_blocking(
      request,
      [found, store = std::move(*store), key = session_key(*secret),
       digest = session_binding(server.tokens.admin_token, request.client)] {
        // A record counts only when it exists and its digest equals the binding for the current
        // admin token and this client's account. A record made under an old token or for another
        // account reads as no session.
        const auto token_digest = find_login_session(store, key);
        *found = token_digest && *token_digest == digest;
      },
      [found, then = std::move(then)](WebRequest& request, const std::string&) {
        // A lookup that failed reads as no session.
        if (!request.access) request.access = *found ? Access::Session : Access::Anonymous;
        then(request, *request.access);
      });
}

std::string_view split_host_port(std::string_view host) {
  // Example: in "[::1]:32110" the text after the last ':' is all digits, so "[::1]" remains and
  // the bracket loops leave "::1". "example.org:" also loses its empty tail, since an empty tail
  // contains no non-digit.
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const auto port = host.substr(colon + 1);
    if (port.find_first_not_of("0123456789") == std::string_view::npos) host = host.substr(0, colon);
  }
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return host;
}

LocalClient local_client(const WebRequest& request, Access access) {
  // Each test returns the default, not local, when it fails. The access test runs first because
  // only a session counts.
  if (access != Access::Session || request.client.ip.empty()) return {};
  if (!sys::is_loopback_ip_address(request.client.ip)) return {};
  // With a forwarded-for header, a proxy relayed the request, so the loopback peer says nothing
  // about where the browser is.
  if (request.headers.get("x-forwarded-for")) return {};
  const auto host = request.headers.get("host");
  // A missing or non-printable Host is treated as an empty host.
  const std::string_view value = host && is_visible_header_value(*host) ? *host : std::string_view();
  return {is_local_host(split_host_port(value))};
}

void extract_access(WebRequest& request, const ServerContext& server,
                    std::function<void(WebRequest&, LocalClient)> then) {
  // Turns check_session's Access into the LocalClient flag, for handlers that need only that flag.
  check_session(request, server, [then = std::move(then)](WebRequest& request, Access access) {
    then(request, local_client(request, access));
  });
}

}  // namespace quarrytide

namespace quarrytide {

namespace {

// A host text as compared: lower case, without one trailing dot of a fully qualified name.
std::string comparable_host(std::string_view host) {
  std::string lower = ascii_lower(split_host_port(host));
  // Example: "Example.ORG.:443" becomes "example.org". A lone "." is kept, because the size test
  // needs more than one character.
  if (lower.size() > 1 && lower.back() == '.') lower.pop_back();
  return lower;
}

// The port written after a host ("name:8443", "[::1]:8443"), or none.
std::optional<std::uint16_t> explicit_port(std::string_view authority) {
  const auto colon = authority.rfind(':');
  // A ']' after the last colon means that colon sits inside an IPv6 literal, so there is no port:
  // "[::1]" gives nothing.
  if (colon == std::string_view::npos || authority.substr(colon).find(']') != std::string_view::npos) return std::nullopt;
  const auto digits = authority.substr(colon + 1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The end check rejects trailing text such as "80x". An empty tail, a sign, or a number above
  // 65535 also gives nothing.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || port > 65535) {
    return std::nullopt;
  }
  // "[::1]" alone has colons but no port: only a colon after the brackets, or the only one, counts.
  if (authority.front() != '[' && authority.find(':') != colon) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// Every scheme other than "https" counts as port 80.
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

ServerNames ServerNames::of_listener(std::string_view listen, std::string_view bound_address, std::uint16_t port) {
  ServerNames names;
  names.port = port;
  // The bound address comes bare (an IPv6 one without brackets), the listen text with its port.
  for (const std::string& host : {comparable_host(listen), ascii_lower(bound_address)}) {
    if (host == "0.0.0.0" || host == "::" || host.empty()) {
      names.every_address = true;
    } else {
      names.names.push_back(host);
    }
  }
  // PUBLIC_HOST may carry a port. Its host joins names so that allows accepts it, and its port,
  // when given, is kept for same_origin.
  if (const auto configured = read_setting(setting::PUBLIC_HOST)) {
    const auto trimmed = trim_white_space(*configured);
    if (!trimmed.empty()) {
      names.public_host = comparable_host(trimmed);
      names.public_port = explicit_port(trimmed);
      names.names.push_back(*names.public_host);
    }
  }
  return names;
}

bool ServerNames::allows(std::string_view host) const {
  const std::string name = comparable_host(host);
  if (name.empty()) return false;
  if (is_local_host(name)) return true;
  if (std::ranges::find(names, name) != names.end()) return true;
  return every_address && sys::is_ip_address(name);
}

bool ServerNames::same_origin(std::string_view origin, std::string_view host, std::string_view scheme) const {
  const auto scheme_end = origin.find("://");
  // An origin without "://", such as "null", is never the same origin.
  if (scheme_end == std::string_view::npos) return false;
  const auto origin_scheme = origin.substr(0, scheme_end);
  const auto authority = origin.substr(scheme_end + 3);
  if (public_host && comparable_host(authority) == *public_host) {
    // A page on another port or scheme of the public name is another site's.
    return ascii_lower(origin_scheme) == scheme &&
           explicit_port(authority).value_or(default_port(scheme)) == public_port.value_or(default_port(scheme));
  }
  // The authority must equal the request's Host byte for byte, so a difference in case, or a
  // default port written on one side only, fails.
  return authority == host && allows(authority);
}

WebResponse misdirected_response() {
  WebResponse response;
  response.status = 421;
  return response;
}

}  // namespace quarrytide
