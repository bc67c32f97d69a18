/*
 * Turns the process's arguments into an exit code. The parse feeds `parse_cli`, and a run command
 * that selects nothing is refused like a parse error. Otherwise the output style is set, the
 * settings file is loaded and `run_command` gets `handle_command`. An interruption takes
 * precedence over the outcome, so a stopped command exits 130 without a final error line. Other
 * outcomes map to 0, 1 or 2 through `exit_code_of`.
 */
#include "cli/entry.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/i18n.hpp"
#include "base/settings_file.hpp"
#include "base/style.hpp"
#include "base/try.hpp"
#include "cli/command_table.hpp"
#include "cli/completion.hpp"
#include "cli/handlers.hpp"
#include "cli/interruption.hpp"
#include "cli/dispatch.hpp"
#include "cli/parsed_command.hpp"
#include "cli/parser.hpp"
#include "runs/events.hpp"
#include "sys/stream_io.hpp"

namespace quarrytide {

namespace {

// An unset variable gives nullopt, while a set but empty one gives an empty view, so callers can
// tell the two apart.
std::optional<std::string_view> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

// Prints what the parser reports: help and version on standard output (exit 0), refusals on
// standard error (exit 1). A page that cannot be written is an error too.
std::uint8_t report_parse_error(const CommandDef& table, const ParseError& error) {
  const bool page = is_display_request(error);
  const std::string text = render_parse_error(table, error);
  // Help and version pages go to descriptor 1 and refusals to descriptor 2. A page that cannot be
  // written still exits 1, not 0.
  if (auto written = sys::write_all(page ? 1 : 2, text); !written) {
    CliError failure{CliError::NotWritten{page ? CliError::Stream::Output : CliError::Stream::Error, written.error()}};
    // The failure to write is reported once on standard error, and a failure of that report is
    // dropped, since there is no further place to send it.
    ignore_error(
        sys::write_all(2, message_text_with_args("log-error", {{"error", to_long_text(failure)}}) + "\n"),
        "standard error is the last place to report to");
    return 1;
  }
  return page ? 0 : 1;
}

// A terminal on standard output that takes escape sequences.
bool is_virtual_terminal() {
  if (!sys::is_terminal(1)) return false;
  // An unset TERM is not "dumb", so a terminal without TERM still counts as virtual.
  return environment_value("TERM") != std::optional<std::string_view>("dumb");
}

std::uint8_t exit_code_of(ResultLevel level) {
  switch (level) {
    case ResultLevel::Success:
      return 0;
    case ResultLevel::Warning:
      return 2;
    case ResultLevel::Failure:
      return 1;
  }
  // Reached only for a value outside the three named levels, which is treated as an error.
  return 1;
}

}  // namespace

std::uint8_t program_main(std::span<const std::string> arguments) {
  // Other tools use COMPLETE too: only a shell that completion knows starts it.
  if (auto complete = environment_value("COMPLETE"); complete) {
    // A COMPLETE value that names no known shell falls through to the ordinary parse, so other
    // tools' use of the variable does not trigger completion.
    if (auto shell = parse_shell(*complete)) return answer_completion(*shell, arguments);
  }

  const CommandDef table = build_command();
  auto matches = parse_command_line(table, arguments);
  if (!matches) return report_parse_error(table, matches.error());
  auto cli = parse_cli(*matches);
  if (!cli) return report_parse_error(table, cli.error());

  // The command's definition is looked up by name, and an argument with long name "repo" picks the
  // message. For example, `backup` without `--all` or `--collection` gets
  // "cli-unselected-collection".
  if (cli->command && is_run_command(*cli->command) && selects_nothing(*cli->command)) {
    const std::string name(command_name(*cli->command));
    // Only what the command accepts is suggested: `backup` takes no repository.
    const CommandDef* definition = table.find_command(name);
    const bool takes_repos = definition != nullptr && std::ranges::any_of(definition->args, [](const ArgDef& arg) {
      return arg.long_name() == "repo";
    });
    ParseError unselected{.kind = ParseError::Kind::MissingRequired,
                          .command_path = {table.name, name},
                          .reason = message_text(takes_repos ? "cli-unselected" : "cli-unselected-collection")};
    return report_parse_error(table, unselected);
  }

  // JSON output never counts as a terminal, whatever standard output is.
  const bool terminal = !cli->json && is_virtual_terminal();
  set_style_flags(choose_style_flags(cli->json, cli->verbose, terminal, environment_value("NO_COLOR")));

  CommandOutcome outcome = [&]() -> CommandOutcome {
    // A settings file that fails to load becomes the outcome's error, and nothing is dispatched.
    if (auto loaded = load_env_file(); !loaded) return std::unexpected(CliError{std::move(loaded.error())});
    return run_command(*cli, DispatchOptions{.handler = handle_command});
  }();

  const bool serve = cli->command && std::holds_alternative<command::Serve>(*cli->command);
  // Checked before the outcome, so an interrupted command exits 130 even when it also failed.
  // `serve` is left out and ends with its own outcome.
  if (interrupted_by_ctrl_c() && !serve) return 130;
  if (!outcome) {
    emit_final_error(log_event::Error{to_long_text(outcome.error())});
    return 1;
  }
  return exit_code_of(*outcome);
}

}  // namespace quarrytide
