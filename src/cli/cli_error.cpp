/*
 * Turns a `CliError` into one line of text by visiting whichever reason it holds. A module's error
 * goes to that module's own text function: configuration and selection errors use their short
 * `to_text`, the rest use `to_long_text`. The command line's own reasons are built from message
 * keys with their arguments, and the system error's message is appended after ": ".
 */
#include "cli/cli_error.hpp"

#include <cstring>

#include "base/i18n.hpp"

namespace quarrytide {

std::string to_long_text(const CliError& error) {
  struct Visitor {
    std::string operator()(const SettingsError& e) const { return to_long_text(e); }
    std::string operator()(const StateError& e) const { return to_long_text(e); }
    std::string operator()(const ConfigurationError& e) const { return to_text(e); }
    std::string operator()(const SelectionError& e) const { return to_text(e); }
    std::string operator()(const EngineError& e) const { return to_long_text(e); }
    std::string operator()(const HealthError& e) const { return to_long_text(e); }
    std::string operator()(const CliError::NotBuilt& e) const {
      return message_text_with_args("cli-not-built", {{"command", e.command}});
    }
    std::string operator()(const CliError::NotWritten& e) const {
      // Only `Stream::Output` is named "output"; any other stream is named "error". The stored
      // errno value becomes text through the generic category, so its message is the platform's
      // wording for that number.
      const char* stream = e.stream == CliError::Stream::Output ? "output" : "error";
      return message_text_with_args("cli-not-written", {{"stream", stream}}) + ": " +
             std::error_code(e.error, std::generic_category()).message();
    }
    std::string operator()(const CliError::NotKept& e) const {
      // The path goes into the message as an argument; the kept `std::error_code` supplies its own
      // category's message.
      return message_text_with_args("cli-not-kept", {{"path", e.path}}) + ": " + e.error.message();
    }
    std::string operator()(const UpdateError& e) const { return quarrytide::to_long_text(e); }
    std::string operator()(const ServeError& e) const { return quarrytide::to_long_text(e); }
    std::string operator()(const InstallError& e) const { return quarrytide::to_long_text(e); }
    std::string operator()(const CliError::NoSignalHandler& e) const {
      return message_text("cli-no-signal-handler") + ": " + e.source.message();
    }
  };
  return std::visit(Visitor{}, error.reason);
}

}  // namespace quarrytide
