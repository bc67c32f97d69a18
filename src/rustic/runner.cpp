#include "rustic/runner.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/log_sink.hpp"
#include "base/process_signal.hpp"
#include "base/time_text.hpp"
#include "base/utf8_text.hpp"
#include "sys/child_process.hpp"

namespace quarrytide {
namespace {

using Monotonic = std::chrono::steady_clock;

enum class ChildMessageKind { StdoutChunk, StderrChunk, StdoutCount, Exit };

struct ChildMessage {
  ChildMessageKind kind;
  std::string bytes;
  std::uint64_t count = 0;
  std::expected<sys::ChildExit, std::error_code> exit = sys::ChildExit{};
};

// An unbounded channel with a fixed number of senders; closed when the last one is done.
class ChildChannel {
 public:
  explicit ChildChannel(int senders) : senders_(senders) {}

  void send(ChildMessage message) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
  }

  void sender_done() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    ready_.notify_one();
  }

  // The next message, waiting until `deadline`; none when nothing came.
  std::optional<ChildMessage> receive(Monotonic::time_point deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    ChildMessage message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return senders_ == 0 && queue_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ChildMessage> queue_;
  int senders_;
};

void child_pipe_reader(std::shared_ptr<ChildChannel> channel, sys::UniqueFd pipe, ChildMessageKind kind) {
  std::string buffer(65536, '\0');
  while (true) {
    ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    ChildMessage message{kind, {}, 0, sys::ChildExit{}};
    if (kind == ChildMessageKind::StdoutCount) {
      message.count = static_cast<std::uint64_t>(got);
    } else {
      message.bytes.assign(buffer.data(), static_cast<size_t>(got));
    }
    channel->send(std::move(message));
  }
  channel->sender_done();
}

void child_exit_waiter(std::shared_ptr<ChildChannel> channel, std::shared_ptr<sys::ChildProcess> child) {
  auto exit = child->wait_for_exit();
  channel->send(ChildMessage{ChildMessageKind::Exit, {}, 0, std::move(exit)});
  channel->sender_done();
  // The last reference reaps the child here, after the runner has stopped using it.
}

std::string join(const std::vector<std::string>& words, bool quoted) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += quoted ? shell_quote(word) : word;
  }
  return text;
}

RunnerError stopped(StopReason reason) { return RunnerError{RusticError{RusticError::Stopped{reason}}}; }

}  // namespace

std::vector<std::string> split_child_lines(std::string& pending, std::string_view chunk) {
  pending.append(chunk);
  size_t last = pending.rfind('\n');
  if (last == std::string::npos) return {};
  std::vector<std::string> lines;
  std::string_view complete(pending.data(), last + 1);
  size_t start = 0;
  while (start < complete.size()) {
    size_t end = complete.find('\n', start);
    std::string_view line = complete.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(valid_utf8(line));
    start = end + 1;
  }
  pending.erase(0, last + 1);
  return lines;
}

std::optional<std::string> flush_child_line(std::string& pending) {
  if (pending.empty()) return std::nullopt;
  std::string_view line = pending;
  if (line.back() == '\r') line.remove_suffix(1);
  std::string text = valid_utf8(line);
  pending.clear();
  return text;
}

void format_rustic_log_line(std::string_view profile, CallSink& sink, std::size_t call, std::string_view line) {
  write_log_record(log_target::rustic, LogLevel::Info, profile, line);
  sink.write_run_line(call, "[" + std::string(profile) + "] " + std::string(line));
}

