// A `Machine` for tests that reach a service's fixed host on a loopback peer: HTTP requests to a
// mapped host go to the mapped authority instead ("https://slack.com/api/x" to
// "https://127.0.0.1:4431/api/x"), everything else passes to the wrapped machine unchanged.
// Sleeping only records the duration, so retries and rate-limit waits cost no time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <corvanta/machine.hpp>

namespace corvanta::testing {

class HostMappingMachine final : public Machine {
 public:
  HostMappingMachine(std::shared_ptr<Machine> inner, std::map<std::string, std::string> authorities)
      : inner_(std::move(inner)), authorities_(std::move(authorities)) {}

  HttpResult http_exchange(const HttpRequest& request) override {
    HttpRequest mapped = request;
    for (const auto& [host, authority] : authorities_) {
      const std::string prefix = "https://" + host;
      if (mapped.url.starts_with(prefix + "/") || mapped.url.starts_with(prefix + "?") || mapped.url == prefix) {
        mapped.url = "https://" + authority + mapped.url.substr(prefix.size());
        break;
      }
    }
    return inner_->http_exchange(mapped);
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
    const std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
  }
  std::shared_ptr<const Environment> shared_handle() override { return inner_->shared_handle(); }

  std::vector<Duration> sleeps() const {
    const std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::shared_ptr<Machine> inner_;
  std::map<std::string, std::string> authorities_;
  mutable std::mutex mutex_;
  std::vector<Duration> sleeps_;
};

}  // namespace corvanta::testing
