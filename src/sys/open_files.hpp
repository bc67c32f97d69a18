// The process's limit of open file descriptors.
#pragma once

namespace quarrytide::sys {

// Raises the soft limit of open files to the hard limit; nothing happens when that fails.
void raise_open_file_limit();

}  // namespace quarrytide::sys
