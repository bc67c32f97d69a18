// The program's router: the web layer's handlers and the pages' bind every route of the table,
// each method once, so that the server starts.
#include "ui/page_routes.hpp"

#include <gtest/gtest.h>

#include "server/server_context.hpp"
#include "web/router.hpp"
#include "web/serve_web.hpp"

namespace quarrytide {
namespace {

TEST(PageRoutes, WithTheWebLayersOwnTheyBindEveryRouteOnce) {
  const auto server = std::make_shared<ServerContext>();
  const auto router = build_router(server, WebHooks{.pages = [](std::shared_ptr<ServerContext> context) {
                                     return page_route_bindings(std::move(context));
                                   }});
  EXPECT_TRUE(router) << to_text(router.error());
}

}  // namespace
}  // namespace quarrytide
