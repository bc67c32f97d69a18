/*
 * fmt_notify_error renders an Error for people, and describe_error renders it in a debug form.
 * Both visit the variant in kind() with one lambda per alternative and recurse through Context
 * chains. HTTP-like errors share http_text, which falls back to the fixed explanations of
 * http_status_explanation when no reason was given.
 */
#include <corvanta/error.hpp>

#include <fmt/format.h>

namespace corvanta {

namespace {

// Merges the lambdas into one visitor for std::visit; the deduction guide lets the braced
// initializer infer their types.
template <typename... Callables>
struct Overloaded : Callables... {
  using Callables::operator()...;
};
template <typename... Callables>
Overloaded(Callables...) -> Overloaded<Callables...>;

// A given reason wins: 404 with reason "gone" gives "HTTP 404: gone", and with none gives "HTTP
// 404 Page not found.". An unlisted status with no reason ends in a bare space.
std::string http_text(std::uint16_t status, const std::string& reason) {
  if (!reason.empty()) return fmt::format("HTTP {}: {}", status, reason);
  return fmt::format("HTTP {} {}", status, http_status_explanation(status));
}

}  // namespace

Error error_with_context(Error source, std::string context) {
  // The wrapped error is moved into a shared, immutable source, so copies of the result share one
  // inner error.
  return Error{Error::Context{std::move(context), std::make_shared<const Error>(std::move(source))}};
}

std::string_view http_status_explanation(std::uint16_t status) {
  switch (status) {
    case 400: return "Bad Request - Unsupported Parameters.";
    case 401: return "Verification Failed.";
    case 403: return "Forbidden";
    case 404: return "Page not found.";
    case 405: return "Method not allowed.";
    case 429: return "Too many requests.";
    case 500: return "Internal server error.";
    case 502: return "Bad gateway.";
    case 503: return "Servers are overloaded.";
    default: return "";
  }
}

std::string fmt_notify_error(const Error& error) {
  // Unconfirmed reads the same as Transport, and RateLimited the same as Http, so the wait time
  // never appears in this form.
  return std::visit(
      Overloaded{
          [](const Error::InvalidUrl& e) { return "invalid URL: " + e.text; },
          [](const Error::UnknownScheme& e) { return fmt::format("unsupported URL scheme: {}://", e.scheme); },
          [](const Error::Config& e) { return fmt::format("{}: {}", e.service, e.reason); },
          [](const Error::Message& e) { return "invalid message: " + e.text; },
          [](const Error::Transport& e) { return "transport error: " + e.text; },
          [](const Error::Unconfirmed& e) { return "transport error: " + e.text; },
          [](const Error::Http& e) { return http_text(e.status, e.reason); },
          [](const Error::RateLimited& e) { return http_text(e.status, e.reason); },
          [](const Error::Service& e) { return "service error: " + e.text; },
          [](const Error::Unsupported& e) { return "unsupported: " + e.text; },
          [](const Error::Context& e) {
            // Each wrapper puts its text before the inner message, as in "sending: HTTP 429 Too
            // many requests."; a missing source leaves the text ending after the colon and space.
            return fmt::format("{}: {}", e.context, e.source ? fmt_notify_error(*e.source) : "");
          },
      },
      error.kind());
}

std::string to_text(const Error& error) { return fmt_notify_error(error); }

std::string describe_error(const Error& error) {
  return std::visit(
      Overloaded{
          [](const Error::InvalidUrl& e) { return fmt::format("InvalidUrl({:?})", e.text); },
          [](const Error::UnknownScheme& e) { return fmt::format("UnknownScheme({:?})", e.scheme); },
          [](const Error::Config& e) {
            return fmt::format("Config {{ service: {:?}, reason: {:?} }}", e.service, e.reason);
          },
          [](const Error::Message& e) { return fmt::format("Message({:?})", e.text); },
          [](const Error::Transport& e) { return fmt::format("Transport({:?})", e.text); },
          [](const Error::Unconfirmed& e) { return fmt::format("Unconfirmed({:?})", e.text); },
          [](const Error::Http& e) {
            return fmt::format("Http {{ status: {}, reason: {:?} }}", e.status, e.reason);
          },
          [](const Error::RateLimited& e) {
            // The wait prints as seconds with nanoseconds padded to nine digits, so 1.5 seconds
            // shows as Some(1.500000000s).
            std::string wait = e.retry_after
                                   ? fmt::format("Some({}.{:09}s)", e.retry_after->seconds,
                                                 e.retry_after->nanoseconds)
                                   : "None";
            return fmt::format("RateLimited {{ status: {}, reason: {:?}, retry_after: {} }}",
                               e.status, e.reason, wait);
          },
          [](const Error::Service& e) { return fmt::format("Service({:?})", e.text); },
          [](const Error::Unsupported& e) { return fmt::format("Unsupported({:?})", e.text); },
          [](const Error::Context& e) {
            // A missing source prints None, matching the absent retry_after above.
            return fmt::format("Context {{ context: {:?}, source: {} }}", e.context,
                               e.source ? describe_error(*e.source) : "None");
          },
      },
      error.kind());
}

}  // namespace corvanta
