/*
 * Builds the two HTTP-result handlers. Each captures its own status list by move and passes an
 * exchange error straight through as the plan's failure. Otherwise it judges the response through
 * a ResponseView that carries only the status, the Retry-After header and the body.
 */
#include "response_handlers.hpp"

#include <utility>

#include "time.hpp"

namespace corvanta {
namespace {

ResponseView view_of(const HttpResponse& response) {
  return {response.status, response.header("retry-after"), response.body};
}

}  // namespace

Plan::HttpHandler expect_status_in_list(std::vector<std::uint16_t> expected) {
  return [expected = std::move(expected)](HttpResult result) -> Plan {
    if (!result) return Plan::fail(std::move(result.error()));
    if (status_code_in_list(result->status, expected)) return Plan::done();
    // An unlisted status fails here even when it is a 2xx, because `status_code_in_list` alone
    // decides success; the classification gets no extra context.
    return Plan::fail(classify_rate_limited_response(view_of(*result), std::nullopt));
  };
}

Plan::HttpHandler expect_success_status(std::vector<std::uint16_t> expected) {
  return [expected = std::move(expected)](HttpResult result) -> Plan {
    if (!result) return Plan::fail(std::move(result.error()));
    if (auto error = check_response(view_of(*result), expected)) return Plan::fail(std::move(*error));
    return Plan::done();
  };
}

}  // namespace corvanta
