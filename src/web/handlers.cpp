#include "web/handlers.hpp"

#include "web/web_error.hpp"

namespace quarrytide {

void health_handler(WebRequest&, Respond respond) { respond(plain_text_response(200, "ok")); }

void fallback_not_found(WebRequest&, Respond respond) {
  respond(web_error_response(web_error::NotFound{Missing::Page}));
}

void fallback_not_found_inner(WebRequest& request, Respond respond) { fallback_not_found(request, std::move(respond)); }

}  // namespace quarrytide
