// The runner that starts rustic children: it records each call in the run, relays rustic's log
// lines, turns JSON progress into progress reports, kills a child whose output and disk activity
// stay still for the stall time-out, and stops it when the step is cancelled or the program is
// interrupted.
//
// A command goes through `start`, then `pump` until it has ended, then `finish`; `run` does the
// three on the caller's thread, which also runs every callback: no other thread is involved.
// Time comes from the injected clock and the program's interruption from the injected check, so
// a test drives a command pass by pass and moves time by hand. One runner serves any number of
// threads at once; a `RunningCommand` belongs to the thread that started it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "rustic/cli.hpp"
#include "rustic/log_line.hpp"
#include "sys/child_process.hpp"

namespace quarrytide {

// Whether the program was interrupted (Ctrl-C, the service's stop): the services give a reading
// of their stop token; none: never.
using InterruptedCheck = std::function<bool()>;

// How long one pass of `run` waits for the child before it looks at stop, interruption and
// stall again.
inline constexpr std::chrono::milliseconds runner_pass_wait{500};

// How long output is still taken after rustic's end: a descendant that inherited the pipes may
// hold them open and keep writing.
inline constexpr std::chrono::seconds runner_drain_limit{2};

enum class CommandState { Running, Ended };

// One rustic command in flight. Made by `start`, moved on by `pump`, closed by `finish`.
class RunningCommand {
 public:
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;
  ~RunningCommand();

  // The child's process id (and group); none when no child was started.
  std::optional<int> pid() const { return pid_; }

 private:
  friend class SystemRusticRunner;
  RunningCommand(CallSink& sink, const ProgressCallback* progress) : sink_(sink), progress_(progress) {}

  CallSink& sink_;
  const ProgressCallback* progress_;
  std::string profile_;
  bool count_output_ = false;
  std::size_t call_ = 0;
  std::chrono::nanoseconds started_{};
  std::optional<int> pid_;
  std::unique_ptr<sys::ChildProcess> child_;  // released by `finish`
  sys::ChildOutput unread_;
  std::string stdout_pending_;
  std::string stderr_pending_;
  RusticOutput output_;
  std::optional<std::uint64_t> last_io_;
  std::chrono::nanoseconds last_activity_{};
  std::optional<std::chrono::nanoseconds> exited_at_;
  // Set once the command has ended: its output, or why it failed.
  std::optional<std::expected<RusticOutput, RunnerError>> result_;
};

class SystemRusticRunner final : public RusticRunner {
 public:
  explicit SystemRusticRunner(std::chrono::nanoseconds stall_timeout,
                              std::shared_ptr<const Clock> clock = system_clock(),
                              InterruptedCheck interrupted = {});

  [[nodiscard]] std::expected<RusticOutput, RunnerError> run(const RusticInvocation& invocation, CallSink& sink,
                                                             const ProgressCallback* progress) override;

  // Records the call and starts the child. A command refused before its start (the step is
  // marked to stop, the program interrupted) or that could not start has ended already.
  [[nodiscard]] std::unique_ptr<RunningCommand> start(const RusticInvocation& invocation, CallSink& sink,
                                                      const ProgressCallback* progress) const;

  // One pass: waits at most `wait` for the child, hands on what came, and ends the command when
  // the step is marked to stop, the program is interrupted or the child stalled (stopping the
  // child's group), or when the child has ended and its output is drained: all of its pipes
  // closed, a pass that brought nothing, or the drain limit passed.
  CommandState pump(RunningCommand& command, std::chrono::milliseconds wait) const;

  // Hands on the unterminated rest of the output, finishes the call record and gives the result.
  // A command still running is stopped first; the child is reaped and its pipes are closed.
  [[nodiscard]] std::expected<RusticOutput, RunnerError> finish(RunningCommand& command) const;

  std::chrono::nanoseconds stall_timeout() const { return stall_timeout_; }

 private:
  void take_output(RunningCommand& command) const;
  bool stop_reason(RunningCommand& command) const;

  std::chrono::nanoseconds stall_timeout_;
  std::shared_ptr<const Clock> clock_;
  InterruptedCheck interrupted_;
};

// Appends `chunk` to `pending` and takes out every complete line, without its line feed and one
// carriage return before it; invalid UTF-8 becomes U+FFFD. Empty lines are returned too. Only the
// chunk is searched for line feeds (`pending` never holds one), so a long line costs its length.
std::vector<std::string> split_child_lines(std::string& pending, std::string_view chunk);

// The unterminated rest of `pending`, when there is one.
std::optional<std::string> flush_child_line(std::string& pending);

}  // namespace quarrytide
