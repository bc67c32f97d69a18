// Standard output and error of the stand-in, shaped by the scenario controls, and progress lines.
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "standin.hpp"

namespace standin {
namespace {

// One state shared by every writer in this file: configure_output fills it from the controls and
// set_log_level sets the level.
struct OutputState {
  bool crlf = false;
  // Zero means stdout is written unthrottled.
  size_t slow_bytes = 0;
  double slow_delay = 0;
  // Spans calls, so the delay falls between pieces and never before the very first piece written.
  bool wrote_piece = false;
  // When set, out and out_binary drop the command's own output and end_command_stdout prints this
  // text in its place.
  std::optional<std::string> replacement;
  bool command_active = false;
  Level level = Level::info;
  // Only the first failed write to stdout ends the run with Exit{1}; later stdout failures and
  // every stderr failure are dropped.
  bool broken = false;
} state;

// Loops because write may take only part of the bytes, and retries when interrupted by a signal.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (fd == 1 && !state.broken) {
        state.broken = true;
        throw Exit{1};
      }
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Writes pieces of slow_bytes with a sleep before each except the first ever: 10 bytes at 4 per
// piece go out as 4, pause, 4, pause, 2.
void write_stdout(std::string_view bytes) {
  if (state.slow_bytes == 0) {
    write_all(1, bytes);
    return;
  }
  while (!bytes.empty()) {
    if (state.wrote_piece) sleep_seconds(state.slow_delay);
    size_t size = std::min(bytes.size(), state.slow_bytes);
    write_all(1, bytes.substr(0, size));
    state.wrote_piece = true;
    bytes.remove_prefix(size);
  }
}

// Turns every "\n" into "\r\n", so "a\nb\n" becomes "a\r\nb\r\n"; out_binary bypasses this.
std::string with_crlf(std::string_view text) {
  if (!state.crlf) return std::string(text);
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "INFO";
}

}  // namespace

// RUSTIC_STANDIN_SLOW must read "<bytes>/<duration>" with a positive byte count; a missing slash,
// a bad number or a bad duration all go to bad_control.
void configure_output() {
  state.crlf = control("RUSTIC_STANDIN_CRLF") == "1";
  if (auto slow = control("RUSTIC_STANDIN_SLOW")) {
    auto slash = slow->find('/');
    std::optional<double> delay;
    size_t bytes = 0;
    if (slash != std::string::npos) {
      try {
        bytes = std::stoul(slow->substr(0, slash));
      } catch (...) {
        bytes = 0;
      }
      delay = parse_duration(slow->substr(slash + 1));
    }
    if (bytes == 0 || !delay) bad_control("RUSTIC_STANDIN_SLOW", "expected <bytes>/<duration>");
    state.slow_bytes = bytes;
    state.slow_delay = *delay;
  }
  state.replacement = control_text("RUSTIC_STANDIN_STDOUT", true);
}

// While a replacement is set, nothing of the command's own stdout shows, status lines included.
void out(std::string_view text) {
  if (state.replacement) return;
  write_stdout(with_crlf(text));
}

void out_binary(std::string_view bytes) {
  if (state.replacement) return;
  write_stdout(bytes);
}

// Stderr follows the CRLF control but is neither throttled nor hidden by the replacement.
void err(std::string_view text) { write_all(2, with_crlf(text)); }

void log(Level level, std::string_view text) {
  // Messages whose level is above the set one by underlying value are dropped; the default set
  // level is info.
  if (static_cast<int>(level) > static_cast<int>(state.level)) return;
  err(fmt::format("[{}] {}\n", level_name(level), text));
}

void set_log_level(Level level) { state.level = level; }

void begin_command_stdout() {
  // The before-text goes straight to stdout, so the replacement does not hide it.
  if (auto before = control_text("RUSTIC_STANDIN_STDOUT_BEFORE", true)) write_stdout(with_crlf(*before));
  state.command_active = true;
}

void end_command_stdout() {
  // Does nothing unless begin_command_stdout ran, so the replacement and the after-text are
  // printed at most once.
  if (!state.command_active) return;
  state.command_active = false;
  if (state.replacement) write_stdout(with_crlf(*state.replacement));
  if (auto after = control_text("RUSTIC_STANDIN_STDOUT_AFTER", true)) write_stdout(with_crlf(*after));
}

void flush_all() {}

// Sections for an empty message, empty context or empty cause are left out, while the "Some
// additional details" line always appears.
std::string core_report(std::string_view kind, std::string_view message, std::string_view cause,
                        const std::vector<std::pair<std::string, std::string>>& context) {
  std::string text = fmt::format("error: `rustic_core` experienced an error related to `{}`.\n\n", kind);
  // rustic leaves two blank lines before the details.
  if (!message.empty()) text += fmt::format("Message:\n{}\n\n\n", message);
  text += "Some additional details ...\n\n";
  if (!context.empty()) {
    text += "Context:\n";
    for (const auto& [key, value] : context) text += fmt::format("- {}: {}\n", key, value);
    text += "\n";
  }
  if (!cause.empty()) text += fmt::format("Caused by:\n{}\n\n", cause);
  return text;
}

void fail(std::string_view report) { throw Failure{std::string(report)}; }

// The "error: " prefix added here is what strip_error takes off again.
void fail_line(std::string_view text) { fail(fmt::format("error: {}\n", text)); }

// What is unknown is left out: a line without a total has no time left, percentage or total.
std::string status_line(double elapsed, std::optional<uint64_t> total, uint64_t done) {
  Json line;
  line["message_type"] = "status";
  line["seconds_elapsed"] = static_cast<uint64_t>(elapsed);
  // Time left is extrapolated linearly and given only while 0 < done < total: after 10 s with 25
  // of 100 bytes it is 10 * 75 / 25 = 30 s.
  if (total && done > 0 && done < *total) {
    line["seconds_remaining"] = static_cast<uint64_t>(elapsed * static_cast<double>(*total - done) /
                                                      static_cast<double>(done));
  }
  // A fraction, not a percentage: 25 of 100 bytes gives 0.25.
  if (total && *total > 0) line["percent_done"] = static_cast<double>(done) / static_cast<double>(*total);
  if (total) line["total_bytes"] = *total;
  line["bytes_done"] = done;
  return compact(line) + "\n";
}

Progress::Progress(bool enabled, std::optional<uint64_t> total)
    : enabled_(enabled), total_(total), start_(monotonic_seconds()), last_(start_) {
  // The first line is printed at once, before any bytes are counted.
  line();
}

void Progress::advance(uint64_t bytes) {
  // Bytes are counted even when disabled; lines are printed at most once per progress interval.
  done_ += bytes;
  if (!enabled_) return;
  double now = monotonic_seconds();
  if (now - last_ >= settings.progress_interval) {
    last_ = now;
    line();
  }
}

void Progress::finish() {
  // Prints the final line and then disables output, so a second finish prints nothing.
  line();
  enabled_ = false;
}

void Progress::line() {
  if (enabled_) out(status_line(monotonic_seconds() - start_, total_, done_));
}

}  // namespace standin