std::expected<RusticOutput, RunnerError> SystemRusticRunner::run(const RusticInvocation& invocation, CallSink& sink,
                                                                 const ProgressCallback* progress) {
  Timestamp started = SystemClock().clock_now();
  auto started_monotonic = Monotonic::now();

  RusticCommand command = rustic_command(invocation.profile, invocation.folder);
  if (progress != nullptr) {
    std::erase_if(command.environment,
                  [](const std::string& entry) { return entry.starts_with("RUSTIC_NO_PROGRESS="); });
    command.arguments.insert(command.arguments.end(), {"--json-progress", "--progress-interval", "1s"});
  }
  command.arguments.insert(command.arguments.end(), invocation.args.begin(), invocation.args.end());

  Call call;
  call.args = join(command.arguments, true);
  call.bin = valid_utf8(command.program.string());
  call.dir = valid_utf8(command.folder.string());
  call.started = started;
  std::size_t call_index = sink.push_call(std::move(call));

  std::optional<std::int32_t> exit_code;
  auto finish = [&](const std::expected<RusticOutput, RunnerError>& result) {
    double secs = std::chrono::duration<double>(Monotonic::now() - started_monotonic).count();
    std::string exit_text;
    if (!result) {
      exit_text = to_long_text(result.error());
    } else if (result->exit_code) {
      exit_text = std::to_string(*result->exit_code);
    } else {
      exit_text = display_ended(Ended{});
    }
    sink.finish_call(call_index, secs, std::move(exit_text));
    return result;
  };

  if (sink.step_stop_asked()) return finish(std::unexpected(stopped(StopReason::Cancelled)));
  if (ProcessSignal::instance().interrupted()) return finish(std::unexpected(stopped(StopReason::Interrupted)));

  auto child = sys::ChildProcess::start(sys::ChildSpec{.program = command.program,
                                                       .arguments = command.arguments,
                                                       .environment = command.environment,
                                                       .folder = command.folder,
                                                       .lower_priority = true});
  if (!child) {
    return finish(std::unexpected(RunnerError{RusticError{RusticError::CannotRun{child.error()}}}));
  }
  std::shared_ptr<sys::ChildProcess> process = std::move(*child);

  format_rustic_log_line(invocation.profile, sink, call_index, "rustic " + join(invocation.args, false));

  int pid = process->pid();
  sys::UniqueFd stdout_pipe = process->take_stdout();
  sys::UniqueFd stderr_pipe = process->take_stderr();
  if (!stdout_pipe.valid() || !stderr_pipe.valid()) {
    process->stop();
    return finish(std::unexpected(RunnerError{RusticError{RusticError::NotPiped{}}}));
  }
  auto channel = std::make_shared<ChildChannel>(3);
  std::thread(child_pipe_reader, channel, std::move(stdout_pipe),
              invocation.count_output ? ChildMessageKind::StdoutCount : ChildMessageKind::StdoutChunk)
      .detach();
  std::thread(child_pipe_reader, channel, std::move(stderr_pipe), ChildMessageKind::StderrChunk).detach();
  std::thread(child_exit_waiter, channel, process).detach();

  RusticOutput output;
  output.command = invocation.args.empty() ? std::string() : invocation.args.front();
  std::string stdout_pending, stderr_pending;
  std::optional<std::uint64_t> last_io = sys::process_io_bytes(pid);
  auto last_activity = Monotonic::now();
  bool exited = false;

  auto stop_with = [&](RunnerError error) {
    process->stop();
    return finish(std::unexpected(std::move(error)));
  };

  while (true) {
    auto message = channel->receive(Monotonic::now() + std::chrono::milliseconds(500));
    std::optional<std::uint64_t> io = sys::process_io_bytes(pid);
    bool active = message.has_value() || (io && (!last_io || *io != *last_io)) || (!io && last_io);
    last_io = io;
    if (active) last_activity = Monotonic::now();

    if (message) {
      switch (message->kind) {
        case ChildMessageKind::StdoutChunk:
          for (const auto& line : split_child_lines(stdout_pending, message->bytes)) {
            read_progress_message(line, output.stdout_text, progress);
          }
          break;
        case ChildMessageKind::StderrChunk:
          for (const auto& line : split_child_lines(stderr_pending, message->bytes)) {
            format_rustic_log_line(invocation.profile, sink, call_index, line);
            read_rustic_output_record(output.errors, line);
          }
          break;
        case ChildMessageKind::StdoutCount:
          output.stdout_bytes += message->count;
          break;
        case ChildMessageKind::Exit:
          if (!message->exit) return finish(std::unexpected(RunnerError{message->exit.error()}));
          exited = true;
          exit_code = message->exit->exit_code;
          break;
      }
    } else if (channel->closed() || exited) {
      break;
    }

    if (!exited) {
      if (sink.step_stop_asked()) return stop_with(stopped(StopReason::Cancelled));
      if (ProcessSignal::instance().interrupted()) return stop_with(stopped(StopReason::Interrupted));
      if (Monotonic::now() - last_activity >= stall_timeout_) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stall_timeout_).count();
        std::string silent = format_seconds_span(static_cast<std::uint64_t>(seconds));
        return stop_with(RunnerError{RusticError{RusticError::Stalled{output.command, std::move(silent)}}});
      }
    }
  }

  if (auto rest = flush_child_line(stderr_pending)) {
    format_rustic_log_line(invocation.profile, sink, call_index, *rest);
    read_rustic_output_record(output.errors, *rest);
  }
  if (auto rest = flush_child_line(stdout_pending)) read_progress_message(*rest, output.stdout_text, progress);
  if (!exited) return finish(std::unexpected(RunnerError{RusticError{RusticError::NoStatus{}}}));
  output.exit_code = exit_code;
  // A child killed by a signal has no exit code here; it did not succeed.
  output.success = exit_code == 0;
  return finish(output);
}

}  // namespace quarrytide
