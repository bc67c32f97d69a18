// The runner that starts rustic children: it records each call in the run, relays rustic's log
// lines, turns JSON progress into progress reports, kills a child whose output and disk activity
// stay still for the stall time-out, and stops it when the step is cancelled or the program is
// interrupted. The whole loop runs on the caller's thread; two pipe readers and an exit waiter
// feed it through one channel and end on their own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rustic/cli.hpp"

namespace quarrytide {

class SystemRusticRunner final : public RusticRunner {
 public:
  explicit SystemRusticRunner(std::chrono::nanoseconds stall_timeout) : stall_timeout_(stall_timeout) {}

  [[nodiscard]] std::expected<RusticOutput, RunnerError> run(const RusticInvocation& invocation, CallSink& sink,
                                                             const ProgressCallback* progress) override;

  std::chrono::nanoseconds stall_timeout() const { return stall_timeout_; }

 private:
  std::chrono::nanoseconds stall_timeout_;
};

// Appends `chunk` to `pending` and takes out every complete line, without its line feed and one
// carriage return before it; invalid UTF-8 becomes U+FFFD. Empty lines are returned too.
std::vector<std::string> split_child_lines(std::string& pending, std::string_view chunk);

// The unterminated rest of `pending`, when there is one.
std::optional<std::string> flush_child_line(std::string& pending);

// Passes one line of rustic's log on: to the log sink (target "rustic", the profile as context)
// and to the run's saved log as "[profile] line" tied to the call.
void format_rustic_log_line(std::string_view profile, CallSink& sink, std::size_t call, std::string_view line);

}  // namespace quarrytide
