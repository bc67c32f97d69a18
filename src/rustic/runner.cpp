#include "rustic/runner.hpp"

#include <algorithm>

#include "base/time_text.hpp"
#include "base/utf8_text.hpp"

namespace quarrytide {
namespace {

std::string join(const std::vector<std::string>& words, bool quoted) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += quoted ? shell_quote(word) : word;
  }
  return text;
}

RunnerError stopped(StopReason reason) { return RunnerError{RusticError{RusticError::Stopped{reason}}}; }

std::string line_text(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return valid_utf8(line);
}

// Hands one line of standard error on: masked, to the log and the saved log, and to the reader
// of rustic's error report.
// rustic's debug and trace lines come only when a call asks for them (a restore's comparison, for
// the names of the files it would replace): they go to the reader alone, as one per file would
// swamp the logs.
void take_error_line(const std::string& profile, CallSink& sink, std::size_t call, ErrorOutput& errors,
                     std::string_view line) {
  std::string masked = mask_password_values(line);
  if (!line.starts_with("[DEBUG] ") && !line.starts_with("[TRACE] ")) format_rustic_log_line(profile, sink, call, masked);
  read_rustic_output_record(errors, masked);
}

// The line rustic logs when SIGINT, SIGTERM or SIGHUP reaches it.
bool stopped_by_signal(const ErrorOutput& errors) {
  return std::ranges::any_of(errors.infos, [](const std::string& info) { return info.starts_with("Ctrl-C received"); });
}

// The command of an invocation: the runner's command of the profile, rustic's progress reports
// switched on when `progress`, then the invocation's arguments.
RusticCommand invocation_command(const RusticRunner& runner, const RusticInvocation& invocation, bool progress) {
  auto built = runner.command(invocation.profile, invocation.folder);
  if (progress) {
    std::erase_if(built.environment,
                  [](const std::string& entry) { return entry.starts_with("RUSTIC_NO_PROGRESS="); });
    built.arguments.insert(built.arguments.end(), {"--json-progress", "--progress-interval", "1s"});
  }
  built.arguments.insert(built.arguments.end(), invocation.args.begin(), invocation.args.end());
  return built;
}

sys::ChildSpec child_spec(const RusticCommand& built) {
  return sys::ChildSpec{.program = built.program,
                        .arguments = built.arguments,
                        .environment = built.environment,
                        .folder = built.folder,
                        .lower_priority = true};
}

}  // namespace

std::expected<std::unique_ptr<sys::ChildProcess>, std::error_code> RusticRunner::start_child(
    const RusticInvocation& invocation) const {
  auto child = sys::ChildProcess::start(child_spec(invocation_command(*this, invocation, false)));
  if (child) log_rustic_error_line(invocation.profile, "rustic " + join(invocation.args, false));
  return child;
}

std::vector<std::string> split_child_lines(std::string& pending, std::string_view chunk) {
  size_t last = chunk.rfind('\n');
  if (last == std::string_view::npos) {
    pending.append(chunk);
    return {};
  }
  pending.append(chunk.substr(0, last + 1));
  std::vector<std::string> lines;
  std::string_view complete = pending;
  size_t start = 0;
  while (start < complete.size()) {
    size_t end = complete.find('\n', start);
    lines.push_back(line_text(complete.substr(start, end - start)));
    start = end + 1;
  }
  pending.assign(chunk.substr(last + 1));
  return lines;
}

std::optional<std::string> flush_child_line(std::string& pending) {
  if (pending.empty()) return std::nullopt;
  std::string text = line_text(pending);
  pending.clear();
  return text;
}

RunningCommand::~RunningCommand() {
  if (child_ && !child_->exit()) child_->stop();
}

SystemRusticRunner::SystemRusticRunner(std::chrono::nanoseconds stall_timeout, std::shared_ptr<const Clock> clock,
                                       InterruptedCheck interrupted)
    : stall_timeout_(stall_timeout), clock_(std::move(clock)), interrupted_(std::move(interrupted)) {
  if (!interrupted_) interrupted_ = [] { return false; };
}

std::expected<RusticOutput, RunnerError> SystemRusticRunner::run(const RusticInvocation& invocation, CallSink& sink,
                                                                 const ProgressCallback* progress) {
  auto command = start(invocation, sink, progress);
  while (pump(*command, runner_pass_wait) == CommandState::Running) {
  }
  return finish(*command);
}

std::unique_ptr<RunningCommand> SystemRusticRunner::start(const RusticInvocation& invocation, CallSink& sink,
                                                          const ProgressCallback* progress) const {
  auto command = std::unique_ptr<RunningCommand>(new RunningCommand(sink, progress));
  Timestamp started = clock_->clock_now();
  command->started_ = clock_->monotonic_now();
  command->profile_ = invocation.profile;
  command->count_output_ = invocation.count_output;
  const std::size_t subcommand = subcommand_position(invocation.args);
  command->output_.command = subcommand < invocation.args.size() ? invocation.args[subcommand] : std::string();

  auto built = invocation_command(*this, invocation, progress != nullptr);

  Call call;
  call.args = join(built.arguments, true);
  if (!built.program.empty()) call.bin = valid_utf8(built.program.string());
  call.dir = valid_utf8(built.folder.string());
  call.started = started;
  command->call_ = sink.push_call(std::move(call));

  if (sink.step_stop_asked()) {
    command->result_ = std::unexpected(stopped(StopReason::Cancelled));
    return command;
  }
  if (interrupted_()) {
    command->result_ = std::unexpected(stopped(StopReason::Interrupted));
    return command;
  }
  auto child = sys::ChildProcess::start(child_spec(built));
  if (!child) {
    command->result_ = std::unexpected(RunnerError{RusticError{RusticError::CannotRun{child.error()}}});
    return command;
  }
  command->child_ = std::move(*child);
  command->pid_ = command->child_->pid();
  format_rustic_log_line(invocation.profile, sink, command->call_, "rustic " + join(invocation.args, false));
  command->last_io_ = sys::process_io_bytes(command->child_->pid());
  command->last_activity_ = clock_->monotonic_now();
  return command;
}

