/*
 * Sends the fixed `/health` request through `sys::exchange_once` and judges the answer. A failed
 * exchange, or an answer that is not valid UTF-8, becomes `NotAnswering`. A first line whose
 * status token is not exactly "200" becomes `Unhealthy`. The local error category supplies the
 * UTF-8 cause, and the text functions add that cause only for `NotAnswering`.
 */
#include "server/health_probe.hpp"

#include <fmt/format.h>

#include "base/i18n.hpp"
#include "base/utf8_text.hpp"

namespace quarrytide {

namespace {

class HealthProblemCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "health answer"; }
  // The value is ignored: `NotUtf8` is the only problem, so every code of this category has the
  // same text.
  std::string message(int) const override { return message_text("health-cause-not-utf8"); }
};

// The answer as a quoted string: quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view text) { return fmt::format("{:?}", text); }

// A resolution error other than "no address" is wrapped with the resolver's own message, and "no
// address" gets its own message. Any other code, like a refused connection, keeps its plain
// message.
std::string cause_text(const std::error_code& code) {
  if (code.category() == sys::address_resolution_category() &&
      code != sys::make_error_code(sys::AddressResolution::NoAddress)) {
    return message_text_with_args("health-cause-unresolved", {{"error", code.message()}});
  }
  if (code == sys::make_error_code(sys::AddressResolution::NoAddress)) return message_text("health-cause-no-address");
  return code.message();
}

}  // namespace

const std::error_category& health_problem_category() {
  static const HealthProblemCategory category;
  return category;
}

// The value is the enum's, so `NotUtf8` is 1; a zero would make the error code read as no error.
std::error_code make_error_code(HealthProblem problem) {
  return std::error_code(static_cast<int>(problem), health_problem_category());
}

std::string to_text(const HealthError& error) {
  if (const auto* silent = std::get_if<HealthError::NotAnswering>(&error.reason)) {
    return message_text_with_args("health-error-not-answering", {{"listen", silent->listen}});
  }
  const auto& unhealthy = std::get<HealthError::Unhealthy>(error.reason);
  return message_text_with_args("health-error-unhealthy", {{"answer", quoted_text(unhealthy.answer)}});
}

std::string to_long_text(const HealthError& error) {
  std::string text = to_text(error);
  if (const auto* silent = std::get_if<HealthError::NotAnswering>(&error.reason)) {
    text += ": " + cause_text(silent->source);
  }
  return text;
}

std::string to_debug_text(const HealthError& error) {
  if (const auto* silent = std::get_if<HealthError::NotAnswering>(&error.reason)) {
    return fmt::format("NotAnswering {{ listen: {}, source: {} }}", quoted_text(silent->listen), silent->source.message());
  }
  return fmt::format("Unhealthy {{ answer: {} }}", quoted_text(std::get<HealthError::Unhealthy>(error.reason).answer));
}

std::expected<void, HealthError> judge_health_answer(std::string_view listen, const sys::TcpAnswer& answer) {
  std::string_view text = answer.bytes;
  const auto line_end = text.find('\n');
  std::string_view first = text.substr(0, line_end);
  if (first.ends_with('\r')) first.remove_suffix(1);
  // A cut answer may end inside a character; only the complete part is judged.
  const std::string_view checked = answer.truncated ? first : text;
  if (!is_valid_utf8(checked)) {
    return std::unexpected(
        HealthError{HealthError::NotAnswering{std::string(listen), make_error_code(HealthProblem::NotUtf8)}});
  }
  // The status is the token after the first space, up to the next space. "HTTP/1.1 200 OK" gives
  // "200" and succeeds. "HTTP/1.1 2000 OK", or a line with no space at all, falls through to
  // `Unhealthy`.
  const auto space = first.find(' ');
  if (space != std::string_view::npos) {
    std::string_view status = first.substr(space + 1);
    status = status.substr(0, status.find(' '));
    if (status == "200") return {};
  }
  // The kept answer is the first line without its line end, shown quoted by `to_text`.
  return std::unexpected(HealthError{HealthError::Unhealthy{std::string(first)}});
}

std::expected<void, HealthError> health_probe(std::string_view listen, const sys::TcpExchangeLimits& limits) {
  auto answer = sys::exchange_once(listen, health_request, limits);
  if (!answer) return std::unexpected(HealthError{HealthError::NotAnswering{std::string(listen), answer.error()}});
  return judge_health_answer(listen, *answer);
}

}  // namespace quarrytide
