// Running one HTTP/1.1 request to its final response: the proxy choice, a kept-alive connection
// or a new one (direct, through an HTTP proxy, or through a CONNECT tunnel, TLS for https), the
// request, the response under the request's limits, one retry when a reused connection turns
// out to be dead, and redirects. The agent's idle connections and TLS configurations live in
// `AgentCaches`, shared by every thread that sends through the agent.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include <corvanta/blocking/client.hpp>
#include <corvanta/error.hpp>

namespace corvanta {

// The TLS configurations (one per verification setting) and the idle connections of an agent.
class AgentCaches;
[[nodiscard]] std::shared_ptr<AgentCaches> new_agent_caches();

// The final response, whatever its status, or why there is none: `Transport` when the request
// did not go out, `Unconfirmed` when the exchange broke off after it did. Blocks the caller, at
// most for `exchange_time_limit` of the request: past it, the stage at work fails as timed out.
[[nodiscard]] std::expected<HttpResponse, Error> http_execute(const Agent& agent, const HttpRequest& request);

// The headers that follow a redirect which drops the body (all but the body's own), and one that
// changes the origin (only those that say nothing about the sender).
[[nodiscard]] bool keeps_header_without_body(std::string_view name);
[[nodiscard]] bool keeps_header_across_origins(std::string_view name);

// How long one call may take over all its connections, redirects, reads and writes: the connect
// time-out and three read time-outs (sending, waiting for the head, reading the body), at most
// `max_exchange_time`. Each read and write is bounded by the read time-out as well.
inline constexpr Duration max_exchange_time = Duration::from_seconds(600);
[[nodiscard]] Duration exchange_time_limit(const HttpRequest& request);

// The limits of the keep-alive pool: idle connections per origin, and how long one is kept.
inline constexpr std::size_t max_idle_per_key = 32;
inline constexpr Duration max_idle_time = Duration::from_seconds(90);

// The idle connections the agent holds at the moment, over all origins.
[[nodiscard]] std::size_t idle_connection_count(const Agent& agent);

}  // namespace corvanta
