// The `notify` command: sends each selected collection's current status to its notification
// URLs now, whatever was notified before, showing each send as a busy line of the run board and
// then its outcomes; without a board each outcome is a log record. Every collection is tried,
// also after Ctrl-C.
#pragma once

#include "runs/run_vocabulary.hpp"

namespace quarrytide {

struct PreparedCommand;

// The outcome: the configuration's level, or failure when a notification was not delivered.
ResultLevel run_notify_command(PreparedCommand& prepared);

}  // namespace quarrytide
