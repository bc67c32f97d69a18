#include "service.hpp"

namespace corvanta {

std::optional<std::string> Service::render_body(std::string_view /*text*/, BodyFormat /*format*/) const {
  return std::nullopt;
}

bool Service::split_after_render() const { return false; }

AccountIdentity Service::account_identity() const { return AccountIdentity::no_answer(); }

}  // namespace corvanta
