// The parsed command line as plain records: the global flags and the command with its own
// fields, read once from the parser's matches by `parse_cli`. From then on the program works
// only with these records; no other code looks at the matches. The records own their values.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "cli/parser.hpp"

namespace quarrytide {

struct Select {
  bool all = false;
  std::vector<std::string> collection;  // in command-line order
  bool dry_run = false;
  friend bool operator==(const Select&, const Select&) = default;
};

struct SelectRepos {
  Select select;
  std::vector<std::string> repo;  // in command-line order
  friend bool operator==(const SelectRepos&, const SelectRepos&) = default;
};

namespace command {
struct Due { SelectRepos select; friend bool operator==(const Due&, const Due&) = default; };
struct Backup { Select select; friend bool operator==(const Backup&, const Backup&) = default; };
struct Copy { SelectRepos select; friend bool operator==(const Copy&, const Copy&) = default; };
struct Prune { SelectRepos select; friend bool operator==(const Prune&, const Prune&) = default; };
struct Check { SelectRepos select; friend bool operator==(const Check&, const Check&) = default; };
struct Restore {
  SelectRepos select;
  std::optional<Timestamp> at_time;
  std::optional<std::string> snapshot;  // 4 to 64 hexadecimal digits
  std::optional<std::filesystem::path> to;
  bool missing = false;
  std::optional<std::string> source;
  std::optional<std::string> snapshot_path;
  friend bool operator==(const Restore&, const Restore&) = default;
};
struct Recreate { SelectRepos select; std::optional<std::string> from; friend bool operator==(const Recreate&, const Recreate&) = default; };
struct Notify { SelectRepos select; friend bool operator==(const Notify&, const Notify&) = default; };
struct Collections { SelectRepos select; bool refresh = false; friend bool operator==(const Collections&, const Collections&) = default; };
struct Serve { bool open = false; friend bool operator==(const Serve&, const Serve&) = default; };
struct Install { bool auto_update = false; friend bool operator==(const Install&, const Install&) = default; };
struct Uninstall { bool delete_state = false; friend bool operator==(const Uninstall&, const Uninstall&) = default; };
struct Update { bool dry_run = false; friend bool operator==(const Update&, const Update&) = default; };
struct Healthcheck { friend bool operator==(const Healthcheck&, const Healthcheck&) = default; };
}  // namespace command

// One alternative per command, in the table's order.
using Command = std::variant<command::Due, command::Backup, command::Copy, command::Prune, command::Check,
                             command::Restore, command::Recreate, command::Notify, command::Collections,
                             command::Serve, command::Install, command::Uninstall, command::Update,
                             command::Healthcheck>;

struct Cli {
  bool json = false;
  bool verbose = false;
  std::optional<Command> command;
  friend bool operator==(const Cli&, const Cli&) = default;
};

// The command's name in the table.
std::string_view command_name(const Command& command);

// Whether the command runs work on a selection and so must select something.
bool is_run_command(const Command& command);

// Whether a run command's selection is empty: no --all, no --collection, no --repo.
bool selects_nothing(const Command& command);

// The selection's dry-run flag for the commands that have a selection; false for the others.
bool selection_dry_run(const Command& command);

// Reads the whole command line's matches; values are moved out of them.
[[nodiscard]] std::expected<Cli, ParseError> parse_cli(Matches& matches);
[[nodiscard]] std::expected<Command, ParseError> parse_subcommand(Matches& matches);
[[nodiscard]] std::expected<Select, ParseError> parse_select(Matches& matches);
[[nodiscard]] std::expected<SelectRepos, ParseError> parse_select_repos(Matches& matches);

}  // namespace quarrytide
