/*
 * Sets the calling thread's name and ignores any refusal from pthread.
 */
#include "sys/thread_name.hpp"

#include <pthread.h>

namespace quarrytide::sys {

void name_this_thread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

}  // namespace quarrytide::sys
