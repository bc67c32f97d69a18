#include "web/layers.hpp"

#include "base/i18n.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

void language_middleware(WebRequest& request, const Handler& next, Respond respond) {
  auto language = request_language(request.headers.get("accept-language"));
  request.language = language.bundle;
  TaskLanguageBinding bound(language.bundle);
  next(request, [respond = std::move(respond),
                 content_language = std::move(language.content_language)](WebResponse response) {
    if (!content_language.empty() && is_visible_header_value(content_language)) {
      response.headers.set("content-language", content_language);
    }
    response.headers.append("vary", "accept-language");
    respond(std::move(response));
  });
}

void apply_security_headers(WebResponse& response) {
  response.headers.set("content-security-policy",
                       "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
  response.headers.set("x-content-type-options", "nosniff");
  response.headers.set("referrer-policy", "same-origin");
  response.headers.set("cross-origin-opener-policy", "same-origin");
  response.headers.set("cross-origin-resource-policy", "same-origin");
}

void security_headers(WebRequest& request, const Handler& next, Respond respond) {
  next(request, [respond = std::move(respond)](WebResponse response) {
    apply_security_headers(response);
    respond(std::move(response));
  });
}

void pass_through(WebRequest& request, const Handler& next, Respond respond) { next(request, std::move(respond)); }

void closed_guard(WebRequest&, const Handler&, Respond respond) {
  respond(plain_text_response(401, message_text("hint-log-in-first")));
}

}  // namespace quarrytide
