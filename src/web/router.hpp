// The web UI's router: the route table's thirty-one routes in their three access groups, one
// handler bound to each method of each, the not-found fallbacks, and the layers around them. A request is matched by its path, then by
// its method; a route with GET also answers HEAD. A known path with a method its route does not
// serve answers 404 with `Allow`, without the group's guard; a path that matches nothing answers
// 404. Parameters are percent-decoded, and must be valid UTF-8, before a handler sees them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/route.hpp"
#include "web/layers.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

// The handler of one method of one route.
struct RouteBinding {
  RouteKind kind = RouteKind::Collections;
  std::string_view method;
  Handler handler;
};

// Why bindings make no router: a method of the table that nothing binds, one bound twice, or a
// binding of a method its route does not serve. Only a fault of the program causes it.
struct RouteBindingFault {
  enum class Fault : std::uint8_t { Unbound, BoundTwice, NotServed };
  Fault fault = Fault::Unbound;
  RouteKind kind = RouteKind::Collections;
  std::string method;
};

// The fault with its method and path, from the catalog.
std::string to_text(const RouteBindingFault& fault);

// The layers that later parts of the web UI fill in: the page layer around everything, and the
// access guard of each protected group.
struct RouterLayers {
  Layer host = pass_through;
  Layer page = pass_through;
  Layer metrics_guard = closed_guard;
  Layer admin_guard = closed_guard;
  // None: every request may send a body as large as the transport takes.
  BodyAccess body_access;
};

class Router {
 public:
  // Answers the request through the layers, its route's handler or a fallback.
  void handle(WebRequest& request, Respond respond) const;

  // Whether the request of this head may send a larger body than one without access (the layers'
  // `body_access`); `then` may come later, on the runtime's thread.
  void check_body_access(WebRequest& head, std::function<void(bool granted)> then) const;

  struct Routes;
  explicit Router(std::unique_ptr<Routes> routes);
  ~Router();

 private:
  std::unique_ptr<Routes> routes_;
};

// The router with /health and /assets/{file} served and each binding in place. Every other
// method of every route of the table must be bound exactly once: else the first fault found.
[[nodiscard]] std::expected<std::shared_ptr<const Router>, RouteBindingFault> make_router(
    std::vector<RouteBinding> bindings, RouterLayers layers = {});

// The path parameters of the run routes.
struct RunPath {
  std::string collection;
  std::optional<std::int64_t> id;  // none on a path without an id
};

// The matched `collection` and, when the route has it, `id` as a signed 64-bit decimal number;
// else the router's 400 "Invalid URL: …" answer.
[[nodiscard]] std::expected<RunPath, WebResponse> extract_run_path(const WebRequest& request);

// The router's 400 answer for a path parameter it cannot use.
WebResponse invalid_url_response(std::string_view reason);

}  // namespace quarrytide
