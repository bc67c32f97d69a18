// The names the run board shows for the collections of a command: each profile's name mapped to
// the name its collection carries (its label). Set once per process; later settings are ignored.
// Safe from any thread.
#pragma once

#include <map>
#include <string>

namespace quarrytide {

using ShownNames = std::map<std::string, std::string>;

// Stores the map unless one is there; returns whether it was stored.
bool set_shown_names(ShownNames names);

// A copy of the stored map; empty before it was set.
ShownNames shown_names();

}  // namespace quarrytide
