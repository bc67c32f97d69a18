// Feeds arbitrary bytes to the web server's request parser and every request it accepts to the
// router. Every answer must carry the security headers and a status the server gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "server/route.hpp"
#include "web/router.hpp"
#include "web/web_server.hpp"

namespace {

using namespace quarrytide;

// The router with every page's method answering 501: what the fuzzer tries is the parser, the
// layers and the routing around the pages.
std::shared_ptr<const Router> router_of_stubs() {
  const Handler stub = [](WebRequest&, Respond respond) { respond(plain_text_response(501, "stub\n")); };
  std::vector<RouteBinding> bindings;
  for (const RouteRow& row : route_rows()) {
    if (row.kind == RouteKind::Health || row.kind == RouteKind::Asset) continue;  // bound by the router
    for (const std::string_view method : row.methods) bindings.push_back({row.kind, method, stub});
  }
  auto router = make_router(std::move(bindings));
  if (!router) std::abort();
  return std::move(*router);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarrytide;
  static const auto router = router_of_stubs();
  static const WebLimits limits{.head_bytes = 4096, .body_bytes = 64 * 1024};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto request = parse_request_bytes(bytes, limits);
  if (!request) {
    if (request.error().answer && request.error().answer->status < 400) std::abort();
    return 0;
  }
  bool answered = false;
  router->handle(*request, [&](WebResponse answer) {
    answered = true;
    if (!answer.headers.get("content-security-policy") || !answer.headers.get("cross-origin-resource-policy")) {
      std::abort();
    }
    if (answer.status != 200 && answer.status != 400 && answer.status != 401 && answer.status != 404 &&
        answer.status != 501) {
      std::abort();
    }
  });
  if (!answered) std::abort();
  return 0;
}
