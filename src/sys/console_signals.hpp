// Console control events on Linux: SIGINT (Ctrl-C), SIGQUIT (Ctrl-Break), SIGTERM (a stop) and
// SIGHUP (the terminal closed). The signal handlers only write the signal's number to a pipe; a
// thread of the facility's own reads it and calls the program's handler once per event, in order,
// outside any signal context. Installed once per process; the thread lives until the process
// ends and is never joined.
#pragma once

#include <expected>
#include <functional>
#include <system_error>

namespace quarrytide::sys {

// Installs `handler`. A second installation in one process fails with
// `std::errc::device_or_resource_busy`; a pipe, a signal action or the thread that cannot be made
// fails with the operating system's error, and then nothing stays installed.
[[nodiscard]] std::expected<void, std::error_code> install_console_control_handler(std::function<void()> handler);

// Writes to a closed pipe or socket fail with EPIPE instead of ending the process.
void ignore_broken_pipes();

// Ends the process at once with `code`: no exit handlers, no destructors, no flushing.
[[noreturn]] void exit_immediately(int code);

}  // namespace quarrytide::sys
