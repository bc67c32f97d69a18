// A `Machine` that hands every operation to another one (usually the system machine) with the
// changes a test asks for: HTTP requests to a named host go to another authority (a loopback
// server standing in for a service's fixed host), the environment variables the library reads
// come from the test instead of the process, and sleeps are recorded and, when the test says so,
// not waited. Set these up before the first send.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <corvanta/env.hpp>
#include <corvanta/machine.hpp>

namespace corvanta::testing {

// The inner environment with some variables replaced; a variable mapped to nothing is unset.
class VariablesEnv final : public Environment {
 public:
  explicit VariablesEnv(std::shared_ptr<const Environment> inner) : inner_(std::move(inner)) {}

  std::map<std::string, std::optional<std::string>, std::less<>> variables;

  std::string describe() const override { return "VariablesEnv"; }
  std::uint64_t now_filetime() const override { return inner_->now_filetime(); }
  void fill_random(std::span<std::byte> buffer) const override { inner_->fill_random(buffer); }
  std::optional<std::string> env_var(std::string_view name) const override {
    if (const auto found = variables.find(name); found != variables.end()) return found->second;
    return inner_->env_var(name);
  }

 private:
  std::shared_ptr<const Environment> inner_;
};

class RedirectingMachine final : public Machine {
 public:
  explicit RedirectingMachine(std::shared_ptr<Machine> inner)
      : inner_(std::move(inner)), env_(std::make_shared<VariablesEnv>(inner_->shared_handle())) {}

  // "https://host/..." (or "?...") becomes "https://{authority}/..." for each host listed here;
  // "http://" likewise.
  std::map<std::string, std::string> hosts;
  VariablesEnv& env() { return *env_; }
  // Off: a sleep returns at once (pacing and retry pauses then cost no time).
  bool wait_on_sleep = true;
  std::vector<Duration> sleeps() const {
    const std::lock_guard lock(sleeps_mutex_);
    return sleeps_;
  }

  HttpResult http_exchange(const HttpRequest& request) override {
    HttpRequest redirected = request;
    for (const auto& [host, authority] : hosts) {
      for (const std::string_view scheme : {"http://", "https://"}) {
        const std::string prefix = std::string(scheme) + host;
        if (redirected.url.starts_with(prefix + "/") || redirected.url.starts_with(prefix + "?") ||
            redirected.url == prefix) {
          redirected.url = std::string(scheme) + authority + redirected.url.substr(prefix.size());
        }
      }
    }
    return inner_->http_exchange(redirected);
  }
  std::expected<std::shared_ptr<ExchangeTransport>, Error> tcp_connect(const ConnectRequest& request) override {
    return inner_->tcp_connect(request);
  }
  std::expected<void, Error> send_datagram(const DatagramRequest& request) override {
    return inner_->send_datagram(request);
  }
  std::expected<CommandOutput, Error> run_command(const CommandRequest& request) override {
    return inner_->run_command(request);
  }
  std::expected<void, Error> show_toast(const ToastRequest& request) override { return inner_->show_toast(request); }
  FileResult file_operation(const FileOp& operation) override { return inner_->file_operation(operation); }
  void sleep(Duration duration) override {
    {
      const std::lock_guard lock(sleeps_mutex_);
      sleeps_.push_back(duration);
    }
    if (wait_on_sleep) inner_->sleep(duration);
  }
  std::shared_ptr<const Environment> shared_handle() override { return env_; }

 private:
  std::shared_ptr<Machine> inner_;
  std::shared_ptr<VariablesEnv> env_;
  mutable std::mutex sleeps_mutex_;
  std::vector<Duration> sleeps_;
};

}  // namespace corvanta::testing
