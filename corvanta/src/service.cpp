/*
 * Gives the base Service the default answer for each of its optional hooks. Each default is an
 * empty list, an absent value or false, so a service that does not override a hook adds no limits,
 * rendering, resources, stores, closing plan or private values to a delivery. Every parameter is
 * ignored.
 */
#include <corvanta/service.hpp>

#include <corvanta/send_context.hpp>

namespace corvanta {

std::optional<MessageLimits> Service::message_limits(std::string_view /*title*/, std::string_view /*body*/,
                                                     BodyFormat /*format*/, const SendContext& /*context*/) const {
  return std::nullopt;
}

std::optional<std::string> Service::render_body(std::string_view /*text*/, BodyFormat /*format*/) const {
  return std::nullopt;
}

bool Service::split_after_render() const { return false; }

AccountIdentity Service::account_identity() const { return AccountIdentity::no_answer(); }

std::vector<FileOp> Service::local_resources(const SendContext& /*context*/) const { return {}; }

std::vector<HttpRequest> Service::remote_resources(const SendContext& /*context*/) const { return {}; }

std::vector<std::shared_ptr<Store>> Service::stores(const SendContext& /*context*/) const { return {}; }

std::optional<Plan> Service::closing_plan(SendContext& /*context*/) const { return std::nullopt; }

std::vector<std::string> Service::private_values() const { return {}; }

}  // namespace corvanta
