// The error of the last failed system call, read from errno.
#pragma once

#include <cerrno>
#include <system_error>

namespace quarrytide::sys {

inline std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace quarrytide::sys
