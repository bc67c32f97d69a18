// The name the system shows for a thread (in `top -H`, `ps -L` and a debugger), at most 15 bytes
// long. Safe from any thread.
#pragma once

namespace quarrytide::sys {

// Names the calling thread; a name the system refuses (a longer one) leaves it as it was.
void name_this_thread(const char* name);

}  // namespace quarrytide::sys