CommandState SystemRusticRunner::pump(RunningCommand& command, std::chrono::milliseconds wait) const {
  if (command.result_) return CommandState::Ended;
  sys::ChildProcess& child = *command.child_;
  auto pumped = child.pump(wait, command.unread_);
  if (!pumped) {
    child.stop();
    command.result_ = std::unexpected(RunnerError{pumped.error()});
    return CommandState::Ended;
  }
  auto now = clock_->monotonic_now();
  std::optional<std::uint64_t> io = sys::process_io_bytes(child.pid());
  bool got = *pumped == sys::Pumped::Something;
  bool active = got || (io && (!command.last_io_ || *io != *command.last_io_)) || (!io && command.last_io_);
  command.last_io_ = io;
  if (active) command.last_activity_ = now;
  take_output(command);
  if (child.exit() && !command.exited_at_) command.exited_at_ = now;

  if (command.exited_at_ &&
      (!child.is_output_open() || !got || now - *command.exited_at_ >= runner_drain_limit)) {
    command.output_.exit_code = child.exit()->exit_code;
    // A child killed by a signal has no exit code; it did not succeed.
    command.output_.success = command.output_.exit_code == 0;
    // rustic ends with 0 when a stop signal reaches it, its work left unfinished: the exit code
    // does not tell a stop from a success, the stop line or our own stop does.
    // A stop of the step or of the program while it ran counts the same: the signal of a service
    // manager reaches rustic too, and a log level may hide the line.
    const bool cancelled = command.sink_.step_stop_asked();
    if (cancelled || interrupted_() || stopped_by_signal(command.output_.errors)) {
      command.result_ = std::unexpected(stopped(cancelled ? StopReason::Cancelled : StopReason::Interrupted));
      return CommandState::Ended;
    }
    command.result_ = std::move(command.output_);
    return CommandState::Ended;
  }
  if (stop_reason(command)) {
    child.stop();
    return CommandState::Ended;
  }
  return CommandState::Running;
}

// Sets the command's failure when the step is marked to stop, the program is interrupted or the
// child has been still for the stall time-out, in this order.
bool SystemRusticRunner::stop_reason(RunningCommand& command) const {
  if (command.sink_.step_stop_asked()) {
    command.result_ = std::unexpected(stopped(StopReason::Cancelled));
  } else if (interrupted_()) {
    command.result_ = std::unexpected(stopped(StopReason::Interrupted));
  } else if (clock_->monotonic_now() - command.last_activity_ >= stall_timeout_) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stall_timeout_).count();
    std::string silent = format_seconds_span(static_cast<std::uint64_t>(seconds));
    command.result_ =
        std::unexpected(RunnerError{RusticError{RusticError::Stalled{command.output_.command, std::move(silent)}}});
  }
  return command.result_.has_value();
}

void SystemRusticRunner::take_output(RunningCommand& command) const {
  sys::ChildOutput& unread = command.unread_;
  if (command.count_output_) {
    command.output_.stdout_bytes += unread.out.size();
  } else {
    for (const auto& line : split_child_lines(command.stdout_pending_, unread.out)) {
      read_progress_message(line, command.output_.stdout_text, command.progress_);
    }
  }
  for (const auto& line : split_child_lines(command.stderr_pending_, unread.err)) {
    take_error_line(command.profile_, command.sink_, command.call_, command.output_.errors, line);
  }
  unread.out.clear();
  unread.err.clear();
}

std::expected<RusticOutput, RunnerError> SystemRusticRunner::finish(RunningCommand& command) const {
  if (!command.result_) {
    command.child_->stop();
    command.result_ = std::unexpected(RunnerError{RusticError{RusticError::NoStatus{}}});
  }
  auto& result = *command.result_;
  if (result) {
    if (auto rest = flush_child_line(command.stderr_pending_)) {
      take_error_line(command.profile_, command.sink_, command.call_, result->errors, *rest);
    }
    if (auto rest = flush_child_line(command.stdout_pending_)) {
      read_progress_message(*rest, result->stdout_text, command.progress_);
    }
  }
  double secs = std::chrono::duration<double>(clock_->monotonic_now() - command.started_).count();
  std::string exit_text;
  if (!result) {
    exit_text = to_long_text(result.error());
  } else if (result->exit_code) {
    exit_text = std::to_string(*result->exit_code);
  } else {
    exit_text = display_ended(Ended{});
  }
  command.sink_.finish_call(command.call_, secs, std::move(exit_text));
  command.child_.reset();
  return std::move(result);
}

}  // namespace quarrytide
