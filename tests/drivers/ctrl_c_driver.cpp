// A program that the interruption test signals: it installs the command line's Ctrl-C handler,
// starts a child whose own child (a grandchild) has no parent-death signal, reports both on
// standard output, and waits: after the first signal it reports the interruption and waits on.
#include <csignal>
#include <cstdio>

#include "base/process_signal.hpp"
#include "cli/interruption.hpp"
#include "sys/child_process.hpp"
#include "sys/console_signals.hpp"

int main() {
  using namespace quarrytide;
  std::signal(SIGPIPE, SIG_IGN);
  std::stop_source stop;
  const auto handler = [stop]() mutable { ctrl_c_thread(stop); };
  if (!sys::install_console_control_handler(handler)) return 3;
  auto again = sys::install_console_control_handler(handler);
  std::printf("second installation: %s\n", again ? "accepted" : again.error().message().c_str());
  auto child = sys::ChildProcess::start(
      {.program = "/bin/sh", .arguments = {"-c", "sleep 60 & sleep 60"}, .environment = sys::current_environment()});
  if (!child) return 4;
  std::printf("child %d\n", (*child)->pid());
  std::fflush(stdout);
  auto& signal = ProcessSignal::instance();
  while (!stop.stop_requested()) {
    signal.wait_for_change(signal.changes(), std::chrono::steady_clock::now() + std::chrono::seconds(1),
                           stop.get_token());
  }
  std::printf("interrupted\n");
  std::fflush(stdout);
  for (;;) signal.wait_for_change(signal.changes(), std::chrono::steady_clock::now() + std::chrono::seconds(1));
}
