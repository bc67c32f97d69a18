// The local probe of a running server: one plain HTTP request for `/health` to the listen
// address, bounded in time and size, and its error `HealthError`, whose texts are the catalog
// messages `health-error-<variant>`. Blocking; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "sys/tcp_exchange.hpp"

namespace quarrytide {

struct HealthError {
  // No server answered at `listen`; `source` is the network or decoding error.
  struct NotAnswering {
    std::string listen;
    std::error_code source;
  };
  // A server answered, with this first line instead of status 200.
  struct Unhealthy {
    std::string answer;
  };
  std::variant<NotAnswering, Unhealthy> reason;
};

// Decoding failures of an answer, as causes of `NotAnswering`.
enum class HealthProblem { NotUtf8 = 1 };
const std::error_category& health_problem_category();
std::error_code make_error_code(HealthProblem problem);

// The variant's message, without the cause.
std::string to_text(const HealthError& error);
// The message, then ": " and the cause for `NotAnswering`.
std::string to_long_text(const HealthError& error);
// The variant's name and fields.
std::string to_debug_text(const HealthError& error);

// The exact request sent.
inline constexpr std::string_view health_request =
    "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

// Success when the server at `listen` answers with status 200. Every limit that passes, like a
// refused connection, is `NotAnswering`.
[[nodiscard]] std::expected<void, HealthError> health_probe(std::string_view listen,
                                                            const sys::TcpExchangeLimits& limits = {});

// The verdict on an answer: success for status 200, else `Unhealthy` with its first line, or
// `NotAnswering` when it is not UTF-8.
[[nodiscard]] std::expected<void, HealthError> judge_health_answer(std::string_view listen,
                                                                   const sys::TcpAnswer& answer);

}  // namespace quarrytide

template <>
struct std::is_error_code_enum<quarrytide::HealthProblem> : std::true_type {};
