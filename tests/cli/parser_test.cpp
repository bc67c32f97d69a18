// The command table as the parser reads it: what parses into which records, and what is refused
// with which message.
#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_table.hpp"
#include "cli/parsed_command.hpp"
#include "support/catalog_language.hpp"
#include "support/fake_platform.hpp"

namespace quarrytide {
namespace {

// Builds the argument vector the way a program receives it: the program name comes first, then the
// given words. The parser therefore reads the same shape as a real command line.
std::vector<std::string> words(std::initializer_list<const char*> list) {
  std::vector<std::string> result{"quarrytide"};
  for (const char* word : list) result.emplace_back(word);
  return result;
}

// Parses in the same two stages as the program. parse_command_line matches the words against the
// table into Matches, and parse_cli reads those matches into a Cli record. An error from the first
// stage is passed on unchanged, so each test sees errors from both stages as one ParseError type.
std::expected<Cli, ParseError> parse(const CommandDef& table, std::initializer_list<const char*> list) {
  auto arguments = words(list);
  auto matches = parse_command_line(table, arguments);
  if (!matches) return std::unexpected(matches.error());
  return parse_cli(*matches);
}

TEST(CommandLine, ParsesIntoRecords) {
  // define_cli fills in the table under a root named quarrytide, which is the name the usage lines
  // below expect.
  const CommandDef table = define_cli(CommandDef{.name = "quarrytide"});
  struct Case {
    const char* label;
    std::initializer_list<const char*> arguments;
    Cli want;
  };
  // Each case must equal the whole Cli record. Global flags such as --json give the same record
  // before or after the command. A repeated -c collects its values in order, and
  // --collection=photos reads like -c photos. A 64-digit snapshot id with mixed-case letters is
  // accepted and kept as typed.
  const Case cases[] = {
      {"nothing", {}, Cli{}},
      {"json after", {"backup", "--all", "--json"}, Cli{.json = true, .command = command::Backup{{.all = true}}}},
      {"json before", {"--json", "backup", "--all"}, Cli{.json = true, .command = command::Backup{{.all = true}}}},
      {"repeated lists",
       {"copy", "-c", "docs", "-c", "photos", "-r", "nas"},
       Cli{.command = command::Copy{{.select = {.collection = {"docs", "photos"}}, .repo = {"nas"}}}}},
      {"restore all", {"restore", "--all"}, Cli{.command = command::Restore{.select = {.select = {.all = true}}}}},
      {"collections refresh",
       {"collections", "-c", "docs", "--collection=photos", "--refresh"},
       Cli{.command = command::Collections{.select = {.select = {.collection = {"docs", "photos"}}}, .refresh = true}}},
      {"update dry run", {"update", "--dry-run"}, Cli{.command = command::Update{true}}},
      {"verbose healthcheck", {"-v", "healthcheck"}, Cli{.verbose = true, .command = command::Healthcheck{}}},
      {"snapshot of 64",
       {"restore", "--all", "--snapshot", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF"},
       Cli{.command =
               command::Restore{.select = {.select = {.all = true}},
                                .snapshot = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF"}}},
      {"snapshot path",
       {"restore", "--all", "--snapshot", "1a2b", "--snapshot-path", "/x", "--to", "/t", "--missing"},
       Cli{.command = command::Restore{.select = {.select = {.all = true}},
                                       .snapshot = "1a2b",
                                       .to = std::filesystem::path("/t"),
                                       .missing = true,
                                       .snapshot_path = "/x"}}},
      {"recreate from",
       {"recreate", "-r", "nas", "--from", "usb"},
       Cli{.command = command::Recreate{.select = {.repo = {"nas"}}, .from = "usb"}}},
      {"uninstall delete", {"uninstall", "--delete"}, Cli{.command = command::Uninstall{true}}},
  };
  // ASSERT stops at the first case that fails to parse and prints its rendered error, since
  // comparing records afterwards would dereference an error.
  for (const auto& c : cases) {
    auto cli = parse(table, c.arguments);
    ASSERT_TRUE(cli) << c.label << ": " << render_parse_error(table, cli.error());
    EXPECT_EQ(*cli, c.want) << c.label;
  }
}

TEST(CommandLine, ReadsATimeForAtTime) {
  const CommandDef table = define_cli(CommandDef{.name = "quarrytide"});
  // Only checks that --at-time fills at_time. The time that was read is not compared.
  auto cli = parse(table, {"restore", "--all", "--at-time", "2026-10-01 12:00"});
  ASSERT_TRUE(cli);
  EXPECT_TRUE(std::get<command::Restore>(*cli->command).at_time.has_value());
}

TEST(CommandLine, RefusesWhatTheTableDoesNotAllow) {
  InLanguage english("en");
  const CommandDef table = define_cli(CommandDef{.name = "quarrytide"});
  using Kind = ParseError::Kind;
  struct Case {
    const char* label;
    std::initializer_list<const char*> arguments;
    Kind kind;
    const char* message;  // a part of the printed error
  };
  // Each case names the error kind and a piece of the printed message. Arguments are printed with
  // their value names, as --collection <COLLECTION>, and in the order they came: --repo before
  // --all prints --repo first. A cluster -ac=x conflicts just as the long forms do. Long options
  // are not abbreviated, so --al is unknown. A following option is not taken as a value, so -c
  // --all is a missing value. For snapshot ids, 4 and 64 digits parse above, while 3 digits, 65
  // digits and a non-hexadecimal letter are refused.
  const Case cases[] = {
      {"backup has no repo", {"backup", "--repo", "nas"}, Kind::UnknownArgument, "unexpected argument --repo"},
      {"all with collection",
       {"copy", "--all", "-c", "docs"},
       Kind::ArgumentConflict,
       "--all cannot be used with --collection <COLLECTION>"},
      {"all with repo",
       {"copy", "--repo", "nas", "--all"},
       Kind::ArgumentConflict,
       "--repo <PROFILE> cannot be used with --all"},
      {"cluster conflict", {"copy", "-ac=x"}, Kind::ArgumentConflict, "cannot be used with"},
      {"serve has no selection", {"serve", "--all"}, Kind::UnknownArgument, "unexpected argument --all"},
      {"short snapshot id", {"restore", "--all", "--snapshot", "1a2"}, Kind::InvalidValue, "1a2 is not a snapshot id"},
      {"not hexadecimal", {"restore", "--all", "--snapshot", "1a2g"}, Kind::InvalidValue, "1a2g is not a snapshot id"},
      {"65 digits",
       {"restore", "--all", "--snapshot", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"},
       Kind::InvalidValue,
       "is not a snapshot id"},
      {"snapshot and time",
       {"restore", "--all", "--snapshot", "1a2b", "--at-time", "2026-10-01"},
       Kind::ArgumentConflict,
       "--snapshot <ID> cannot be used with --at-time <TIME>"},
      {"snapshot and source", {"restore", "--snapshot", "1a2b", "--source", "/x"}, Kind::ArgumentConflict, "--source"},
      {"snapshot path alone",
       {"restore", "--snapshot-path", "/x"},
       Kind::MissingRequired,
       "--snapshot <ID> is required"},
      {"to twice", {"restore", "--to", "/a", "--to", "/b"}, Kind::RepeatedArgument, "--to <DIR> cannot be given more"},
      {"flag twice", {"backup", "--all", "-a"}, Kind::RepeatedArgument, "--all cannot be given more"},
      {"update has no all", {"update", "--all"}, Kind::UnknownArgument, "--all"},
      {"no value", {"copy", "-c"}, Kind::MissingValue, "a value is required for --collection <COLLECTION>"},
      {"option as value", {"copy", "-c", "--all"}, Kind::MissingValue, "--collection"},
      {"flag with value", {"backup", "--all=yes"}, Kind::UnexpectedValue, "--all takes no value, but yes"},
      {"unknown command", {"bakup"}, Kind::UnknownCommand, "unrecognized command bakup"},
      {"no abbreviation", {"backup", "--al"}, Kind::UnknownArgument, "--al"},
      {"positional", {"backup", "docs"}, Kind::UnknownArgument, "unexpected argument docs"},
      {"version under a command", {"backup", "--version"}, Kind::UnknownArgument, "--version"},
      {"bad time",
       {"restore", "--all", "--at-time", "soon"},
       Kind::InvalidValue,
       "invalid value soon for --at-time <TIME>"},
      {"help of nothing", {"help", "nothing"}, Kind::UnknownCommand, "nothing"},
  };
  // Apart from its kind and message, every printed error must begin with error: and must hold a
  // usage line. This checks the frame of the rendering as well as its content.
  for (const auto& c : cases) {
    auto cli = parse(table, c.arguments);
    // ASSERT_FALSE comes first because cli.error() on the next lines is only valid when parsing
    // failed.
    ASSERT_FALSE(cli) << c.label;
    EXPECT_EQ(cli.error().kind, c.kind) << c.label;
    const std::string printed = render_parse_error(table, cli.error());
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.label << ": " << printed;
    EXPECT_EQ(printed.rfind("error: ", 0), 0u) << c.label;
    EXPECT_NE(printed.find("Usage: quarrytide"), std::string::npos) << c.label;
  }
}

TEST(CommandLine, UsageNamesTheFailingCommand) {
  InLanguage english("en");
  const CommandDef table = define_cli(CommandDef{.name = "quarrytide"});
  // The option is unknown under restore, so the usage line names restore rather than the top
  // level.
  auto cli = parse(table, {"restore", "--bogus"});
  ASSERT_FALSE(cli);
  EXPECT_NE(render_parse_error(table, cli.error()).find("Usage: quarrytide restore [OPTIONS]\n"), std::string::npos);
}

TEST(CommandLine, HelpAndVersionArePages) {
  InLanguage english("en");
  // This table comes from build_command with a fake platform, where the other tests use
  // define_cli. Help and version come back as errors of display kinds. is_display_request tells
  // them apart from real errors, and render_parse_error shows their page.
  const CommandDef table = build_command(FakePlatform{});
  struct Case {
    const char* label;
    std::initializer_list<const char*> arguments;
    ParseError::Kind kind;
    const char* part;
  };
  // A -h before an unknown option still gives the help page rather than the error, and help
  // followed by a command name gives that command's page.
  const Case cases[] = {
      {"top", {"--help"}, ParseError::Kind::DisplayHelp, "Commands:\n  due "},
      {"short", {"-h"}, ParseError::Kind::DisplayHelp, "Usage: quarrytide [OPTIONS] [COMMAND]"},
      {"command", {"backup", "--help"}, ParseError::Kind::DisplayHelp, "Back up a collection"},
      {"help command", {"help", "restore"}, ParseError::Kind::DisplayHelp, "Only this path of the snapshot"},
      {"help before errors", {"backup", "-h", "--bogus"}, ParseError::Kind::DisplayHelp, "Usage: quarrytide backup"},
      {"version", {"-V"}, ParseError::Kind::DisplayVersion, "quarrytide "},
  };
  for (const auto& c : cases) {
    auto cli = parse(table, c.arguments);
    ASSERT_FALSE(cli) << c.label;
    EXPECT_EQ(cli.error().kind, c.kind) << c.label;
    EXPECT_TRUE(is_display_request(cli.error()));
    EXPECT_NE(render_parse_error(table, cli.error()).find(c.part), std::string::npos)
        << c.label << ": " << cli.error().page;
  }
}

TEST(CommandLine, MissingFlagValueIsAnErrorOfTheReading) {
  // The matches are built by hand as the first stage would give them. The global flags are
  // present, but restore's own values hold only all and dry_run. parse_cli must report a value it
  // reads but cannot find as MissingRequired, rather than take it as false. The argument field of
  // the error must then be the text missing.
  Matches matches;
  matches.values["json"].push_back(false);
  matches.values["verbose"].push_back(false);
  matches.subcommand = std::make_unique<Matches::Subcommand>();
  matches.subcommand->name = "restore";
  auto& own = matches.subcommand->matches.values;
  own["all"].push_back(true);
  own["dry_run"].push_back(false);
  auto cli = parse_cli(matches);
  ASSERT_FALSE(cli);
  EXPECT_EQ(cli.error().kind, ParseError::Kind::MissingRequired);
  EXPECT_EQ(cli.error().argument, "missing");
}

TEST(CommandSelection, RunCommandsMustSelect) {
  const CommandDef table = define_cli(CommandDef{.name = "quarrytide"});
  struct Case {
    std::initializer_list<const char*> arguments;
    bool nothing;
  };
  // A run command that selects nothing is what the program refuses with "please select a
  // collection". backup alone, and backup with only --dry-run, select nothing. -a, -r and -c each
  // select. For collections, serve and healthcheck the combined test is false.
  const Case cases[] = {
      {{"backup"}, true},
      {{"backup", "--dry-run"}, true},
      {{"backup", "-a"}, false},
      {{"copy", "-r", "nas"}, false},
      {{"notify", "-c", "x"}, false},
      {{"collections"}, false},
      {{"serve"}, false},
      {{"healthcheck"}, false},
  };
  for (const auto& c : cases) {
    auto cli = parse(table, c.arguments);
    ASSERT_TRUE(cli && cli->command);
    // The case's first word, the command's name, labels a failure.
    EXPECT_EQ(is_run_command(*cli->command) && selects_nothing(*cli->command), c.nothing) << *c.arguments.begin();
  }
}

}  // namespace
}  // namespace quarrytide
