// The command-line parser: matches the process's arguments against a command table and yields
// the matches (the values of each argument by id, and the matched command with its own matches),
// or a parse error. A request for help or the version is an "error" of its own kind that carries
// the page to print. Long options are matched exactly ("--name" or "--name=value"), short ones
// may be clustered ("-ac docs"); the global flags are accepted before and after the command.
// Pure functions of the table and the arguments apart from the catalog lookups of their texts.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "cli/command_table.hpp"

namespace quarrytide {

// One value as its reader produced it; a flag's value is a bool.
using MatchValue = std::variant<bool, std::string, std::filesystem::path, Timestamp>;

struct Matches {
  // Every argument of the matched level by id: a flag always (false when absent), the others
  // only when given, with their values in command-line order.
  std::map<std::string, std::vector<MatchValue>, std::less<>> values;
  struct Subcommand;
  std::unique_ptr<Subcommand> subcommand;
};

struct Matches::Subcommand {
  std::string name;
  Matches matches;
};

struct ParseError {
  enum class Kind {
    DisplayHelp,         // a help flag or the help command: `page` is the help
    DisplayVersion,      // the version flag: `page` is the version line
    UnknownArgument,     // an argument that the command does not take
    UnknownCommand,      // a word that names no command
    MissingValue,        // an option without its value
    UnexpectedValue,     // a flag given "=value"
    InvalidValue,        // a value its reader refused (`reason`)
    InvalidUtf8,         // a text value that is not UTF-8
    RepeatedArgument,    // a flag or single-value option given twice
    ArgumentConflict,    // two arguments that exclude each other
    MissingRequired,     // an argument that another needs, or a selection (`reason` replaces the text)
    MissingSubcommand,   // a reading asked for a command that was not given
  };
  Kind kind = Kind::UnknownArgument;
  std::vector<std::string> command_path;  // the names from the top level down to the failing command
  std::string argument{};                 // the argument as help shows it, or the word
  std::string other{};                    // the conflicting argument
  std::string value{};
  std::string reason{};
  std::string page{};
};

// Whether the error is a printed page (help or version) rather than a refusal.
bool is_display_request(const ParseError& error);

[[nodiscard]] std::expected<Matches, ParseError> parse_command_line(const CommandDef& table,
                                                                    std::span<const std::string> arguments);

// The help page of the command at `path` (its names after the top level's own).
std::string render_help(const CommandDef& table, std::span<const std::string> path);

// The usage line of that command, without its heading.
std::string render_usage(const CommandDef& table, std::span<const std::string> path);

// What the parser prints for an error: the page itself for help and version; otherwise
// "error: <message>", the usage of the command and where to find more.
std::string render_parse_error(const CommandDef& table, const ParseError& error);

// The argument as help and errors show it: "--collection <COLLECTION>", "--all".
std::string display_argument(const ArgDef& arg);

}  // namespace quarrytide
