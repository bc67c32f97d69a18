// What every action route of the web UI starts with: its target read from the route (no
// `collection`: every collection; `collection`: that one; with `repo`: that repository of it) and
// checked against the loaded configuration, and who its notice is about.
#pragma once

#include <expected>
#include <string>

#include "ui/action_form.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

struct ServerContext;

// The route's target, or the finished 404 with the selection error's text when the configuration
// holds no such collection or repository.
[[nodiscard]] std::expected<ActionTarget, WebResponse> run_web_action(const ServerContext& server,
                                                                      const WebRequest& request);

// "Every collection" in the current language, or the collection's name as the configuration has
// it (the name given when it has none of that name).
std::string notice_subject(const ServerContext& server, const ActionTarget& target);

}  // namespace quarrytide
