/*
 * Turns the parser's `Matches` into a `Cli` value and answers questions about a parsed `Command`.
 * Each `take_*` reader removes the entry it consumed, and a value of the wrong type aborts the
 * process, since the command table and this reading must agree. `parse_cli` reads the global flags
 * and then, for a known subcommand name, `parse_subcommand` builds that command's variant
 * alternative. The selection helpers find a command's `Select` and repos by whether its type has
 * those members.
 */
#include "cli/parsed_command.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/overloaded.hpp"
#include "base/try.hpp"

namespace quarrytide {

namespace {

// A value of another type than the table's reader gives means that the table and this reading
// disagree: a defect of the program, never of the input.
[[noreturn]] void mismatched(std::string_view id) {
  // Written straight to stderr and followed by `abort`, because this is a defect of the program
  // with no error path to return through.
  std::fprintf(stderr, "internal error: the argument %.*s was read as another type than it holds\n",
               static_cast<int>(id.size()), id.data());
  std::abort();
}

template <typename T>
T take_as(MatchValue& value, std::string_view id) {
  // `get_if` gives null when the held alternative is not `T`, and that goes to `mismatched`
  // instead of throwing.
  auto* held = std::get_if<T>(&value);
  if (!held) mismatched(id);
  // Moves out of the stored value, which is safe only because every caller erases the entry right
  // after.
  return std::move(*held);
}

std::expected<bool, ParseError> take_flag(Matches& matches, std::string_view id) {
  auto found = matches.values.find(id);
  // A flag id without a recorded value is `MissingRequired`, not false, so the table must record
  // every flag it defines.
  if (found == matches.values.end() || found->second.empty()) {
    return std::unexpected(ParseError{.kind = ParseError::Kind::MissingRequired, .argument = std::string(id)});
  }
  bool value = take_as<bool>(found->second.front(), id);
  // Each consumed entry is erased from the matches after its value is read.
  matches.values.erase(found);
  return value;
}

template <typename T>
std::optional<T> take_one(Matches& matches, std::string_view id) {
  auto found = matches.values.find(id);
  // An absent or empty entry is an unset option, not an error.
  if (found == matches.values.end() || found->second.empty()) return std::nullopt;
  T value = take_as<T>(found->second.front(), id);
  matches.values.erase(found);
  return value;
}

std::vector<std::string> take_many(Matches& matches, std::string_view id) {
  std::vector<std::string> values;
  auto found = matches.values.find(id);
  // An absent entry gives an empty list, which the selection reads as "nothing named".
  if (found == matches.values.end()) return values;
  for (auto& value : found->second) values.push_back(take_as<std::string>(value, id));
  matches.values.erase(found);
  return values;
}

// The array's order must match the `Command` variant's alternatives, because `command_name`
// indexes it with `index()`. The assert checks only the count, not the order.
constexpr std::array<std::string_view, 14> command_names{
    "due", "backup", "copy", "prune", "check", "restore", "recreate", "notify", "collections", "serve",
    "install", "uninstall", "update", "healthcheck"};
static_assert(command_names.size() == std::variant_size_v<Command>, "one name a command, in the variant's order");

// `Backup` holds a plain `Select`, and the commands with a `SelectRepos` hold it one level deeper.
// Every other command has no selection and gives null.
const Select* select_of(const Command& command) {
  return std::visit(
      [](const auto& variant) -> const Select* {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, command::Backup>) {
          return &variant.select;
        } else if constexpr (requires { variant.select.select; }) {
          return &variant.select.select;
        } else {
          return nullptr;
        }
      },
      command);
}

const std::vector<std::string>* repos_of(const Command& command) {
  return std::visit(
      [](const auto& variant) -> const std::vector<std::string>* {
        // Only a `SelectRepos` has `repo`, so `Backup` and the commands without a selection give
        // null here.
        if constexpr (requires { variant.select.repo; }) {
          return &variant.select.repo;
        } else {
          return nullptr;
        }
      },
      command);
}

}  // namespace

// Relies on the array's order matching the variant. For example, a `command::Restore` (index 5)
// gives "restore".
std::string_view command_name(const Command& command) { return command_names[command.index()]; }

bool is_run_command(const Command& command) {
  return std::visit(Overloaded{
                        [](const command::Due&) { return true; },
                        [](const command::Backup&) { return true; },
                        [](const command::Copy&) { return true; },
                        [](const command::Prune&) { return true; },
                        [](const command::Check&) { return true; },
                        [](const command::Restore&) { return true; },
                        [](const command::Recreate&) { return true; },
                        [](const command::Notify&) { return true; },
                        [](const command::Collections&) { return false; },
                        [](const command::Serve&) { return false; },
                        [](const command::Install&) { return false; },
                        [](const command::Uninstall&) { return false; },
                        [](const command::Update&) { return false; },
                        [](const command::Healthcheck&) { return false; },
                    },
                    command);
}

