/*
 * Raises the soft open-descriptor limit to the hard one, unless it is unreadable or already equal.
 */
#include "sys/open_files.hpp"

#include <sys/resource.h>

namespace quarrytide::sys {

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace quarrytide::sys
