// Routers for tests that bind only the routes they exercise. The program's router refuses a
// route without its handler; here every method a test leaves unbound answers 501 "not bound in
// this test", so that such a test still reaches the layers, guards and fallbacks around it.
// Header-only: for the tests that link the web module.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "web/router.hpp"
#include "web/serve_web.hpp"

namespace quarrytide {

// `bindings` and a stub for every other method of the table but those the router binds itself
// (/health and /assets/{file}) and, with `web_layer_bound`, those the web layer's own
// `build_router` binds (status, metrics, login and logout).
inline std::vector<RouteBinding> bind_the_rest(std::vector<RouteBinding> bindings, bool web_layer_bound = false) {
  const auto bound_elsewhere = [&](RouteKind kind) {
    if (kind == RouteKind::Health || kind == RouteKind::Asset) return true;
    return web_layer_bound && (kind == RouteKind::Status || kind == RouteKind::Metrics || kind == RouteKind::Login ||
                               kind == RouteKind::Logout);
  };
  const Handler stub = [](WebRequest&, Respond respond) {
    respond(plain_text_response(501, "not bound in this test\n"));
  };
  for (const RouteRow& row : route_rows()) {
    if (bound_elsewhere(row.kind)) continue;
    for (const std::string_view method : row.methods) {
      const bool bound = std::ranges::any_of(
          bindings, [&](const RouteBinding& binding) { return binding.kind == row.kind && binding.method == method; });
      if (!bound) bindings.push_back({row.kind, method, stub});
    }
  }
  return bindings;
}

// The pages' bindings of a test that serves no page.
inline PageRoutes stub_pages() {
  return [](std::shared_ptr<ServerContext>) { return bind_the_rest({}, true); };
}

inline std::shared_ptr<const Router> must_route(std::expected<std::shared_ptr<const Router>, RouteBindingFault> router) {
  if (!router) {
    std::fprintf(stderr, "%s\n", to_text(router.error()).c_str());
    std::abort();
  }
  return std::move(*router);
}

// The router of `bindings`, every other route stubbed.
inline std::shared_ptr<const Router> make_test_router(std::vector<RouteBinding> bindings, RouterLayers layers = {}) {
  return must_route(make_router(bind_the_rest(std::move(bindings)), std::move(layers)));
}

}  // namespace quarrytide
