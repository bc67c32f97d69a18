// The pages' part of the router: the handlers of the page routes that exist so far, each holding
// its own reference to the server's context, and the facts of the process that every page shows.
#pragma once

#include <memory>
#include <vector>

#include "ui/page_frame.hpp"
#include "web/router.hpp"

namespace quarrytide {

struct ServerContext;

// The computer's name (empty when unknown), the embedded assets' links and the style sheet's two
// colours, read once per process.
const PageChrome& process_page_chrome();

struct CommandNames;

// The bindings of the page routes, for `make_router`; the saved setup card's command lines are
// made of `commands` (the usual names when null).
std::vector<RouteBinding> page_route_bindings(std::shared_ptr<ServerContext> server,
                                              std::shared_ptr<const CommandNames> commands = nullptr);

}  // namespace quarrytide
