// The control of systemd's units: `/usr/bin/systemctl` run with an argument vector (`--user`
// first for the user's manager), never through a shell. The installer reaches it through
// `ServiceControl`, so that tests record the calls instead. Blocking; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quarrytide::sys {

enum class ServiceScope { System, User };

// A call that failed: it could not run (`source`), or it ended otherwise than with status 0
// (`exit_code`, none after a signal, and what it printed on standard error).
struct ServiceCallError {
  std::string command;  // the whole command line, for the message
  std::error_code source;
  std::optional<int> exit_code;
  std::string output;
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // Runs systemctl with `arguments` for the manager of `scope`.
  [[nodiscard]] virtual std::expected<void, ServiceCallError> run(ServiceScope scope,
                                                                  const std::vector<std::string>& arguments) = 0;
};

// The real one: `/usr/bin/systemctl`, at most 90 s a call.
class Systemctl final : public ServiceControl {
 public:
  [[nodiscard]] std::expected<void, ServiceCallError> run(ServiceScope scope,
                                                          const std::vector<std::string>& arguments) override;
};

// Whether the user's service manager can be reached: its private socket in `$XDG_RUNTIME_DIR`.
bool user_service_manager_running();

}  // namespace quarrytide::sys
