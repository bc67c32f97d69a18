// The system's log: one entry of error priority under the ident "quarrytide", as syslog(3)
// writes it (the journal keeps it). `SystemLog` is the seam tests replace. Any thread.
#pragma once

#include <string_view>

namespace quarrytide::sys {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void write_error(std::string_view text) = 0;
};

// The real one, through syslog(3); a log that cannot be reached loses the entry silently.
SystemLog& system_log();

}  // namespace quarrytide::sys
