/*
 * Turns the installer's errors into one line of text. A service call either could not be run at
 * all, or ended with an exit code or a signal, with its captured output added after ": ". Each of
 * the installer's own reasons maps to a message key. Any reason that is another module's error is
 * passed to that module's `to_long_text`.
 */
#include "install/install_error.hpp"

#include "base/i18n.hpp"
#include "base/overloaded.hpp"

namespace quarrytide {

std::string to_long_text(const sys::ServiceCallError& error) {
  // A set `source` means the command never ran, so the exit code and output are not shown.
  if (error.source) {
    return message_text_with_args("service-error-cannot-run", {{"command", error.command}}) + ": " +
           error.source.message();
  }
  // Without an exit code the process counts as killed.
  const std::string ended = error.exit_code
                                ? message_text_with_args("ended-exit", {{"code", std::to_string(*error.exit_code)}})
                                : message_text("ended-killed");
  std::string text = message_text_with_args("service-error-failed", {{"command", error.command}, {"ended", ended}});
  if (!error.output.empty()) text += ": " + error.output;
  return text;
}

std::string to_long_text(const InstallError& error) {
  // The generic lambda, listed last, catches the other modules' errors. The qualified call picks
  // the `to_long_text` overload for each of them.
  return std::visit(
      Overloaded{
          [](const InstallError::NoExecutable&) { return message_text("update-error-no-path"); },
          [](const InstallError::NoInstallFolder&) { return message_text("install-error-no-folder"); },
          [](const InstallError::NoUserManager& e) {
            return message_text_with_args("install-error-no-user-manager", {{"path", e.path}});
          },
          [](const InstallError::NotOurs& e) {
            return message_text_with_args("install-error-not-ours", {{"dir", e.dir}, {"entry", e.entry}});
          },
          [](const InstallError::NotRemoved& e) {
            return message_text_with_args("install-error-not-removed", {{"path", e.path}}) + ": " + e.source.message();
          },
          [](const InstallError::NotStarted& e) {
            return message_text_with_args("install-error-not-started", {{"path", e.path}}) + ": " + e.source.message();
          },
          [](const InstallError::NotOnPath& e) { return e.error; },
          [](const auto& e) { return quarrytide::to_long_text(e); },
      },
      error.reason);
}

}  // namespace quarrytide
