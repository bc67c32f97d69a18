// The command table: the declarative definition of everything a user can type on the program's
// command line (name, version, description, the global flags and fourteen commands with their
// arguments), handed to the command-line parser. `build_command` builds it and replaces every help
// text by the catalog message of its key. A table is a plain value, built fresh where it is needed;
// nothing else declares command-line arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/platform.hpp"

namespace quarrytide {

// How often an argument may be given, and whether it takes a value.
enum class ArgKind {
  Flag,      // at most once, no value; false when absent
  Option,    // at most once, one value; absent when not given
  Repeated,  // any number of times, one value each, kept in order; empty when not given
};

// How a value is read.
enum class ValueReader {
  Text,        // any UTF-8 text
  Path,        // any bytes
  Instant,     // a date, or a date and time
  SnapshotId,  // 4 to 64 hexadecimal digits
};

struct ArgDef {
  std::string id;  // the field it fills; "-" for "_" gives the long name and the help key
  std::optional<char> short_name{};
  ArgKind kind = ArgKind::Flag;
  std::string value_name{};  // shown as <VALUE_NAME>
  ValueReader reader = ValueReader::Text;
  std::vector<std::string> conflicts{};  // ids; enforced in both directions
  std::vector<std::string> requires_ids{};
  std::string help{};
  bool global = false;          // accepted on the top level and under every command
  bool completes_profiles = false;  // its values are completed from profile names
  bool completes_collections = false;  // … from the names of collections only

  std::string long_name() const;
};

// An argument structure as a group of ids; it adds no constraint.
struct ArgGroup {
  std::string name;
  std::vector<std::string> ids;
};

struct CommandDef {
  std::string name;
  std::string description;
  std::optional<std::string> version{};  // the top level only
  std::vector<ArgDef> args{};
  std::vector<ArgGroup> groups{};
  std::vector<CommandDef> commands{};

  const ArgDef* find_arg(std::string_view id) const;
  const CommandDef* find_command(std::string_view name) const;
};

// The four building operations, each extending the definition it is given.
CommandDef define_cli(CommandDef command);
CommandDef define_subcommands(CommandDef command);
CommandDef define_select_repos_args(CommandDef command);
CommandDef define_select_args(CommandDef command);

// The table with the catalog's help texts in the process's language, described for an elevated
// process when the platform says so.
CommandDef build_command(const sys::Platform& platform = sys::platform());

// Replaces the description by the message of `prefix` and each argument's help by the message of
// "<prefix>-<key>", else "help-<key>"; then localizes each command under "<prefix>-<name>". A key
// without a message leaves the text as defined. Every message is formatted with `root`.
CommandDef localize_command(CommandDef command, std::string_view prefix, bool root);

}  // namespace quarrytide
