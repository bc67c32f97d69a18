// How long a Matrix message body may be. In the client-server mode a room event must stay below
// the homeserver's event size limit; the body (twice, when an HTML form goes along), the heading
// and an allowance for the rest of the event are counted as the JSON text they become, and the
// body maximum is chosen so that no piece cut to it can exceed the budget. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include <corvanta/notify_message.hpp>
#include <corvanta/send_context.hpp>

namespace corvanta::matrix {

struct Config;

// The length of the text as a JSON string without its quotes.
[[nodiscard]] std::uint64_t json_text_size(std::string_view text);
// The largest body part in JSON bytes whose event estimate stays within the budget.
[[nodiscard]] std::uint64_t body_byte_budget(std::string_view title, BodyFormat format);
// Title 250, the body maximum in characters, no line limit; the webhook modes answer 65000.
[[nodiscard]] MessageLimits matrix_message_limits(const Config& config, std::string_view title, std::string_view body,
                                                  BodyFormat format);

}  // namespace corvanta::matrix
