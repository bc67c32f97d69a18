// A `Machine` that performs nothing: HTTP exchanges are answered by the test's responder, streams
// come from its connector, files live in a map, sleeping moves a fake clock. Every call is
// recorded with the clock reading at its start, so tests can check pacing and pauses without
// waiting. Safe from several threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <corvanta/machine.hpp>
#include "support/fake_env.hpp"

namespace corvanta::testing {

class FakeMachine final : public Machine {
 public:
  struct Call {
    std::string what;  // "http GET url", "file Stat path", "sleep", ...
    std::uint64_t at_seconds_x10 = 0;  // tenths of a second on the fake clock, for readable checks
  };

  std::shared_ptr<FakeEnv> env = std::make_shared<FakeEnv>();
  std::function<HttpResult(const HttpRequest&)> responder = [](const HttpRequest&) {
    return HttpResult(HttpResponse{.status = 200});
  };
  // Seconds an HTTP exchange takes on the fake clock.
  double http_seconds = 0;

  // Opens the stream of a connect; without one, every connect fails.
  std::function<std::expected<std::shared_ptr<ExchangeTransport>, Error>(const ConnectRequest&)> connector;

  std::map<std::string, std::string> files;
  std::set<FileOp::Kind> failing_file_kinds;

  FakeMachine() { env->set_unix_seconds(1'700'000'000); }

  HttpResult http_exchange(const HttpRequest& request) override {
    std::function<HttpResult(const HttpRequest&)> respond;
    {
      const std::lock_guard lock(mutex_);
      record("http " + request.url);
      requests.push_back(request);
      respond = responder;
    }
    HttpResult result = respond(request);
    if (http_seconds > 0) advance(http_seconds);
    return result;
  }
  std::expected<std::shared_ptr<ExchangeTransport>, Error> tcp_connect(const ConnectRequest& request) override {
    const std::lock_guard lock(mutex_);
    record("connect " + request.address);
    connects.push_back(request);
    if (connector) return connector(request);
    return std::unexpected(Error::Transport{"no network in tests"});
  }
  std::expected<void, Error> send_datagram(const DatagramRequest& request) override {
    const std::lock_guard lock(mutex_);
    record("datagram " + request.address);
    return {};
  }
  std::expected<CommandOutput, Error> run_command(const CommandRequest& request) override {
    const std::lock_guard lock(mutex_);
    record("command " + request.program);
    return CommandOutput{};
  }
  std::expected<void, Error> show_toast(const ToastRequest&) override {
    return std::unexpected(Error::Unsupported{"toast"});
  }
  FileResult file_operation(const FileOp& op) override {
    const std::lock_guard lock(mutex_);
    file_ops.push_back(op);
    record("file " + std::to_string(static_cast<int>(op.kind)) + " " + op.path);
    if (failing_file_kinds.contains(op.kind)) return std::unexpected(Error::Transport{op.path + ": refused"});
    FileOutput out;
    switch (op.kind) {
      case FileOp::Kind::Stat:
        if (auto found = files.find(op.path); found != files.end()) out.status = {true, true, found->second.size()};
        break;
      case FileOp::Kind::Read: {
        const auto found = files.find(op.path);
        if (found == files.end()) return std::unexpected(Error::Transport{op.path + ": not found"});
        if (op.limit != 0 && found->second.size() > op.limit) {
          return std::unexpected(Error::Message{op.path + ": not a file of at most " + std::to_string(op.limit) + " bytes"});
        }
        out.bytes = found->second;
        break;
      }
      case FileOp::Kind::Append: files[op.path] += op.contents; break;
      case FileOp::Kind::WriteAtomic: files[op.path] = op.contents; break;
      case FileOp::Kind::Remove: files.erase(op.path); break;
      case FileOp::Kind::CreateDir:
      case FileOp::Kind::Touch: break;
    }
    return out;
  }
  void sleep(Duration duration) override {
    {
      const std::lock_guard lock(mutex_);
      record("sleep");
      sleeps.push_back(duration);
    }
    advance(duration.as_seconds_f64());
  }
  std::shared_ptr<const Environment> shared_handle() override { return env; }

  void advance(double seconds) {
    const std::lock_guard lock(clock_mutex_);
    env->filetime += static_cast<std::uint64_t>(seconds * static_cast<double>(ticks_per_second) + 0.5);
  }
  double now_seconds() const { return duration_of_ticks(env->filetime - filetime_unix_epoch).as_seconds_f64(); }

  std::vector<Call> calls;
  std::vector<HttpRequest> requests;
  std::vector<ConnectRequest> connects;
  std::vector<FileOp> file_ops;
  std::vector<Duration> sleeps;

 private:
  void record(std::string what) {
    calls.push_back({std::move(what), static_cast<std::uint64_t>((now_seconds() - 1'700'000'000) * 10 + 0.5)});
  }
  std::mutex mutex_;
  std::mutex clock_mutex_;
};

}  // namespace corvanta::testing
