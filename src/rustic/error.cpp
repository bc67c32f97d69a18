/*
 * Turns a `RusticError` into user text through the message catalogue. `to_text` picks one message
 * per variant with `std::visit` and `Overloaded`, and fills the message arguments from the
 * variant's fields. `cause_text` gives the underlying cause for the few variants that carry one.
 * `to_long_text` joins the two as "text: cause". `display_ended` and `display_rustic_failure`
 * format the parts of a failed command.
 */
#include "rustic/error.hpp"

#include "base/i18n.hpp"
#include "base/overloaded.hpp"
#include "rustic/bin.hpp"

namespace quarrytide {

std::string display_ended(const Ended& ended) {
  // Without an exit code the child counts as killed and gets the message without a code.
  if (ended.exit_code) return message_text_with_args("ended-exit", {{"code", *ended.exit_code}});
  return message_text("ended-killed");
}

std::string display_rustic_failure(const Failure& failure) {
  // Each optional field is passed twice: as a "true" or "false" flag, and as its value or an empty
  // string. This lets the message branch on whether the field is present.
  return message_text_with_args("rustic-failure", {{"command", failure.command},
                                                   {"has_ended", failure.ended ? "true" : "false"},
                                                   {"ended", failure.ended.value_or("")},
                                                   {"has_said", failure.said ? "true" : "false"},
                                                   {"said", failure.said.value_or("")}});
}

std::string to_text(const RusticError& error) {
  using E = RusticError;
  return std::visit(
      Overloaded{
          [](const E::DryRunCreates&) { return message_text("rustic-error-dry-run-creates"); },
          [](const E::CannotRun&) {
            // The message points to the install guide and names the setting that picks the
            // executable. The operating-system cause is appended by `cause_text`.
            return message_text_with_args("rustic-error-cannot-run",
                                          {{"docs", rustic_install_guide}, {"key", "QUARRYTIDE_RUSTIC_BIN"}});
          },
          [](const E::NoVersion& e) {
            // Empty output gets its own message rather than quoting nothing.
            if (e.output.empty()) return message_text("rustic-error-no-version-empty");
            return message_text_with_args("rustic-error-no-version", {{"output", e.output}});
          },
          [](const E::TooOld& e) {
            // The message shows the usable floor, which can be above 0.11.3 when the tested line
            // is newer.
            return message_text_with_args(
                "rustic-error-too-old", {{"found", display_semantic_version(e.found)},
                                         {"oldest", display_semantic_version(oldest_usable_rustic_version())}});
          },
          [](const E::Failed& e) { return display_rustic_failure(e.failure); },
          [](const E::NoSnapshot& e) {
            return message_text_with_args("rustic-error-no-snapshot", {{"id", e.id}, {"profile", e.profile}});
          },
          [](const E::InvalidProfile& e) {
            return message_text_with_args("rustic-error-invalid-profile", {{"error", display_rustic_failure(e.error)}});
          },
          [](const E::Unreadable& e) {
            // The tested version misreading its own output is this program's fault: installing
            // that same version again would not help.
            const bool tested = tested_rustic_version() == e.version;
            // If the tested version did not parse, the comparison is false and the general message
            // is used.
            return message_text_with_args(tested ? "rustic-error-unreadable-tested" : "rustic-error-unreadable",
                                          {{"command", e.command},
                                           {"version", display_semantic_version(e.version)},
                                           {"error", e.source}});
          },
          // The stop words are the same in every language.
          [](const E::Stopped& e) {
            // Only `Cancelled` gives "cancelled"; every other stop reason gives "interrupted".
            return std::string(e.stop == StopReason::Cancelled ? "cancelled" : "interrupted");
          },
          [](const E::Stalled& e) {
            // The message names the timeout setting so the user can find the limit that stopped
            // the command.
            return message_text_with_args("rustic-error-stalled", {{"command", e.command},
                                                                   {"silent", e.silent},
                                                                   {"key", "QUARRYTIDE_STALL_TIMEOUT"}});
          },
          [](const E::NoStatus&) { return message_text("rustic-error-no-status"); },
          [](const E::NotPiped&) { return message_text("rustic-error-not-piped"); },
          [](const E::Percent&) { return message_text("rustic-error-percent"); },
          [](const E::NoSize&) { return message_text("rustic-error-no-size"); },
      },
      error.reason);
}

// Only three cases have a cause: `CannotRun` (the error code's message), `NoSnapshot`, and
// `Unreadable` from a version other than the tested one. Every other variant gives none.
std::optional<std::string> cause_text(const RusticError& error) {
  if (auto* e = error.get<RusticError::CannotRun>()) return e->source.message();
  if (auto* e = error.get<RusticError::NoSnapshot>()) return e->source;
  // The tested version's text names the cause itself, before what to do.
  if (auto* e = error.get<RusticError::Unreadable>(); e && tested_rustic_version() != e->version) return e->source;
  return std::nullopt;
}

std::string to_long_text(const RusticError& error) {
  std::string text = to_text(error);
  // For a `CannotRun`, the result is its message, then ": ", then the operating system's text for
  // the error code.
  if (auto cause = cause_text(error)) text += ": " + *cause;
  return text;
}

}  // namespace quarrytide
