#include "sys/console_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <thread>

#include "sys/last_error.hpp"

namespace quarrytide::sys {

namespace {

constexpr std::array<int, 4> console_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The pipe's write end, read by the handler; -1 until installed.
volatile sig_atomic_t event_pipe_write = -1;

void on_console_signal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  // A full pipe drops the event: the reader already has more than it needs.
  [[maybe_unused]] auto written = ::write(event_pipe_write, &byte, 1);
  errno = saved;
}

void read_events(int read_end, std::function<void()> handler) {
  for (;;) {
    char byte = 0;
    const auto got = ::read(read_end, &byte, 1);
    if (got == 1) {
      handler();
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

std::expected<void, std::error_code> install_console_control_handler(std::function<void()> handler) {
  static std::mutex installing;
  static bool installed = false;
  std::lock_guard lock(installing);
  if (installed) return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_error());
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  auto close_pipe = [&] {
    ::close(ends[0]);
    ::close(ends[1]);
  };
  try {
    std::thread(read_events, ends[0], std::move(handler)).detach();
  } catch (const std::system_error& error) {
    close_pipe();
    return std::unexpected(error.code());
  }
  event_pipe_write = ends[1];
  struct sigaction action {};
  action.sa_handler = on_console_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : console_signals) {
    if (::sigaction(number, &action, nullptr) != 0) {
      const auto error = last_error();
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      for (int restored : console_signals) ::sigaction(restored, &fallback, nullptr);
      // The reader thread stays blocked on a pipe that never gets a byte; it costs nothing.
      return std::unexpected(error);
    }
  }
  // A signal blocked by whoever started us would never arrive.
  sigset_t set;
  sigemptyset(&set);
  for (int number : console_signals) sigaddset(&set, number);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  installed = true;
  return {};
}

void exit_immediately(int code) { ::_exit(code); }

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace quarrytide::sys
