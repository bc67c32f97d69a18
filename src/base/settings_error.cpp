/*
 * Turns a settings error into text for users and for developers. The user text of a variant comes
 * from the message catalog, and its causes are found by following each variant's source: a nested
 * settings error continues the chain, while a system error, a value problem or a settings-file
 * line ends it. The debug text prints the variant's name and fields instead, and reaches nested
 * errors through cause_debug_text calling back into to_debug_text.
 */
#include "base/settings_error.hpp"

#include <fmt/format.h>

#include "base/i18n.hpp"
#include "base/overloaded.hpp"

namespace quarrytide {

namespace {

// The cause held by the three variants that carry a source; null for all others, and that null is
// what ends the walks in error_causes and cause_debug_text.
const SettingsCause* source_of(const SettingsError& error) {
  return std::visit(Overloaded{
                        [](const SettingsError::Invalid& e) { return e.source.get(); },
                        [](const SettingsError::EnvFile& e) { return e.source.get(); },
                        [](const SettingsError::NotWritten& e) { return e.source.get(); },
                        [](const auto&) -> const SettingsCause* { return nullptr; },
                    },
                    error.value);
}

std::string problem_text(SettingsProblem problem) {
  switch (problem) {
    case SettingsProblem::NotUtf8: return message_text("settings-cause-not-utf8");
    case SettingsProblem::NotABool: return message_text("settings-cause-not-a-bool");
    case SettingsProblem::OpenToOthers: return message_text("settings-cause-open-to-others");
    case SettingsProblem::NotADuration: return message_text("settings-cause-not-a-duration");
    case SettingsProblem::NotPositive: return message_text("settings-cause-not-positive");
    case SettingsProblem::NotAFile: return message_text("settings-cause-not-a-file");
    case SettingsProblem::TooLarge: return message_text("settings-cause-too-large");
  }
  // Reached only for a value outside the enumerators, as a cast integer can be; such a cause shows
  // as empty text.
  return {};
}

// A null cause prints as none; a nested settings error recurses through to_debug_text, which comes
// back here for its own source, so a whole chain prints nested.
std::string cause_debug_text(const SettingsCause* cause) {
  if (cause == nullptr) return "none";
  return std::visit(Overloaded{
                        [](const std::error_code& code) { return fmt::format("{}", code.message()); },
                        [](SettingsProblem problem) { return fmt::format("problem {}", static_cast<int>(problem)); },
                        [](const DotenvError& e) {
                          return fmt::format("line {} problem {}", e.line, static_cast<int>(e.problem));
                        },
                        [](const SettingsError& e) { return to_debug_text(e); },
                    },
                    cause->value);
}

}  // namespace

// Maps the two refusals of sys::read_file_bytes to problems with their own messages:
// invalid_argument becomes NotAFile and file_too_large becomes TooLarge; any other code stays a
// system error whose message the standard library supplies.
SettingsCause file_read_cause(std::error_code code) {
  if (code == std::errc::invalid_argument) return {SettingsProblem::NotAFile};
  if (code == std::errc::file_too_large) return {SettingsProblem::TooLarge};
  return {code};
}

std::shared_ptr<const SettingsCause> settings_cause(SettingsCause cause) {
  return std::make_shared<const SettingsCause>(std::move(cause));
}

// An Invalid shows only its key, without a catalog message, because its cause follows it in
// to_long_text.
std::string to_text(const SettingsError& error) {
  return std::visit(
      Overloaded{
          [](const SettingsError::Invalid& e) { return e.key; },
          [](const SettingsError::NoSchedule& e) {
            return message_text_with_args("settings-error-no-schedule", {{"expr", e.expr}});
          },
          [](const SettingsError::CronField& e) {
            // The bounds go in as text so that no number formatting of a language groups them.
            return message_text_with_args("settings-error-cron-field", {{"field", e.field},
                                                                         {"value", e.value},
                                                                         {"lowest", std::to_string(e.lowest)},
                                                                         {"highest", std::to_string(e.highest)}});
          },
          [](const SettingsError::NeverFires& e) {
            return message_text_with_args("settings-error-never-fires", {{"expr", e.expr}});
          },
          [](const SettingsError::ProfileOnly& e) {
            return message_text_with_args("settings-error-profile-only", {{"key", e.key}});
          },
          [](const SettingsError::EnvFile& e) {
            return message_text_with_args("settings-error-env-file", {{"path", e.path}});
          },
          [](const SettingsError::NoConfigDir&) { return message_text("settings-error-no-config-dir"); },
          [](const SettingsError::NotWritten& e) {
            return message_text_with_args("settings-error-not-written", {{"path", e.path}});
          },
      },
      error.value);
}

std::vector<std::string> error_causes(const SettingsError& error) {
  std::vector<std::string> texts;
  for (const SettingsCause* cause = source_of(error); cause != nullptr;) {
    // Stays null for every cause kind except a nested settings error, so a system error, a problem
    // or a dotenv error is always the last text.
    const SettingsCause* next = nullptr;
    std::visit(Overloaded{
                   [&](const std::error_code& code) { texts.push_back(code.message()); },
                   [&](SettingsProblem problem) { texts.push_back(problem_text(problem)); },
                   [&](const DotenvError& e) { texts.push_back(to_text(e)); },
                   [&](const SettingsError& e) {
                     texts.push_back(to_text(e));
                     // For example, Invalid for QUARRYTIDE_CHECK_CRON with a nested NoSchedule
                     // gives one text, the no-schedule message, and stops there because NoSchedule
                     // has no source; to_long_text then yields the key, ": " and that message.
                     next = source_of(e);
                   },
               },
               cause->value);
    cause = next;
  }
  return texts;
}

std::string to_long_text(const SettingsError& error) {
  std::string text = to_text(error);
  for (const auto& cause : error_causes(error)) text += ": " + cause;
  return text;
}

std::string to_debug_text(const SettingsError& error) {
  return std::visit(
      Overloaded{
          [](const SettingsError::Invalid& e) {
            // Doubled braces print literal braces, and fmt's debug presentation quotes and escapes
            // the key, so an empty key stays visible.
            return fmt::format("Invalid {{ key: {:?}, source: {} }}", e.key, cause_debug_text(e.source.get()));
          },
          [](const SettingsError::NoSchedule& e) { return fmt::format("NoSchedule {{ expr: {:?} }}", e.expr); },
          [](const SettingsError::CronField& e) {
            return fmt::format("CronField {{ field: {:?}, value: {:?}, lowest: {}, highest: {} }}", e.field, e.value,
                               e.lowest, e.highest);
          },
          [](const SettingsError::NeverFires& e) { return fmt::format("NeverFires {{ expr: {:?} }}", e.expr); },
          [](const SettingsError::ProfileOnly& e) { return fmt::format("ProfileOnly {{ key: {:?} }}", e.key); },
          [](const SettingsError::EnvFile& e) {
            return fmt::format("EnvFile {{ path: {:?}, source: {} }}", e.path, cause_debug_text(e.source.get()));
          },
          [](const SettingsError::NoConfigDir&) { return std::string("NoConfigDir"); },
          [](const SettingsError::NotWritten& e) {
            return fmt::format("NotWritten {{ path: {:?}, source: {} }}", e.path, cause_debug_text(e.source.get()));
          },
      },
      error.value);
}

}  // namespace quarrytide
