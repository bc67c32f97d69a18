// Gotify: one JSON post of each message to a Gotify server's message endpoint, authorised by an
// application token in the "X-Gotify-Key" header.
#pragma once

#include <expected>
#include <memory>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_gotify_url(const NotifyUrl& url);

}  // namespace corvanta
