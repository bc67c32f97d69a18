// The stand-in's command line: refusals as rustic's parser refuses, options anywhere, --version.
#include "base/version.hpp"
#include "standin_fixture.hpp"

namespace standin_test {
namespace {

using ArgumentTest = StandinTest;

TEST_F(ArgumentTest, RefusesWhatRusticsParserRefuses) {
  // The cases pass `-P home`, so that profile is set up first and the refusal can only come from
  // the arguments themselves.
  home_profile();
  // One refusal: the command line, extra environment variables for that run, and the expected
  // start of the message, which also labels a failing exit-code check.
  struct Case {
    std::vector<std::string> args;
    Environment environment;
    const char* what;
  };
  // Environment variables are parsed like options: RUSTIC_NO_PROGRESS=true conflicts with
  // --json-progress just as the flag does, and RUSTIC_DRY_RUN=maybe is an invalid value. The
  // `--long latest --json` case shows the conflict still names --json first when it comes last.
  const Case cases[] = {
      {{"-P", "home", "snapshots", "--foo"}, {}, "unexpected argument '--foo' found"},
      {{"-P", "home", "frobnicate"}, {}, "unrecognized subcommand 'frobnicate'"},
      {{"-P"}, {}, "a value is required for '--use-profile <USE_PROFILE>' but none was supplied"},
      {{"-P", "home", "--json-progress", "--no-progress", "backup"}, {},
       "the argument '--json-progress' cannot be used with '--no-progress'"},
      {{"-P", "home", "--json-progress", "backup"}, {{"RUSTIC_NO_PROGRESS", "true"}},
       "the argument '--json-progress' cannot be used with '--no-progress'"},
      {{"-P", "home", "check", "--read-data-subset", "1/5"}, {},
       "the following required arguments were not provided:\n  --read-data"},
      {{"-P", "home", "--filter-last", "x", "snapshots"}, {}, "invalid value 'x' for '--filter-last <FILTER_LAST>'"},
      {{"-P", "home", "--progress-interval", "soon", "backup"}, {}, "invalid value 'soon'"},
      {{"-P", "home", "-g", "hostname", "snapshots"}, {}, "invalid value 'hostname'"},
      {{"-P", "home", "dump", "--archive", "rar", "latest"}, {}, "invalid value 'rar'"},
      {{"-P", "home", "ls"}, {}, "the following required arguments were not provided"},
      {{"-P", "home", "ls", "--json", "--long", "--recursive", "latest"}, {}, "the argument '--json' cannot be used with '--long'"},
      {{"-P", "home", "ls", "--long", "latest", "--json"}, {}, "the argument '--json' cannot be used with '--long'"},
      {{"-P", "home", "ls", "--json", "--summary", "latest"}, {}, "the argument '--json' cannot be used with '--summary'"},
      {{"-P", "home", "diff", "a", "b", "c"}, {}, "unexpected argument 'c' found"},
      {{"-P", "home", "--json", "snapshots"}, {}, "unexpected argument '--json' found"},
      {{"-P", "home", "cat", "index"}, {}, "unrecognized subcommand 'index'"},
      {{"-P", "home", "init"}, {{"RUSTIC_DRY_RUN", "maybe"}}, "invalid value 'maybe'"},
  };
  // Every case must fail with the parser's usage exit code 2, whatever stage the arguments would
  // otherwise reach.
  for (const auto& c : cases) {
    auto result = rustic(c.args, c.environment);
    EXPECT_EQ(result.exit_code, 2) << c.what;
    // Only the start is fixed, because some messages go on, such as the list of missing required
    // arguments.
    EXPECT_TRUE(result.err.starts_with(std::string("error: ") + c.what)) << result.err;
    // Every refusal carries the same usage footer, whichever subcommand was named.
    EXPECT_TRUE(result.err.ends_with("\n\nUsage: rustic [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n"))
        << result.err;
  }
  // No repository folder may appear: each refusal happens before any command runs.
  EXPECT_FALSE(fs::exists(repo()));
}

// The profile option can be separate, attached (-Phome) or given with '=', and can sit before or
// after the subcommand; -n and --dry-run are interchangeable.
TEST_F(ArgumentTest, GlobalOptionsMeanTheSameAnywhere) {
  home_profile();
  write_text_file(src() / "a.txt", "a");
  // A real repository is needed, because backup refuses a missing one unless told to create it.
  ok({"-P", "home", "init"});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-P", "home", "--dry-run", "backup", "--json"},
           {"backup", "-Phome", "--dry-run", "--json"},
           {"--use-profile=home", "backup", "--json", "-n"},
       }) {
    // The printed record only gains an "id" once a snapshot is written, so its absence shows the
    // dry run saved nothing.
    auto record = json(args);
    EXPECT_FALSE(record.contains("id")) << "a dry run saves nothing";
    EXPECT_EQ(record["paths"], nlohmann::ordered_json::array({src().string()}));
  }
  // All three dry runs together left no snapshot file behind.
  EXPECT_TRUE(fs::is_empty(repo() / "snapshots"));
  // A dry run from the environment or the profile counts as well.
  EXPECT_FALSE(json({"-P", "home", "backup", "--json"}, {{"RUSTIC_DRY_RUN", "yes"}}).contains("id"));
  // Rewriting the profile with a global dry-run setting must have the same effect as the flag.
  home_profile("[global]\ndry-run = true\n");
  EXPECT_FALSE(json({"-P", "home", "backup", "--json"}).contains("id"));
  EXPECT_TRUE(fs::is_empty(repo() / "snapshots"));
}

TEST_F(ArgumentTest, VersionAnswers) {
  // As rustic's release builds answer: no "v", while the build's value carries one.
  EXPECT_EQ(quarrytide::tested_rustic_version_text, "v0.11.4");
  EXPECT_EQ(ok({"--version"}), "rustic 0.11.4\n");
  // The override replaces the number, and a profile that does not exist does not stop --version
  // from answering.
  EXPECT_EQ(ok({"-P", "nowhere", "--version"}, {{"RUSTIC_STANDIN_VERSION", "0.11.2"}}), "rustic 0.11.2\n");
  // An empty override of the whole output makes --version print nothing.
  EXPECT_EQ(ok({"--version"}, {{"RUSTIC_STANDIN_VERSION_OUTPUT", ""}}), "");
  // The exit code and stderr controls change only those channels; stdout still carries the normal
  // version line.
  auto failing = rustic({"--version"}, {{"RUSTIC_STANDIN_EXIT_VERSION", "1"}, {"RUSTIC_STANDIN_STDERR_VERSION", "oops\n"}});
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_EQ(failing.err, "oops\n");
  EXPECT_EQ(failing.out, "rustic 0.11.4\n");
}

}  // namespace
}  // namespace standin_test
