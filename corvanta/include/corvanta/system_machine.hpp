// The `Machine` of a running program on Linux: real sockets, child processes, files and sleep.
// HTTP goes through the agent's client (its idle connections and TLS settings live as long as
// the machine); everything else is opened and closed within the call. Safe from many threads.
#pragma once

#include <memory>

#include <corvanta/blocking/client.hpp>
#include <corvanta/machine.hpp>

namespace corvanta {

class SystemMachine final : public Machine {
 public:
  explicit SystemMachine(Agent agent);

  [[nodiscard]] HttpResult http_exchange(const HttpRequest& request) override;
  // "host:port" ("[v6]:port" for IPv6), or with `local_socket` a Unix-domain socket path (an
  // abstract name starts with "@").
  [[nodiscard]] std::expected<std::shared_ptr<ExchangeTransport>, Error> tcp_connect(
      const ConnectRequest& request) override;
  [[nodiscard]] std::expected<void, Error> send_datagram(const DatagramRequest& request) override;
  // Input is written while both outputs are read, so a child that fills a pipe before it reads
  // all its input cannot stall; a child still running at the request's time-out is killed.
  [[nodiscard]] std::expected<CommandOutput, Error> run_command(const CommandRequest& request) override;
  [[nodiscard]] std::expected<void, Error> show_toast(const ToastRequest& request) override;
  [[nodiscard]] FileResult file_operation(const FileOp& operation) override;
  void sleep(Duration duration) override;
  [[nodiscard]] std::shared_ptr<const Environment> shared_handle() override;

  [[nodiscard]] const Agent& agent() const { return agent_; }

 private:
  Agent agent_;
};

// A machine with `agent_with_defaults`.
[[nodiscard]] std::shared_ptr<SystemMachine> system_machine();

}  // namespace corvanta
