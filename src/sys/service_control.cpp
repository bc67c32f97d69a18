/*
 * Runs systemctl as a child with the caller's arguments, putting --user first for the user scope.
 * A launch failure or a nonzero status becomes a ServiceCallError. It also checks for the user
 * manager's private socket.
 */
#include "sys/service_control.hpp"

#include <chrono>
#include <filesystem>

#include "sys/child_process.hpp"
#include "sys/files.hpp"

namespace quarrytide::sys {

namespace {

constexpr const char* systemctl_path = "/usr/bin/systemctl";
constexpr std::chrono::seconds call_limit{90};

// Only trailing newlines and spaces are stripped, so standard error ends cleanly in the message;
// leading text is kept.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::expected<void, ServiceCallError> Systemctl::run(ServiceScope scope, const std::vector<std::string>& arguments) {
  ChildSpec spec{.program = systemctl_path, .environment = current_environment(), .lower_priority = false};
  if (scope == ServiceScope::User) spec.arguments.push_back("--user");
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  std::string command = "systemctl";
  // The command text is built from spec.arguments after --user is added, so the message also shows
  // the manager scope.
  for (const auto& argument : spec.arguments) command += " " + argument;
  auto ran = run_child_captured(spec, call_limit);
  if (!ran) return std::unexpected(ServiceCallError{command, ran.error(), std::nullopt, ""});
  if (ran->exit.exit_code == 0) return {};
  return std::unexpected(ServiceCallError{command, {}, ran->exit.exit_code, trimmed(std::move(ran->err))});
}

bool user_service_manager_running() {
  const auto runtime = runtime_folder();
  if (!runtime) return false;
  std::error_code error;
  return std::filesystem::is_socket(*runtime / "systemd" / "private", error);
}

}  // namespace quarrytide::sys
