/*
 * Caps glibc's allocator at two arenas, and trims free memory from every arena back to the system.
 */
#include "sys/free_memory.hpp"

#include <malloc.h>

namespace quarrytide::sys {

void limit_allocator_arenas() { ::mallopt(M_ARENA_MAX, 2); }

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace quarrytide::sys
