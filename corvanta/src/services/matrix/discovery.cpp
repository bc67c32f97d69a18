/*
 * Finds the base URL of a session's Matrix homeserver through the client well-known document and
 * caches the answer in the session's store. with_server_base first asks server_base_url. If the
 * cache is empty, matrix_well_known_url fetches the document, discover_homeserver checks the
 * m.homeserver base by requesting its versions path, and discover_identity checks any
 * m.identity_server entry before both are remembered. Each step runs as a continuation given to
 * start_server_request and ends by calling the FoundStep with whether discovery worked. A failure
 * records a warning and an error on the session and clears the cache.
 */
#include "services/matrix/discovery.hpp"

#include <fmt/format.h>

#include "parse.hpp"
#include "services/json_value.hpp"
#include "store.hpp"
#include "text.hpp"
#include "warnings.hpp"

namespace corvanta::matrix {

namespace {

constexpr std::string_view log_target = "corvanta::services::matrix::server::auth";
constexpr std::string_view base_key = "__discovery_base";
constexpr std::string_view identity_key = "__discovery_identity";
// The identity entry outlives the base entry, so a base entry alone never decides.
constexpr Duration base_lifetime = Duration::from_seconds(86'400);
constexpr Duration identity_lifetime = Duration::from_seconds(86'402);

void remember(ServerSession& session, const std::string& base, const std::string& identity) {
  // Both entries are written together, even when empty. An empty pair thus means "nothing to
  // discover", which differs from an empty cache.
  session.store->set(base_key, base, base_lifetime);
  session.store->set(identity_key, identity, identity_lifetime);
}

// The reply's own failure (the exchange's error, or the status) under the step that failed.
Plan discovery_failed(Session session, const ServerReply& reply, std::string_view reason, FoundStep next) {
  std::string step = fmt::format("Matrix Well-Known {}", reason);
  warn_and_record(log_target, step);
  // The cause is chosen in this order: the exchange's own error, then any status other than 0 and
  // 200 as an HTTP error, then a generic unusable-answer error. A 200 with a bad base_url gives
  // the last one.
  Error cause = reply.error ? *reply.error
              : reply.status != 0 && reply.status != 200 ? Error(Error::Http{reply.status, ""})
                                                          : Error(Error::Service{"unusable answer"});
  session->discovery_error = error_with_context(std::move(cause), std::move(step));
  // Clearing both entries makes server_base_url report nothing, so the next send discovers again
  // rather than reusing an earlier base.
  session->store->clear({std::string(base_key), std::string(identity_key)});
  return next(std::move(session), false);
}

ServerRequest discovery_request(std::string url) {
  return ServerRequest{.kind = ServerRequest::PathKind::Absolute,
                       .path = std::move(url),
                       .method = Method::Get};
}

// The "base_url" of a well-known member: trailing slashes removed, https, no query.
std::optional<std::string> member_base_url(const nlohmann::json& document, std::string_view member) {
  // A missing member, a member that is not an object, and a base_url that is not a string all give
  // nothing.
  const auto found = document.find(member);
  if (found == document.end() || !found->is_object()) return std::nullopt;
  const auto base = found->find("base_url");
  if (base == found->end() || !base->is_string()) return std::nullopt;
  std::string url = base->get<std::string>();
  while (url.ends_with('/')) url.pop_back();
  if (!is_https_base_url(url) || url.find('?') != std::string::npos) return std::nullopt;
  return url;
}

Plan identity_verified(Session session, ServerReply reply, std::string base, std::string identity, FoundStep next) {
  if (reply.status != 200)
    return discovery_failed(std::move(session), reply, "Identity URI Discovery Failed", std::move(next));
  // The identity server only has to answer 200; its body is not read.
  remember(*session, base, identity);
  return next(std::move(session), true);
}

Plan discover_identity(Session session, ServerReply reply, std::string base, nlohmann::json document, FoundStep next) {
  if (reply.status != 200) {
    return discovery_failed(std::move(session), reply, "Base URI Discovery Verification Failed", std::move(next));
  }
  // A document without m.identity_server still succeeds and is remembered with an empty identity.
  if (!document.contains("m.identity_server")) {
    remember(*session, base, "");
    return next(std::move(session), true);
  }
  // A present but unusable m.identity_server entry fails the whole discovery, even though the
  // homeserver base has already been verified.
  std::optional<std::string> identity = member_base_url(document, "m.identity_server");
  if (!identity) return discovery_failed(std::move(session), reply, "Identity URI Discovery Failed", std::move(next));
  ServerRequest request = discovery_request(*identity + "/_matrix/identity/v2");
  std::string url = request.path;
  return start_server_request(std::move(session), std::move(request), std::move(url),
                              [base = std::move(base), identity = std::move(*identity), next = std::move(next)](
                                  Session session, ServerReply reply) mutable {
                                return identity_verified(std::move(session), std::move(reply), std::move(base),
                                                         std::move(identity), std::move(next));
                              });
}

Plan discover_homeserver(Session session, ServerReply reply, FoundStep next) {
  // A 404, or a 200 whose body is null, false, zero or empty, means there is no delegation. Empty
  // entries are cached, so the configured server is used.
  const bool nothing_to_discover = reply.status == 404 || (reply.status == 200 && !json_truthy(reply.body));
  if (nothing_to_discover) {
    remember(*session, "", "");
    return next(std::move(session), true);
  }
  if (reply.status != 200) return discovery_failed(std::move(session), reply, "Base URI Discovery Failed", std::move(next));
  std::optional<std::string> base;
  // A truthy body that is not an object, such as a string, leaves base unset and fails as
  // m.homeserver.
  if (reply.body.is_object()) base = member_base_url(reply.body, "m.homeserver");
  if (!base) return discovery_failed(std::move(session), reply, "Base URI Discovery Failed (m.homeserver)", std::move(next));
  ServerRequest request = discovery_request(*base + "/_matrix/client/versions");
  std::string url = request.path;
  return start_server_request(std::move(session), std::move(request), std::move(url),
                              [base = std::move(*base), document = std::move(reply.body), next = std::move(next)](
                                  Session session, ServerReply reply) mutable {
                                return discover_identity(std::move(session), std::move(reply), std::move(base),
                                                         std::move(document), std::move(next));
                              });
}

}  // namespace

std::optional<std::string> server_base_url(const ServerSession& session) {
  const Config& config = *session.config;
  // Only secure URLs with discovery on consult the store; all others use the configured URL
  // directly.
  if (!config.discovery || !config.secure) return configured_base_url(config);
  const std::optional<nlohmann::json> base = session.store->get(base_key);
  // No entry at all means discovery has not run, and nothing tells the caller to run it.
  if (!base && !session.store->get(identity_key)) return std::nullopt;
  // A non-empty cached string is the discovered base. An empty string or any other value falls
  // back to the configured URL.
  if (base && base->is_string() && !base->get_ref<const std::string&>().empty()) return base->get<std::string>();
  return configured_base_url(config);
}

Plan matrix_well_known_url(Session session, FoundStep next) {
  ServerRequest request = discovery_request(configured_base_url(*session->config) + "/.well-known/matrix/client");
  // A homeserver without this document is the common case: the configured server is used.
  request.absent_is_normal = true;
  std::string url = request.path;
  return start_server_request(std::move(session), std::move(request), std::move(url),
                              [next = std::move(next)](Session session, ServerReply reply) mutable {
                                return discover_homeserver(std::move(session), std::move(reply), std::move(next));
                              });
}

Plan with_server_base(Session session, BaseStep next) {
  if (std::optional<std::string> base = server_base_url(*session)) return next(std::move(session), std::move(base));
  return matrix_well_known_url(std::move(session), [next = std::move(next)](Session session, bool found) mutable {
    std::optional<std::string> base;
    // After a successful discovery the cache is read again; a failed one passes no base on.
    if (found) base = server_base_url(*session).value_or(configured_base_url(*session->config));
    return next(std::move(session), std::move(base));
  });
}

Plan server_call(Session session, ServerRequest request, ReplyHandler handler) {
  return with_server_base(std::move(session), [request = std::move(request), handler = std::move(handler)](
                                                  Session session, std::optional<std::string> base) mutable {
    return run_server_request(std::move(session), std::move(request), base, std::move(handler));
  });
}

bool is_https_base_url(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  // The scheme must be https in any case, with no fragment and no user info. The authority ends at
  // the first "/" or "?".
  if (text.empty() || text.find('#') != std::string_view::npos) return false;
  if (text.size() < scheme.size() || ascii_lower(text.substr(0, scheme.size())) != scheme) return false;
  std::string_view authority = text.substr(scheme.size());
  authority = authority.substr(0, std::min(authority.find_first_of("/?"), authority.size()));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host keeps its brackets and may be followed only by ":port". Otherwise the
  // last colon splits host from port, so "h:8448" gives host "h" and port "8448".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    if (!rest.empty()) port = rest.substr(1);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    // At most five digits keep stoi in range, and the value must be 1 to 65535, so ":0" and
    // ":70000" fail.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return false;
  }
  // The host, brackets included for IPv6, must pass check_host_name with the default rules.
  return !host.empty() && check_host_name(host, HostRules{}).has_value();
}

}  // namespace corvanta::matrix
