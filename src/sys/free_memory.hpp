// The allocator's hold on memory the process no longer uses. By default every thread that
// allocates at once gets an arena of its own, and memory freed in an arena stays with the process;
// a resident server whose runs each start threads would keep what every run ever used.
#pragma once

namespace quarrytide::sys {

// Keeps the allocator to two arenas for the rest of the process; call before other threads start.
void limit_allocator_arenas();

// Gives the free memory of every arena back to the system.
void give_back_free_memory();

}  // namespace quarrytide::sys
