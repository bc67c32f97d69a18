/*
 * Looks up response headers by name without regard to ASCII case, and builds an agent with proxies
 * from the environment and fresh caches.
 */
#include <corvanta/blocking/client.hpp>

#include "http1/exchange.hpp"
#include "text.hpp"

namespace corvanta {

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const Header& header : headers) {
    // When a name repeats, the first matching header wins.
    if (equals_ignoring_ascii_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

Agent agent_with_defaults() { return Agent{.proxies = proxies_from_env(), .caches = new_agent_caches()}; }

}  // namespace corvanta