bool selects_nothing(const Command& command) {
  const Select* select = select_of(command);
  if (!select) return false;
  const auto* repos = repos_of(command);
  // True only when there is a selection and it has no `--all`, no collection and no repo (or
  // cannot take repos). For example, `check` alone gives true, `check --repo r` gives false, and
  // `serve` gives false because it has no selection.
  return !select->all && select->collection.empty() && (!repos || repos->empty());
}

bool selection_dry_run(const Command& command) {
  const Select* select = select_of(command);
  // A command without a selection never counts as a dry run.
  return select && select->dry_run;
}

std::expected<Select, ParseError> parse_select(Matches& matches) {
  Select select;
  // `QT_TRY` returns the parse error from this function when the flag is missing, so the remaining
  // fields are never read.
  select.all = QT_TRY(take_flag(matches, "all"));
  select.collection = take_many(matches, "collection");
  select.dry_run = QT_TRY(take_flag(matches, "dry_run"));
  return select;
}

std::expected<SelectRepos, ParseError> parse_select_repos(Matches& matches) {
  SelectRepos select;
  select.select = QT_TRY(parse_select(matches));
  select.repo = take_many(matches, "repo");
  return select;
}

std::expected<Command, ParseError> parse_subcommand(Matches& matches) {
  if (!matches.subcommand) return std::unexpected(ParseError{.kind = ParseError::Kind::MissingSubcommand});
  auto subcommand = std::move(matches.subcommand);
  const std::string& name = subcommand->name;
  Matches& own = subcommand->matches;
  // An entry under the empty id is refused as an unknown command, reported with the subcommand's
  // name.
  if (own.values.contains("")) {
    return std::unexpected(ParseError{.kind = ParseError::Kind::UnknownCommand, .argument = name});
  }
  if (name == "due") {
    auto value = QT_TRY(parse_select_repos(own));
    return command::Due{std::move(value)};
  }
  if (name == "backup") {
    auto value = QT_TRY(parse_select(own));
    return command::Backup{std::move(value)};
  }
  if (name == "copy") {
    auto value = QT_TRY(parse_select_repos(own));
    return command::Copy{std::move(value)};
  }
  if (name == "prune") {
    auto value = QT_TRY(parse_select_repos(own));
    return command::Prune{std::move(value)};
  }
  if (name == "check") {
    auto value = QT_TRY(parse_select_repos(own));
    return command::Check{std::move(value)};
  }
  // The optional values stay unset when not given, but `missing` is a flag and must be recorded.
  if (name == "restore") {
    command::Restore restore;
    restore.select = QT_TRY(parse_select_repos(own));
    restore.at_time = take_one<Timestamp>(own, "at_time");
    restore.snapshot = take_one<std::string>(own, "snapshot");
    restore.to = take_one<std::filesystem::path>(own, "to");
    restore.missing = QT_TRY(take_flag(own, "missing"));
    restore.source = take_one<std::string>(own, "source");
    restore.snapshot_path = take_one<std::string>(own, "snapshot_path");
    return restore;
  }
  if (name == "recreate") {
    command::Recreate recreate;
    recreate.select = QT_TRY(parse_select_repos(own));
    recreate.from = take_one<std::string>(own, "from");
    return recreate;
  }
  if (name == "notify") {
    auto value = QT_TRY(parse_select_repos(own));
    return command::Notify{std::move(value)};
  }
  if (name == "collections") {
    command::Collections collections;
    collections.select = QT_TRY(parse_select_repos(own));
    collections.refresh = QT_TRY(take_flag(own, "refresh"));
    return collections;
  }
  if (name == "serve") {
    auto value = QT_TRY(take_flag(own, "open"));
    return command::Serve{std::move(value)};
  }
  if (name == "install") {
    auto value = QT_TRY(take_flag(own, "auto_update"));
    return command::Install{std::move(value)};
  }
  if (name == "uninstall") {
    auto value = QT_TRY(take_flag(own, "delete"));
    return command::Uninstall{std::move(value)};
  }
  if (name == "update") {
    auto value = QT_TRY(take_flag(own, "dry_run"));
    return command::Update{std::move(value)};
  }
  // `healthcheck` reads no arguments.
  if (name == "healthcheck") return command::Healthcheck{};
  // A name with no branch above is refused as unknown, even if it is listed in `command_names`.
  return std::unexpected(ParseError{.kind = ParseError::Kind::UnknownCommand, .argument = name});
}

std::expected<Cli, ParseError> parse_cli(Matches& matches) {
  Cli cli;
  cli.json = QT_TRY(take_flag(matches, "json"));
  cli.verbose = QT_TRY(take_flag(matches, "verbose"));
  // An unknown subcommand name leaves `command` empty and the subcommand unread, instead of being
  // refused here.
  if (matches.subcommand && std::find(command_names.begin(), command_names.end(), matches.subcommand->name) !=
                                command_names.end()) {
    cli.command = QT_TRY(parse_subcommand(matches));
  }
  return cli;
}

}  // namespace quarrytide
