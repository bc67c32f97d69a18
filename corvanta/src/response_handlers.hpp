// The two standard handlers services attach to an `HttpExchange` step. Each owns its list of
// expected statuses, is called once with the exchange's result and drops the response once judged.
#pragma once

#include <cstdint>
#include <vector>

#include <corvanta/plan.hpp>

namespace corvanta {

// Done for a listed status; any other response (2xx included) fails with the failed-response
// error of `check_response`'s classification; an exchange error fails with itself.
[[nodiscard]] Plan::HttpHandler expect_status_in_list(std::vector<std::uint16_t> expected);

// Done for a 2xx or listed status, as `check_response` decides; otherwise the same failures.
[[nodiscard]] Plan::HttpHandler expect_success_status(std::vector<std::uint16_t> expected = {});

}  // namespace corvanta
