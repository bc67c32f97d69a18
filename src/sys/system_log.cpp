/*
 * Writes each error to syslog, opening and closing the log around every entry.
 */
#include "sys/system_log.hpp"

#include <syslog.h>

#include <string>

namespace quarrytide::sys {

namespace {

class Syslog final : public SystemLog {
 public:
  void write_error(std::string_view text) override {
    const std::string entry(text);
    ::openlog("quarrytide", LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "%s", entry.c_str());
    ::closelog();
  }
};

}  // namespace

SystemLog& system_log() {
  static Syslog log;
  return log;
}

}  // namespace quarrytide::sys
