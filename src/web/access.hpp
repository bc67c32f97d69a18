// Who a web request comes from. Every request is classified once by what it carries: the admin
// token or the metrics token as a bearer token, or a session cookie naming a login session kept in
// the state store (`Access`, cached in the request). Also the session cookie's two names and its
// Set-Cookie values, the session records' digests, and `LocalClient`: whether a logged-in browser
// runs on the server's own computer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state_store.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

struct ServerContext;

// The cookie's name when the login came over HTTPS (a proxy said so), and otherwise.
inline constexpr std::string_view secure_session_cookie = "__Host-quarrytide";
inline constexpr std::string_view session_cookie = "quarrytide";
// A session lasts 365 days; nothing renews it.
inline constexpr long long session_lifetime_seconds = 31'536'000;

// Whether `given` is exactly `configured`, compared in constant time over equal lengths. An empty
// configured token matches nothing.
bool tokens_match(std::string_view configured, std::string_view given);

// The rest of the first Authorization header after "Bearer " (exact case, one blank), untrimmed,
// when that header is printable ASCII (tab allowed); else nothing.
std::optional<std::string_view> bearer_token(const WebRequest& request);

// The value of the first pair of one Cookie header value named exactly `name` (pieces split at
// ";" and trimmed; "name=" gives an empty value), or nothing.
std::optional<std::string_view> find_cookie(std::string_view name, std::string_view header_value);

// The named cookie among all Cookie headers of the request, in their order; a header value with a
// byte outside printable ASCII (tab allowed) is skipped.
std::optional<std::string> session_cookie_value(const HeaderList& headers, std::string_view name);

// The key of a session record: the hexadecimal SHA-256 of the cookie's value.
std::string session_key(std::string_view secret);

// The token digest of a session record: the same digest of the admin token and the account of the
// client that logged in (none: a client on another computer). A session serves only while both
// are the same: a new token ends every session, and a cookie carried to another account of this
// computer (browsers send a loopback cookie to every port of the address) opens nothing there.
std::string session_binding(std::string_view admin_token, const ClientAddress& client);

// The Set-Cookie value that creates a session, and the one that ends the cookie.
std::string session_set_cookie(std::string_view name, std::string_view secret);
std::string session_expired_cookie(std::string_view name);

// The state store of the server's services, read under the context's lock; none before the
// first configuration or in a process without a store.
std::optional<StateStore> state_store_of(const ServerContext& server);

// The request's `Access`; `then` gets it, at once when the request has it already or carries no
// session cookie, else after the session lookup on the blocking pool. The result is kept in the
// request. Never fails: a store error or a stale record reads as `Anonymous`.
void check_session(WebRequest& request, const ServerContext& server, std::function<void(WebRequest&, Access)> then);

// Whether the browser of a request with this access runs on this computer: it is logged in with
// a session, its peer is a loopback address (127.0.0.0/8 or ::1), it sent no "x-forwarded-for",
// and its Host names localhost (any case), a 127.x.y.z address or ::1.
struct LocalClient {
  bool local = false;
};
LocalClient local_client(const WebRequest& request, Access access);

// The request's `LocalClient`, after `check_session`.
void extract_access(WebRequest& request, const ServerContext& server,
                    std::function<void(WebRequest&, LocalClient)> then);

// The names a request may give in its Host header: localhost, every loopback address, the host of
// the listen setting and the bound address, and the name a reverse proxy forwards
// (`QUARRYTIDE_PUBLIC_HOST`). A page that another name leads to (a rebinding page: a name of its
// own that it turns to this computer's address) reaches nothing. When the server listens on every
// address, any IP address literal is its own too: a rebinding page needs a name.
struct ServerNames {
  std::vector<std::string> names;  // lower case, without port or brackets
  std::optional<std::string> public_host;
  std::optional<std::uint16_t> public_port;  // given with the public name; else the scheme's own
  std::uint16_t port = 0;  // the listening port; 0: unknown, any port
  bool every_address = false;

  // From the listen setting's text, the bound address and port, and QUARRYTIDE_PUBLIC_HOST.
  static ServerNames of_listener(std::string_view listen, std::string_view bound_address, std::uint16_t port);

  // Whether a Host value (with or without a port) names this server.
  bool allows(std::string_view host) const;
  // Whether an Origin value names a page of this server: its host is allowed and it is the
  // request's own Host, or it is the public name with the request's `scheme` ("http", or what the
  // proxy says in "x-forwarded-proto") and the public port (given with the name, else the
  // scheme's: 80 or 443).
  bool same_origin(std::string_view origin, std::string_view host, std::string_view scheme = "http") const;
};

// The 421 answer, without a body, for a Host that names another server.
WebResponse misdirected_response();

// A Host value's host: without a port (the digits after the last ":") and without the brackets of
// an IPv6 literal ("[::1]:32110" gives "::1").
std::string_view split_host_port(std::string_view host);

}  // namespace quarrytide
