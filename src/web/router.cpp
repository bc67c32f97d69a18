/*
 * Builds and runs the router. make_router checks the bindings against the route table and wraps
 * each handler in parameter decoding, the group's guard and the shared outer layers. It stores the
 * handlers by the matcher's index. Router::handle matches the path, copies the parameters into the
 * request, then picks the handler by method. The remaining helpers give the 400 answers for path
 * parameters that cannot be used.
 */
#include "web/router.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "base/i18n.hpp"
#include "base/utf8_text.hpp"
#include "web/assets.hpp"
#include "web/handlers.hpp"
#include "web/path_matcher.hpp"

namespace quarrytide {

namespace {

constexpr std::string_view GET = "GET";

// Decodes the matched parameters in place, or answers 400 without calling `handler`.
Handler decoding_parameters(Handler handler) {
  // The decoded value replaces the raw one in the request, so the handler only ever sees decoded
  // text. The first bad parameter ends the loop.
  return [handler = std::move(handler)](WebRequest& request, Respond respond) {
    for (auto& parameter : request.parameters) {
      auto decoded = percent_decode(parameter.value);
      if (!decoded || !is_valid_utf8(*decoded)) {
        respond(invalid_url_response(
            message_text_with_args("web-invalid-url-utf8", {{"name", std::string(parameter.name)}})));
        return;
      }
      parameter.value = std::move(*decoded);
    }
    handler(request, std::move(respond));
  };
}

// GET is followed by HEAD, since handle answers HEAD with GET's handler. Methods GET and POST give
// "GET, HEAD, POST".
std::string allow_value(const RouteRow& entry) {
  std::string allow;
  for (const auto method : entry.methods) {
    if (!allow.empty()) allow += ", ";
    allow += method;
    if (method == GET) allow += ", HEAD";
  }
  return allow;
}

}  // namespace

struct Router::Routes {
  PathMatcher matcher;
  struct Served {
    std::map<std::string, Handler, std::less<>> methods;
    Handler other_method;
  };
  // Position i holds the route that was inserted into the matcher with index i, so a match's index
  // reaches it directly.
  std::vector<Served> served;  // by the matcher's index
  Handler fallback;
  BodyAccess body_access;
};

Router::Router(std::unique_ptr<Routes> routes) : routes_(std::move(routes)) {}
Router::~Router() = default;

void Router::handle(WebRequest& request, Respond respond) const {
  const auto match = routes_->matcher.match(request.path);
  if (!match) {
    routes_->fallback(request, std::move(respond));
    return;
  }
  request.parameters.clear();
  // The raw values are views into request.path, so they are copied into owned strings before any
  // handler can change the request.
  for (const auto& raw : match->parameters) request.parameters.push_back({raw.name, std::string(raw.value)});
  const auto& served = routes_->served[match->index];
  auto method = served.methods.find(request.method);
  // An explicitly bound HEAD wins; otherwise HEAD falls back to the GET handler.
  if (method == served.methods.end() && request.method == "HEAD") method = served.methods.find(GET);
  if (method == served.methods.end()) {
    served.other_method(request, std::move(respond));
    return;
  }
  method->second(request, std::move(respond));
}

void Router::check_body_access(WebRequest& head, std::function<void(bool)> then) const {
  // Without a body access layer, every request is granted.
  if (!routes_->body_access) {
    then(true);
    return;
  }
  routes_->body_access(head, std::move(then));
}

std::string to_text(const RouteBindingFault& fault) {
  const std::string route = fault.method + " " + std::string(route_row(fault.kind).path);
  const auto key = [&] {
    switch (fault.fault) {
      case RouteBindingFault::Fault::Unbound: return "web-route-unbound";
      case RouteBindingFault::Fault::BoundTwice: return "web-route-bound-twice";
      case RouteBindingFault::Fault::NotServed: return "web-route-not-served";
    }
    // Reached only for a value outside the enum's three faults.
    return "web-route-unbound";
  }();
  return message_text_with_args(key, {{"route", route}});
}

std::expected<std::shared_ptr<const Router>, RouteBindingFault> make_router(std::vector<RouteBinding> bindings,
                                                                            RouterLayers layers) {
  // Health and assets are bound first, so a caller that also binds either of them gets BoundTwice.
  bindings.insert(bindings.begin(), {RouteBinding{RouteKind::Health, GET, health_handler},
                                     RouteBinding{RouteKind::Asset, GET, serve_asset}});
  // From the outside in, the layers are host, language, security headers and page, then the
  // route's own handler.
  const auto outer = [&](Handler inner) {
    return with_layer(layers.host, with_layer(language_middleware,
                                              with_layer(security_headers, with_layer(layers.page, std::move(inner)))));
  };
  for (const auto& binding : bindings) {
    const auto& served = route_row(binding.kind).methods;
    // This check runs over all bindings first, so a binding of an unserved method is reported
    // before any unbound method.
    if (std::ranges::find(served, binding.method) == served.end()) {
      return std::unexpected(RouteBindingFault{RouteBindingFault::Fault::NotServed, binding.kind,
                                               std::string(binding.method)});
    }
  }
  auto built = std::make_unique<Router::Routes>();
  for (const auto& entry : route_rows()) {
    Router::Routes::Served served;
    for (const auto method : entry.methods) {
      const auto is_this = [&](const RouteBinding& binding) {
        return binding.kind == entry.kind && binding.method == method;
      };
      // Every method of every table row needs exactly one binding: none gives Unbound, and two or
      // more give BoundTwice.
      const auto count = std::ranges::count_if(bindings, is_this);
      if (count != 1) {
        return std::unexpected(RouteBindingFault{
            count == 0 ? RouteBindingFault::Fault::Unbound : RouteBindingFault::Fault::BoundTwice, entry.kind,
            std::string(method)});
      }
      Handler handler = decoding_parameters(std::ranges::find_if(bindings, is_this)->handler);
      // The guard wraps the decoding handler, so access is checked before parameters are decoded.
      if (entry.group == RouteGroup::Metrics) handler = with_layer(layers.metrics_guard, std::move(handler));
      if (entry.group == RouteGroup::Admin) handler = with_layer(layers.admin_guard, std::move(handler));
      served.methods.emplace(std::string(method), outer(std::move(handler)));
    }
    // A matched path whose method the route does not serve gets the not-found answer plus the
    // Allow header. It passes through the outer layers but no guard.
    served.other_method = outer([allow = allow_value(entry)](WebRequest& request, Respond respond) {
      fallback_not_found_inner(request, [allow, respond = std::move(respond)](WebResponse response) {
        response.headers.set("allow", allow);
        respond(std::move(response));
      });
    });
    // The index given is the position this Served entry takes in served.
    const bool inserted = built->matcher.insert(std::string(entry.path), built->served.size());
    (void)inserted;  // the table is fixed and free of overlaps
    built->served.push_back(std::move(served));
  }
  built->fallback = outer(fallback_not_found);
  built->body_access = std::move(layers.body_access);
  return std::shared_ptr<const Router>(std::make_shared<const Router>(std::move(built)));
}

WebResponse invalid_url_response(std::string_view reason) {
  return plain_text_response(400, message_text_with_args("web-invalid-url", {{"reason", std::string(reason)}}));
}

std::expected<RunPath, WebResponse> extract_run_path(const WebRequest& request) {
  RunPath path;
  // A route without a collection parameter yields an empty collection.
  path.collection = std::string(request.parameter("collection").value_or(""));
  if (const auto id = request.parameter("id")) {
    std::int64_t value = 0;
    const auto* begin = id->data();
    const auto* end = id->data() + id->size();
    // from_chars accepts a leading minus but not a plus, so one leading plus is skipped and "+5"
    // reads as 5. A lone "+" or "+-5" leaves begin at end and is rejected.
    if (begin != end && *begin == '+' && ++begin != end && *begin == '-') begin = end;
    const auto [at, error] = std::from_chars(begin, end, value);
    // Empty text, a value beyond 64 bits, or trailing characters as in "12a" each answer 400,
    // naming the id and its value.
    if (begin == end || error != std::errc() || at != end) {
      return std::unexpected(invalid_url_response(
          message_text_with_args("web-invalid-url-number", {{"name", "id"}, {"value", std::string(*id)}})));
    }
    path.id = value;
  }
  return path;
}

}  // namespace quarrytide
