// The caller's half of the HTTP client: the `HttpRequest` record every service, the chat-template
// fetch and the program's downloads fill, the `HttpResponse` an exchange hands back, and the
// `Agent` that the requests of one operations object share. Executing a request belongs to the
// `Machine`. Plain values; a request is moved into the exchange that runs it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/duration.hpp>
#include <corvanta/http1/header.hpp>
#include <corvanta/http1/method.hpp>
#include <corvanta/net/proxy.hpp>

namespace corvanta {

inline constexpr Duration default_connect_timeout = Duration::from_seconds(5);
inline constexpr Duration default_read_timeout = Duration::from_seconds(30);
inline constexpr std::uint64_t default_body_limit = 16 * 1024 * 1024;

struct HttpRequest {
  Method method = Method::Get;
  std::string url;  // absolute http or https URL, read only when the request runs
  std::vector<Header> headers;
  Duration connect_timeout = default_connect_timeout;
  Duration read_timeout = default_read_timeout;
  std::shared_ptr<const std::string> body;  // bytes; empty when absent
  std::uint64_t body_limit = default_body_limit;  // largest response body accepted; 0: the 8 MiB cap
  bool verify_tls = true;
  bool follow_redirects = true;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // in received order; names compare without regard to ASCII case
  std::string body;

  // The first header of that name, compared without regard to ASCII case.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

inline constexpr std::string_view library_user_agent = "Corvanta/0.2.5";

class AgentCaches;

// What the requests of one operations object share. Copies share the caches (the TLS client
// settings and the idle connections, kept by the exchange); an agent without them pools nothing.
struct Agent {
  std::string user_agent{library_user_agent};
  std::string head_user_agent{library_user_agent};
  ProxySettings proxies;
  std::shared_ptr<AgentCaches> caches;
};

// Both User-Agent texts "Corvanta/0.2.5" and the proxies of the process environment.
[[nodiscard]] Agent agent_with_defaults();

}  // namespace corvanta
