// Home Assistant: calls services of a Home Assistant instance through its REST API with a
// long-lived access token. A URL that names service targets ([domain.]service[:device,...]) calls
// each of them, with its devices one per call or in batches of ten; a URL without targets creates
// a persistent notification. Each call is a step of its own, so a retry repeats only the calls
// that failed.
#pragma once

#include <expected>
#include <memory>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_homeassistant_url(const NotifyUrl& url);

}  // namespace corvanta
