/*
 * Builds the command table as a plain value through chained functions that each take a
 * `CommandDef` by value, append arguments, groups or subcommands, and return it. `define_cli` sets
 * the version, the description and the global `json` and `verbose` flags, then
 * `define_subcommands` appends the fourteen commands in a fixed order. The selection commands get
 * their shared arguments from `define_select_args` or `define_select_repos_args`. `build_command`
 * then walks the finished tree with `localize_command`, which swaps descriptions and help texts
 * for catalog messages keyed by the path of command names.
 */
#include "cli/command_table.hpp"

#include <algorithm>
#include <utility>

#include "base/i18n.hpp"
#include "base/version.hpp"

namespace quarrytide {

// Every '_' becomes '-', so "dry_run" gives "dry-run": the spelling after "--" and the suffix of
// its help key.
std::string ArgDef::long_name() const {
  std::string name = id;
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// Linear scan that returns the first argument with this id, or nullptr; the pointer points into
// `args` and lasts only while that vector is not resized or moved.
const ArgDef* CommandDef::find_arg(std::string_view id) const {
  auto found = std::find_if(args.begin(), args.end(), [&](const ArgDef& arg) { return arg.id == id; });
  return found == args.end() ? nullptr : &*found;
}

// Same linear scan over the subcommands by name; the first match wins and nullptr means none.
const CommandDef* CommandDef::find_command(std::string_view name) const {
  auto found =
      std::find_if(commands.begin(), commands.end(), [&](const CommandDef& command) { return command.name == name; });
  return found == commands.end() ? nullptr : &*found;
}

namespace {

// A flag keeps the default empty value name and the Text reader.
ArgDef flag(std::string id, std::optional<char> short_name = std::nullopt) {
  return ArgDef{.id = std::move(id), .short_name = short_name, .kind = ArgKind::Flag};
}

// The kind defaults to Option; the selection options pass Repeated so that each occurrence is kept
// in order.
ArgDef option(std::string id, std::string value_name, ValueReader reader, ArgKind kind = ArgKind::Option) {
  return ArgDef{.id = std::move(id), .kind = kind, .value_name = std::move(value_name), .reader = reader};
}

CommandDef command_def(std::string name, std::string description) {
  return CommandDef{.name = std::move(name), .description = std::move(description)};
}

// A command whose arguments include a selection is declared as an empty group.
CommandDef with_selection_repos(CommandDef definition, std::string group) {
  // Group order comes out as Select, SelectRepos, then the command's own empty group.
  definition = define_select_repos_args(std::move(definition));
  definition.groups.push_back({std::move(group), {}});
  return definition;
}

// A command without a selection and with one flag of its own, declared as its group.
CommandDef with_own_flag(CommandDef definition, std::string id, std::string group) {
  // `flag(id)` takes a copy before the next line moves `id` into the group; with the two lines
  // swapped the flag would get a moved-from id.
  definition.args.push_back(flag(id));
  definition.groups.push_back({std::move(group), {std::move(id)}});
  return definition;
}

}  // namespace

// Adds --all/-a, the repeated --collection/-c and --dry-run, and lists all three in the Select
// group.
CommandDef define_select_args(CommandDef command) {
  command.args.push_back(flag("all", 'a'));
  ArgDef collection = option("collection", "COLLECTION", ValueReader::Text, ArgKind::Repeated);
  collection.short_name = 'c';
  // The conflict is declared on `collection` only; the table holds it in one direction.
  collection.conflicts = {"all"};
  collection.completes_profiles = true;
  // With `completes_collections` set, completion offers only the names of profiles that back up,
  // not every profile.
  collection.completes_collections = true;
  command.args.push_back(std::move(collection));
  command.args.push_back(flag("dry_run"));
  command.groups.push_back({"Select", {"all", "collection", "dry_run"}});
  return command;
}

CommandDef define_select_repos_args(CommandDef command) {
  command = define_select_args(std::move(command));
  // --repo/-r also conflicts with --all, but it completes from every profile name because
  // `completes_collections` stays false.
  ArgDef repo = option("repo", "PROFILE", ValueReader::Text, ArgKind::Repeated);
  repo.short_name = 'r';
  repo.conflicts = {"all"};
  repo.completes_profiles = true;
  command.args.push_back(std::move(repo));
  command.groups.push_back({"SelectRepos", {}});
  return command;
}

// Completion offers subcommands in the order they are appended here.
CommandDef define_subcommands(CommandDef top) {
  top.commands.push_back(with_selection_repos(
      command_def("due",
                  "Run what is due and exit, for cron: scheduled backups, pending or failed copies, scheduled "
                  "prunes and checks"),
      "Due"));

  // backup goes through `define_select_args` only, so it has no --repo.
  CommandDef backup = define_select_args(
      command_def("backup", "Back up a collection, copy it to its copy targets and forget old snapshots"));
  backup.groups.push_back({"Backup", {}});
  top.commands.push_back(std::move(backup));

  top.commands.push_back(with_selection_repos(
      command_def("copy", "Copy missing snapshots from the primary to the copy targets and forget old snapshots"), "Copy"));
  top.commands.push_back(with_selection_repos(command_def("prune", "Prune the repositories"), "Prune"));
  top.commands.push_back(with_selection_repos(
      command_def("check", "Check the repositories: read the next subset of their data or only their structure"), "Check"));

  CommandDef restore = with_selection_repos(
      command_def("restore", "Restore the sources from --repo or from the repository with the newest snapshots"),
      "Restore");
  // restore's own arguments: --at-time, --snapshot (conflicts with --at-time), --to, --missing,
  // --source (conflicts with --snapshot) and --snapshot-path (only together with --snapshot).
  restore.args.push_back(option("at_time", "TIME", ValueReader::Instant));
  ArgDef snapshot = option("snapshot", "ID", ValueReader::SnapshotId);
  snapshot.conflicts = {"at_time"};
  restore.args.push_back(std::move(snapshot));
  restore.args.push_back(option("to", "DIR", ValueReader::Path));
  restore.args.push_back(flag("missing"));
  ArgDef source = option("source", "PATH", ValueReader::Text);
  source.conflicts = {"snapshot"};
  restore.args.push_back(std::move(source));
  ArgDef snapshot_path = option("snapshot_path", "PATH", ValueReader::Text);
  snapshot_path.requires_ids = {"snapshot"};
  restore.args.push_back(std::move(snapshot_path));
  top.commands.push_back(std::move(restore));

  CommandDef recreate = with_selection_repos(
      command_def("recreate",
                  "Copy a missing repository back: the primary from its newest target, a target from the "
                  "primary"),
      "Recreate");
  // --from completes any profile name.
  ArgDef from = option("from", "PROFILE", ValueReader::Text);
  from.completes_profiles = true;
  recreate.args.push_back(std::move(from));
  top.commands.push_back(std::move(recreate));

  top.commands.push_back(with_selection_repos(
      command_def("notify", "Send each collection's status to its notification URLs now, to test them"), "Notify"));

  CommandDef collections = with_selection_repos(
      command_def("collections",
                  "Show every collection, or those chosen with --collection and --repo: sources, "
                  "repositories, schedules, last runs and issues"),
      "Collections");
  // --refresh is added after the groups, so it belongs to none of them.
  collections.args.push_back(flag("refresh"));
  top.commands.push_back(std::move(collections));

  // Each of these four commands has no selection, only its one flag: serve --open, install
  // --auto-update, uninstall --delete, update --dry-run.
  top.commands.push_back(
      with_own_flag(command_def("serve", "Start each run when it is due and serve the web UI"), "open", "Serve"));
  top.commands.push_back(
      with_own_flag(command_def("install", "Start the server now and at each login"), "auto_update", "Install"));
  top.commands.push_back(
      with_own_flag(command_def("uninstall", "Stop the server and no longer start it at login"), "delete", "Uninstall"));
  top.commands.push_back(with_own_flag(
      command_def("update", "Replace this executable with a newer release, if there is one"), "dry_run", "Update"));
  // healthcheck takes no arguments and declares no group.
  top.commands.push_back(command_def("healthcheck", "Exit 0 if the server answers (a container healthcheck)"));
  return top;
}

CommandDef define_cli(CommandDef top) {
  // Only the top level carries a version, so completion offers --version there alone.
  top.version = std::string(program_version);
  top.description =
      "Scheduled 3-2-1-1-0 backups for desktops and servers built on rustic profiles, with UI and notifications";
  ArgDef json = flag("json");
  // Global flags are offered under every command as well as at the top level.
  json.global = true;
  ArgDef verbose = flag("verbose", 'v');
  verbose.global = true;
  top.args.push_back(std::move(json));
  top.args.push_back(std::move(verbose));
  top.groups.push_back({"Cli", {"json", "verbose"}});
  // The global flags are already in `top.args` when the subcommands are appended.
  return define_subcommands(std::move(top));
}

namespace {

// Formats the key's message with a single argument, "root", as "true" or "false"; an empty
// optional means the key has no message.
std::optional<std::string> localized_text(const std::string& key, bool root) {
  const MessageArg args[] = {{"root", root ? "true" : "false"}};
  return current_message_bundle()->format(key, args);
}

}  // namespace

// Worked keys with the top prefix "help": backup's description comes from "help-backup", and its
// --dry-run help from "help-backup-dry-run", falling back to "help-dry-run".
CommandDef localize_command(CommandDef command, std::string_view prefix, bool root) {
  if (auto text = localized_text(std::string(prefix), root)) command.description = std::move(*text);
  for (auto& arg : command.args) {
    const std::string key = arg.long_name();
    auto text = localized_text(std::string(prefix) + "-" + key, root);
    if (!text) text = localized_text("help-" + key, root);
    if (text) arg.help = std::move(*text);
  }
  // The subcommands are moved out and the moved-from vector is cleared before the localized copies
  // are pushed back in their original order.
  std::vector<CommandDef> commands = std::move(command.commands);
  command.commands.clear();
  for (auto& sub : commands) {
    const std::string sub_prefix = std::string(prefix) + "-" + sub.name;
    command.commands.push_back(localize_command(std::move(sub), sub_prefix, root));
  }
  return command;
}

CommandDef build_command(const sys::Platform& platform) {
  // The `root` argument of every message comes from whether the process runs elevated.
  CommandDef top = define_cli(CommandDef{.name = "quarrytide"});
  return localize_command(std::move(top), "help", platform.is_process_elevated());
}

}  // namespace quarrytide
