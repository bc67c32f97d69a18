#pragma once
// The bytes of an outgoing request head: the check of the caller's headers, the request line
// with Host, User-Agent, Accept, Authorization, Proxy-Authorization and Content-Length filled in
// where the caller gave none, and the CONNECT head of a proxy tunnel. The client never sends
// Transfer-Encoding, Connection or a chunked body.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/http1/header.hpp>
#include <corvanta/http1/method.hpp>
#include <corvanta/http1/url.hpp>
#include <corvanta/net/proxy.hpp>

namespace corvanta {

// Nothing, or the reason of the first bad header: a name must be a non-empty token, a value must
// hold no NUL, CR or LF. The caller puts "bad request: " in front.
[[nodiscard]] std::optional<std::string> validate_request_headers(const std::vector<Header>& headers);

// The head (request line, headers and the empty line) of one request. With a proxy the target is
// in absolute form (plain http through a proxy). Room for a small body is reserved so that the
// caller can append it and write once.
[[nodiscard]] std::string write_request_head(std::string_view user_agent, Method method, const HttpUrl& url,
                                             const std::vector<Header>& headers, std::string_view body,
                                             const std::optional<ProxyEndpoint>& proxy);

[[nodiscard]] std::string write_connect_request(const HttpUrl& target, const ProxyEndpoint& proxy);

}  // namespace corvanta
