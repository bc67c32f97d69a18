// The web UI's router: the thirty-one routes in three access groups (metrics, admin, public),
// the not-found fallbacks, and the layers around them. A request is matched by its path, then by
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

enum class RouteGroup : std::uint8_t { Metrics, Admin, Public };

// One route of the table: its group and the methods it serves.
struct RouteEntry {
  RouteKind kind = RouteKind::Collections;
  RouteGroup group = RouteGroup::Public;
  std::vector<std::string_view> methods;
};

// The routes in the order of registration: the metrics group, the admin group, the public group.
std::span<const RouteEntry> route_table();

// The handler of one method of one route.
struct RouteBinding {
  RouteKind kind = RouteKind::Collections;
  std::string_view method;
  Handler handler;
};

// The layers that later parts of the web UI fill in: the page layer around everything, and the
// access guard of each protected group.
struct RouterLayers {
  Layer host = pass_through;
  Layer page = pass_through;
  Layer metrics_guard = closed_guard;
  Layer admin_guard = closed_guard;
};

class Router {
 public:
  // Answers the request through the layers, its route's handler or a fallback.
  void handle(WebRequest& request, Respond respond) const;

  struct Routes;
  explicit Router(std::unique_ptr<Routes> routes);
  ~Router();

 private:
  std::unique_ptr<Routes> routes_;
};

// The router with /health and /assets/{file} served and each binding in place; every other
// method of the table answers 501 until its handler is bound.
std::shared_ptr<const Router> make_router(std::vector<RouteBinding> bindings, RouterLayers layers = {});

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
