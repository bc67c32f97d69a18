#include "web/router.hpp"

#include <array>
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
constexpr std::string_view POST = "POST";
constexpr std::string_view DELETE = "DELETE";

const std::vector<RouteEntry>& routes() {
  using enum RouteKind;
  constexpr auto M = RouteGroup::Metrics;
  constexpr auto A = RouteGroup::Admin;
  constexpr auto P = RouteGroup::Public;
  static const std::vector<RouteEntry> table = {
      {Metrics, M, {GET}},
      {Status, M, {GET}},
      {Collections, A, {GET}},
      {Events, A, {GET}},
      {Collection, A, {GET}},
      {Run, A, {GET, DELETE}},
      {Step, A, {DELETE}},
      {Repo, A, {GET}},
      {Logout, A, {POST}},
      {Runs, A, {POST}},
      {Refresh, A, {POST}},
      {Setup, A, {GET, POST}},
      {SetupFree, A, {GET}},
      {SetupSize, A, {GET}},
      {SetupFolder, A, {POST}},
      {CollectionRuns, A, {POST, DELETE}},
      {NewRun, A, {GET}},
      {CollectionRefresh, A, {POST}},
      {CollectionFolder, A, {POST}},
      {Failure, A, {DELETE}},
      {RepoRuns, A, {POST}},
      {RepoRefresh, A, {POST}},
      {Snapshot, A, {GET}},
      {SnapshotDownload, A, {GET}},
      {SnapshotDiff, A, {GET}},
      {Find, A, {GET}},
      {CollectionNotifications, A, {POST}},
      {SetupNotifications, A, {POST}},
      {Health, P, {GET}},
      {Login, P, {GET, POST}},
      {Asset, P, {GET}},
  };
  return table;
}

void not_implemented(WebRequest&, Respond respond) {
  respond(plain_text_response(501, message_text("web-not-implemented")));
}

// Decodes the matched parameters in place, or answers 400 without calling `handler`.
Handler decoding_parameters(Handler handler) {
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

std::string allow_value(const RouteEntry& entry) {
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
  std::vector<Served> served;  // by the matcher's index
  Handler fallback;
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
  for (const auto& raw : match->parameters) request.parameters.push_back({raw.name, std::string(raw.value)});
  const auto& served = routes_->served[match->index];
  auto method = served.methods.find(request.method);
  if (method == served.methods.end() && request.method == "HEAD") method = served.methods.find(GET);
  if (method == served.methods.end()) {
    served.other_method(request, std::move(respond));
    return;
  }
  method->second(request, std::move(respond));
}

std::span<const RouteEntry> route_table() { return routes(); }

std::shared_ptr<const Router> make_router(std::vector<RouteBinding> bindings, RouterLayers layers) {
  bindings.insert(bindings.begin(), {RouteBinding{RouteKind::Health, GET, health_handler},
                                     RouteBinding{RouteKind::Asset, GET, serve_asset}});
  const auto outer = [&](Handler inner) {
    return with_layer(layers.host, with_layer(language_middleware,
                                              with_layer(security_headers, with_layer(layers.page, std::move(inner)))));
  };
  auto built = std::make_unique<Router::Routes>();
  for (const auto& entry : routes()) {
    Router::Routes::Served served;
    for (const auto method : entry.methods) {
      Handler handler = not_implemented;
      // The last binding of a route and method wins.
      for (const auto& binding : bindings) {
        if (binding.kind == entry.kind && binding.method == method) handler = binding.handler;
      }
      handler = decoding_parameters(std::move(handler));
      if (entry.group == RouteGroup::Metrics) handler = with_layer(layers.metrics_guard, std::move(handler));
      if (entry.group == RouteGroup::Admin) handler = with_layer(layers.admin_guard, std::move(handler));
      served.methods.emplace(std::string(method), outer(std::move(handler)));
    }
    served.other_method = outer([allow = allow_value(entry)](WebRequest& request, Respond respond) {
      fallback_not_found_inner(request, [allow, respond = std::move(respond)](WebResponse response) {
        response.headers.set("allow", allow);
        respond(std::move(response));
      });
    });
    const bool inserted = built->matcher.insert(route_template(Route{.kind = entry.kind}), built->served.size());
    (void)inserted;  // the table is fixed and free of overlaps
    built->served.push_back(std::move(served));
  }
  built->fallback = outer(fallback_not_found);
  return std::make_shared<const Router>(std::move(built));
}

WebResponse invalid_url_response(std::string_view reason) {
  return plain_text_response(400, message_text_with_args("web-invalid-url", {{"reason", std::string(reason)}}));
}

std::expected<RunPath, WebResponse> extract_run_path(const WebRequest& request) {
  RunPath path;
  path.collection = std::string(request.parameter("collection").value_or(""));
  if (const auto id = request.parameter("id")) {
    std::int64_t value = 0;
    const auto* begin = id->data();
    const auto* end = id->data() + id->size();
    if (begin != end && *begin == '+' && ++begin != end && *begin == '-') begin = end;
    const auto [at, error] = std::from_chars(begin, end, value);
    if (begin == end || error != std::errc() || at != end) {
      return std::unexpected(invalid_url_response(
          message_text_with_args("web-invalid-url-number", {{"name", "id"}, {"value", std::string(*id)}})));
    }
    path.id = value;
  }
  return path;
}

}  // namespace quarrytide
