/*
 * Turns the argument list into Matches in one pass with a Parser that tracks the current level in
 * a Scope. Each value is stored through its reader, and after the pass the parser checks conflicts
 * and requirements for each level and fills absent flags with false. A request for help or the
 * version stops the pass at once and comes back as a ParseError that carries the rendered page.
 * The help, usage and error texts are built from the same table, and command_at turns a path of
 * names into a command, falling back to the top level when a name is unknown.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <utility>

#include "base/i18n.hpp"
#include "base/timestamp_text.hpp"
#include "base/utf8_text.hpp"
#include "rustic/snapshot.hpp"

// GCC 12 takes the move of a text inside a `MatchValue` in a growing vector for a read of an
// uninitialised string (a known false positive of its flow analysis on variants).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace quarrytide {

namespace {

// The parser's own items, added to every definition it parses with.
constexpr std::string_view help_long = "--help";
constexpr std::string_view version_long = "--version";

// What one level of the command line may take: its own arguments and the global ones.
struct Scope {
  const CommandDef* top;
  const CommandDef* command;
  std::vector<std::string> path;

  // Searches the current command's arguments first, then the top level's global ones. At the top
  // level both passes see the same definition, so every top-level argument matches. Inside a
  // command, a top-level argument that isn't global is not found and becomes an UnknownArgument.
  const ArgDef* find_long(std::string_view name) const {
    for (const auto* definition : {command, top}) {
      for (const auto& arg : definition->args) {
        if ((definition == command || arg.global) && arg.long_name() == name) return &arg;
      }
    }
    return nullptr;
  }
  // Same search by short name; an argument without a short name never matches.
  const ArgDef* find_short(char name) const {
    for (const auto* definition : {command, top}) {
      for (const auto& arg : definition->args) {
        if ((definition == command || arg.global) && arg.short_name == name) return &arg;
      }
    }
    return nullptr;
  }
  bool is_top() const { return command == top; }
};

// Every error carries the path of the level being parsed when it arose, and render_parse_error
// uses that path to pick the usage line.
ParseError error_at(const Scope& scope, ParseError::Kind kind, std::string argument = {}) {
  return ParseError{.kind = kind, .command_path = scope.path, .argument = std::move(argument)};
}

// Path values are taken as they are, with no UTF-8 check. Every other reader first refuses text
// that isn't UTF-8, then applies its own check. A snapshot id is only validated and is kept as the
// original text, while a timestamp is stored already parsed.
std::expected<MatchValue, ParseError> read_value(const Scope& scope, const ArgDef& arg, const std::string& text) {
  if (arg.reader == ValueReader::Path) return MatchValue(std::filesystem::path(text));
  if (!is_valid_utf8(text))
    return std::unexpected(error_at(scope, ParseError::Kind::InvalidUtf8, display_argument(arg)));
  // Builds the InvalidValue error, holding the offending text and the reader's reason, for the
  // reader cases below.
  auto invalid = [&](std::string reason) {
    ParseError error = error_at(scope, ParseError::Kind::InvalidValue, display_argument(arg));
    error.value = text;
    error.reason = std::move(reason);
    return std::unexpected(std::move(error));
  };
  switch (arg.reader) {
    case ValueReader::Instant: {
      auto time = parse_time_text(text);
      if (!time) return invalid(to_text(time.error()));
      return MatchValue(*time);
    }
    case ValueReader::SnapshotId: {
      auto id = check_snapshot_id(text);
      if (!id) return invalid(to_text(id.error()));
      return MatchValue(text);
    }
    case ValueReader::Text:
    case ValueReader::Path:
      break;
  }
  return MatchValue(text);
}

class Parser {
 public:
  Parser(const CommandDef& table, std::span<const std::string> arguments) : table_(table), arguments_(arguments) {}

  // Walks the words from index 1, skipping the program name. A non-option word is accepted only at
  // the top level, as a command name or "help". Once a command is chosen, the scope and the target
  // matches switch to it, so a second command word is an UnknownArgument. Relations are checked
  // only after every word is read, so an option's conflicts and needs may be written in any order.
  std::expected<Matches, ParseError> run() {
    scope_ = Scope{&table_, &table_, {table_.name}};
    current_ = &top_;
    const CommandDef* command = &table_;
    bool positional_only = false;
    for (index_ = 1; index_ < arguments_.size(); ++index_) {
      const std::string& word = arguments_[index_];
      // After "--", no word is taken as an option or as the help command; at the top level such a
      // word is then reported as an unknown command.
      if (!positional_only && word == "--") {
        positional_only = true;
        continue;
      }
      // A lone "-" counts as a plain word, not an option.
      const bool is_option = !positional_only && word.size() > 1 && word[0] == '-';
      if (!is_option) {
        if (!scope_.is_top()) return std::unexpected(error_at(scope_, ParseError::Kind::UnknownArgument, word));
        if (!positional_only && word == "help") return help_command(index_ + 1);
        const CommandDef* found = positional_only ? nullptr : table_.find_command(word);
        if (!found) return std::unexpected(error_at(scope_, ParseError::Kind::UnknownCommand, word));
        command = found;
        top_.subcommand = std::make_unique<Matches::Subcommand>();
        top_.subcommand->name = found->name;
        current_ = &top_.subcommand->matches;
        scope_ = Scope{&table_, found, {table_.name, found->name}};
        continue;
      }
      // The first error ends parsing; words after it are never looked at.
      auto stored = word[1] == '-' ? long_option(word) : short_options(word);
      if (!stored) return std::unexpected(std::move(stored.error()));
    }
    // Global arguments, even when written after the command, are checked among themselves in the
    // top list. The command's own arguments are checked only when a command was chosen. Both
    // checks use the current scope, so an error names the command's path.
    if (auto checked = check_relations(scope_, given_top_); !checked) return std::unexpected(checked.error());
    if (command != &table_) {
      if (auto checked = check_relations(scope_, given_command_); !checked) return std::unexpected(checked.error());
    }
    // Runs last so that an absent flag gets false without tripping the repeated-argument check in
    // store.
    fill_flags(table_, top_);
    if (top_.subcommand) fill_flags(*command, top_.subcommand->matches);
    // top_ is moved out, so one Parser yields one result; parse_command_line builds a fresh Parser
    // for every call.
    return std::move(top_);
  }

 private:
  // Global arguments always land in the top-level matches, wherever they were written. Any
  // argument that isn't Repeated may be stored once; "--all --all" fails with RepeatedArgument.
  // The given list keeps each argument once, in the order first seen, and check_relations relies
  // on that order.
  std::expected<void, ParseError> store(const ArgDef* arg, MatchValue value) {
    Matches& target = arg->global ? top_ : *current_;
    auto& given = arg->global ? given_top_ : given_command_;
    if (arg->kind != ArgKind::Repeated && target.values.contains(arg->id)) {
      return std::unexpected(error_at(scope_, ParseError::Kind::RepeatedArgument, display_argument(*arg)));
    }
    target.values[arg->id].push_back(std::move(value));
    if (std::find(given.begin(), given.end(), arg) == given.end()) given.push_back(arg);
    return {};
  }

  std::expected<void, ParseError> store_text(const ArgDef* arg, const std::string& text) {
    auto value = read_value(scope_, *arg, text);
    if (!value) return std::unexpected(std::move(value.error()));
    return store(arg, std::move(*value));
  }

  // Splits at the first "=", so "--repo=a=b" gives "a=b", and "--repo=" gives an empty value
  // instead of reading the next word. "--help" is honoured at every level, even with "=...".
  // "--version" counts only at the top level; elsewhere it is looked up like any other name.
  std::expected<void, ParseError> long_option(const std::string& word) {
    std::string_view body = std::string_view(word).substr(2);
    std::optional<std::string> inline_value;
    if (auto equals = body.find('='); equals != std::string_view::npos) {
      inline_value = std::string(body.substr(equals + 1));
      body = body.substr(0, equals);
    }
    if (body == help_long.substr(2)) return std::unexpected(display_help(scope_.path));
    if (scope_.is_top() && body == version_long.substr(2)) return std::unexpected(display_version());
    const ArgDef* arg = scope_.find_long(body);
    if (!arg) return std::unexpected(error_at(scope_, ParseError::Kind::UnknownArgument, "--" + std::string(body)));
    if (arg->kind == ArgKind::Flag) {
      if (inline_value) {
        ParseError error = error_at(scope_, ParseError::Kind::UnexpectedValue, display_argument(*arg));
        error.value = *inline_value;
        return std::unexpected(std::move(error));
      }
      return store(arg, true);
    }
    // Without an inline value, the option takes the following word unless that word looks like an
    // option: "--repo -x" is a MissingValue, but "--repo=-x" is not.
    auto text = inline_value ? inline_value : next_value();
    if (!text) return std::unexpected(error_at(scope_, ParseError::Kind::MissingValue, display_argument(*arg)));
    return store_text(arg, *text);
  }

  // Each letter after "-" is one argument. A flag is stored and the walk goes on. The first letter
  // that takes a value ends the word, using the rest of it (after one optional "=") or else the
  // next word. So "-ac docs" sets a and gives c "docs", and "-cdocs" and "-c=docs" both give
  // "docs".
  std::expected<void, ParseError> short_options(const std::string& word) {
    for (std::size_t at = 1; at < word.size(); ++at) {
      const char name = word[at];
      // 'h' is checked before any lookup, so it always means help; 'V' means the version only at
      // the top level.
      if (name == 'h') return std::unexpected(display_help(scope_.path));
      if (name == 'V' && scope_.is_top()) return std::unexpected(display_version());
      const ArgDef* arg = scope_.find_short(name);
      if (!arg) return std::unexpected(error_at(scope_, ParseError::Kind::UnknownArgument, std::string("-") + name));
      if (arg->kind == ArgKind::Flag) {
        if (auto stored = store(arg, true); !stored) return stored;
        continue;
      }
      std::string rest = word.substr(at + 1);
      if (rest.starts_with('=')) rest.erase(0, 1);
      auto text = rest.empty() ? next_value() : std::optional(rest);
      if (!text) return std::unexpected(error_at(scope_, ParseError::Kind::MissingValue, display_argument(*arg)));
      return store_text(arg, *text);
    }
    return {};
  }

  // The next word as a value; none at the end or when it looks like an option.
  std::optional<std::string> next_value() {
    if (index_ + 1 >= arguments_.size()) return std::nullopt;
    const std::string& word = arguments_[index_ + 1];
    if (word.size() > 1 && word[0] == '-') return std::nullopt;
    // index_ moves only when a word is taken, so the loop in run then steps past the consumed
    // value.
    ++index_;
    return word;
  }

  // "help" alone shows the top level's page; "help <command>" that command's.
  std::expected<Matches, ParseError> help_command(std::size_t from) {
    // Reached from the top level only, and anything before "help" is dropped because the result is
    // a page. The word after "help" must name a top-level command, and any further word is refused
    // as an unknown argument with that command in the path.
    std::vector<std::string> path{table_.name};
    if (from < arguments_.size()) {
      const std::string& name = arguments_[from];
      if (!table_.find_command(name)) {
        return std::unexpected(
            ParseError{.kind = ParseError::Kind::UnknownCommand, .command_path = path, .argument = name});
      }
      path.push_back(name);
      if (from + 1 < arguments_.size()) {
        return std::unexpected(ParseError{
            .kind = ParseError::Kind::UnknownArgument, .command_path = path, .argument = arguments_[from + 1]});
      }
    }
    return std::unexpected(display_help(path));
  }

  ParseError display_help(const std::vector<std::string>& path) const {
    // The path always starts with the top level's name; only the names below it select the
    // command.
    const std::span<const std::string> below(path.begin() + 1, path.end());
    return ParseError{.kind = ParseError::Kind::DisplayHelp, .command_path = path, .page = render_help(table_, below)};
  }

  ParseError display_version() const {
    // When the table has no version, the line is the name followed by a space.
    return ParseError{.kind = ParseError::Kind::DisplayVersion,
                      .command_path = {table_.name},
                      .page = table_.name + " " + table_.version.value_or("") + "\n"};
  }

  // Conflicts are checked before requirements, so a conflict is reported even if something is also
  // missing; only the first problem found is returned.
  static std::expected<void, ParseError> check_relations(const Scope& scope, const std::vector<const ArgDef*>& given) {
    auto is_given = [&](std::string_view id) -> const ArgDef* {
      for (const ArgDef* arg : given) {
        if (arg->id == id) return arg;
      }
      return nullptr;
    };
    for (const ArgDef* arg : given) {
      for (const auto& other_id : arg->conflicts) {
        if (const ArgDef* other = is_given(other_id)) {
          // Suppose --all lists --collection as a conflict and the words are "--all --collection
          // x". Here argument starts as --collection and other as --all. The swap below then makes
          // the message name --all first.
          ParseError error = error_at(scope, ParseError::Kind::ArgumentConflict, display_argument(*other));
          error.other = display_argument(*arg);
          // Name them in the order they were given.
          if (std::find(given.begin(), given.end(), arg) < std::find(given.begin(), given.end(), other)) {
            std::swap(error.argument, error.other);
          }
          return std::unexpected(std::move(error));
        }
      }
    }
    for (const ArgDef* arg : given) {
      for (const auto& needed_id : arg->requires_ids) {
        if (is_given(needed_id)) continue;
        // The needed argument is looked up on the current command only to show it; if it isn't one
        // of that command's arguments, the raw id is shown instead.
        const ArgDef* needed = scope.command->find_arg(needed_id);
        return std::unexpected(
            error_at(scope, ParseError::Kind::MissingRequired, needed ? display_argument(*needed) : needed_id));
      }
    }
    return {};
  }

  static void fill_flags(const CommandDef& definition, Matches& matches) {
    for (const auto& arg : definition.args) {
      // Only flags are filled; an absent option stays out of the map, so a reader can tell "not
      // given" from any value.
      if (arg.kind == ArgKind::Flag && !matches.values.contains(arg.id)) matches.values[arg.id].push_back(false);
    }
  }

  const CommandDef& table_;
  std::span<const std::string> arguments_;
  // Shared with next_value, which moves it past a consumed value.
  std::size_t index_ = 1;
  Scope scope_{};
  Matches top_;
  // Points at top_ or at the chosen command's matches inside it; non-global values go there.
  Matches* current_ = nullptr;
  // Arguments given at each level, kept apart so that relations are checked per level.
  std::vector<const ArgDef*> given_top_;
  std::vector<const ArgDef*> given_command_;
};

// Follows the names down the table. An empty path gives the top level, and so does any name that
// isn't found, rather than the last command matched.
const CommandDef* command_at(const CommandDef& table, std::span<const std::string> path) {
  const CommandDef* command = &table;
  for (const auto& name : path) {
    command = command->find_command(name);
    if (!command) return &table;
  }
  return command;
}

std::string left_column(const ArgDef& arg) {
  // Four spaces take the place of a missing "-x, " so that long names line up with those that have
  // a short one.
  std::string text = arg.short_name ? std::string("-") + *arg.short_name + ", " : std::string("    ");
  return text + display_argument(arg);
}

// Rows of two columns, the second aligned two spaces after the widest first.
void append_rows(std::string& page, const std::vector<std::pair<std::string, std::string>>& rows) {
  // For left columns "ab" and "abcd" the width is 4, so "ab" is followed by 4 spaces and "abcd" by
  // 2. A row with no second column gets no trailing spaces.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& [left, right] : rows) {
    page += "  " + left;
    if (!right.empty()) page += std::string(width - left.size() + 2, ' ') + right;
    page += "\n";
  }
}

}  // namespace

bool is_display_request(const ParseError& error) {
  return error.kind == ParseError::Kind::DisplayHelp || error.kind == ParseError::Kind::DisplayVersion;
}

std::string display_argument(const ArgDef& arg) {
  std::string text = "--" + arg.long_name();
  if (arg.kind != ArgKind::Flag) text += " <" + arg.value_name + ">";
  return text;
}

std::expected<Matches, ParseError> parse_command_line(const CommandDef& table, std::span<const std::string> arguments) {
  return Parser(table, arguments).run();
}

// Names the top level and the found command, then the options placeholder, then the command
// placeholder when that command has subcommands of its own.
std::string render_usage(const CommandDef& table, std::span<const std::string> path) {
  const CommandDef* command = command_at(table, path);
  std::string usage = table.name;
  if (command != &table) usage += " " + command->name;
  usage += " " + message_text("cli-placeholder-options");
  if (!command->commands.empty()) usage += " " + message_text("cli-placeholder-command");
  return usage;
}

// The page has a description, a usage line, a command list with a "help" row after the table's
// own, and the options. A subcommand's options list its own arguments followed by the global ones.
// The version row appears only on the top page, and only when the table has a version.
std::string render_help(const CommandDef& table, std::span<const std::string> path) {
  const CommandDef* command = command_at(table, path);
  std::string page = command->description + "\n\n";
  page += message_text("cli-heading-usage") + " " + render_usage(table, path) + "\n";
  if (!command->commands.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& sub : command->commands) rows.emplace_back(sub.name, sub.description);
    rows.emplace_back("help", message_text("cli-help-command"));
    page += "\n" + message_text("cli-heading-commands") + "\n";
    append_rows(page, rows);
  }
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& arg : command->args) rows.emplace_back(left_column(arg), arg.help);
  if (command != &table) {
    for (const auto& arg : table.args) {
      if (arg.global) rows.emplace_back(left_column(arg), arg.help);
    }
  }
  rows.emplace_back("-h, --help", message_text("cli-help-flag"));
  if (command == &table && table.version) rows.emplace_back("-V, --version", message_text("cli-version-flag"));
  page += "\n" + message_text("cli-heading-options") + "\n";
  append_rows(page, rows);
  return page;
}

std::string render_parse_error(const CommandDef& table, const ParseError& error) {
  // Help and version pages are returned as they are, without the error frame.
  if (is_display_request(error)) return error.page;
  using Kind = ParseError::Kind;
  std::string message;
  switch (error.kind) {
    case Kind::UnknownArgument:
      message = message_text_with_args("cli-error-unknown-argument", {{"argument", error.argument}});
      break;
    case Kind::UnknownCommand:
      message = message_text_with_args("cli-error-unknown-command", {{"command", error.argument}});
      break;
    case Kind::MissingValue:
      message = message_text_with_args("cli-error-missing-value", {{"argument", error.argument}});
      break;
    case Kind::UnexpectedValue:
      message =
          message_text_with_args("cli-error-unexpected-value", {{"argument", error.argument}, {"value", error.value}});
      break;
    case Kind::InvalidValue:
      message = message_text_with_args(
          "cli-error-invalid-value", {{"argument", error.argument}, {"value", error.value}, {"reason", error.reason}});
      break;
    case Kind::InvalidUtf8:
      message = message_text_with_args("cli-error-invalid-utf8", {{"argument", error.argument}});
      break;
    case Kind::RepeatedArgument:
      message = message_text_with_args("cli-error-repeated", {{"argument", error.argument}});
      break;
    case Kind::ArgumentConflict:
      message = message_text_with_args("cli-error-conflict", {{"argument", error.argument}, {"other", error.other}});
      break;
    case Kind::MissingRequired:
      // A non-empty reason replaces the standard missing-argument text.
      message = !error.reason.empty()
                    ? error.reason
                    : message_text_with_args("cli-error-missing-required", {{"argument", error.argument}});
      break;
    case Kind::MissingSubcommand:
      message = message_text("cli-error-missing-command");
      break;
    case Kind::DisplayHelp:
    case Kind::DisplayVersion:
      break;
  }
  // The first name in the path is the top level's own, so it is dropped; an empty path gives the
  // top level's usage.
  const std::span<const std::string> below = error.command_path.empty()
                                                 ? std::span<const std::string>()
                                                 : std::span<const std::string>(error.command_path).subspan(1);
  // The output is the error line, a blank line, the usage of the failing command, another blank
  // line, and a pointer to --help.
  std::string text = message_text_with_args("log-error", {{"error", message}}) + "\n\n";
  text += message_text("cli-heading-usage") + " " + render_usage(table, below) + "\n\n";
  text += message_text_with_args("cli-more-information", {{"help", std::string(help_long)}}) + "\n";
  return text;
}

}  // namespace quarrytide
