#include "server/desktop.hpp"

#include <fmt/core.h>

#include <string>

#include "base/i18n.hpp"
#include "base/utf8_text.hpp"
#include "runs/events.hpp"
#include "sys/child_process.hpp"

namespace quarrytide {

namespace {

// Why the opener failed, or nothing when it accepted the target.
std::string open_failure(std::string_view target, std::chrono::milliseconds limit) {
  auto program = sys::find_on_path("xdg-open");
  if (!program) return "xdg-open: " + std::make_error_code(std::errc::no_such_file_or_directory).message();
  sys::ChildSpec spec{.program = *program,
                      .arguments = {std::string(target)},
                      .environment = sys::current_environment(),
                      .lower_priority = false};
  auto ended = sys::run_child_captured(spec, limit);
  if (!ended) return "xdg-open: " + ended.error().message();
  if (ended->exit.exit_code == 0) return {};
  std::string reason = "xdg-open: " + (ended->exit.exit_code ? message_text_with_args("ended-exit", {{"code", std::to_string(*ended->exit.exit_code)}})
                                                            : message_text("ended-killed"));
  const std::string said_text = valid_utf8(ended->err);
  auto said = trim_white_space(said_text);
  // Only the opener's last line, its reason: the lines before it are those of every browser it
  // looked for and did not find.
  if (const auto last = said.rfind('\n'); last != std::string_view::npos) said = trim_white_space(said.substr(last + 1));
  if (!said.empty()) reason += fmt::format(" ({})", said);
  return reason;
}

}  // namespace

bool open_on_desktop(std::string_view target, std::chrono::milliseconds limit) {
  const std::string failure = open_failure(target, limit);
  if (failure.empty()) return true;
  emit_server_event(std::nullopt, server_event::NotOpened{failure});
  return false;
}

}  // namespace quarrytide
