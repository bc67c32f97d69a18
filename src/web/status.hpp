// GET /status: the status document of every collection, for monitors, evaluated on the blocking
// pool so that the server stays responsive while it is polled.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "web/web_message.hpp"

namespace quarrytide {

struct ServerContext;

// The status document of the current configuration as compact JSON text, or the text of the
// failure to write it. Blocking: reads the state store.
[[nodiscard]] std::expected<std::string, std::string> status_task(const ServerContext& server);

// The handler: 200 "application/json" with the document, or 500 with the failure's text.
Handler status_handler(std::shared_ptr<ServerContext> server);

}  // namespace quarrytide
