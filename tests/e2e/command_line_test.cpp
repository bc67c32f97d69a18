// The real executable's command line: help pages in both languages, usage errors, the settings
// that refuse a command, the health check against loopback servers, and output that cannot be
// written.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/answering_server.hpp"
#include "support/plain_user.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// Runs the real executable with HOME, the config and state folders and the program's own state
// folder all inside a new temporary folder. Each test then starts with no settings or state from
// earlier runs.
struct CommandLineTest : testing::Test {
  TemporaryFolder home;

  // The four locale variables are given no value and TZ is UTC, so output does not depend on the
  // machine's language or zone. Entries in more replace or add variables by name. This lets a test
  // set LANG, or give a variable no value with nullopt.
  ProgramOptions options(std::map<std::string, std::optional<std::string>> more = {}) const {
    ProgramOptions result;
    result.environment = {{"HOME", home.path().string()},
                          {"XDG_CONFIG_HOME", (home / "config").string()},
                          {"XDG_STATE_HOME", (home / "state").string()},
                          {"QUARRYTIDE_STATE_DIR", (home / "quarrytide-state").string()},
                          {"LANGUAGE", std::nullopt},
                          {"LC_ALL", std::nullopt},
                          {"LC_MESSAGES", std::nullopt},
                          {"LANG", std::nullopt},
                          {"TZ", "UTC"}};
    for (auto& [name, value] : more) result.environment[name] = std::move(value);
    return result;
  }

  // Puts the executable's path first, as the program name, before the given arguments.
  ProgramResult run(std::vector<std::string> arguments, const ProgramOptions& with) const {
    arguments.insert(arguments.begin(), QUARRYTIDE_EXE);
    return run_program(arguments, with);
  }
};

TEST_F(CommandLineTest, EveryCommandHasItsHelpInBothLanguages) {
  struct Case {
    const char* command;
    const char* english;
    const char* italian;
    const char* argument;  // one of its arguments' English help
  };
  // The English page must start with the command's English summary and contain one argument's help
  // and the command's usage line. With LANG set to it_IT.UTF-8, the page must start with the
  // Italian summary and use the Italian usage heading.
  const Case cases[] = {
      {"due", "Run what is due and exit", "Esegue ciò che è dovuto", "Every collection"},
      {"backup", "Back up a collection", "Esegue il backup di una collezione", "Show what the command does"},
      {"copy", "Copy missing snapshots", "Copia gli snapshot mancanti", "The repository with this profile"},
      {"prune", "Prune the repositories", "Pulisce i repository", "All repositories of the collection"},
      {"check", "Check the repositories", "Verifica i repository", "Every collection"},
      {"restore", "Restore the sources", "Ripristina le sorgenti", "Only this path of the snapshot"},
      {"recreate", "Copy a missing repository back", "Ricopia un repository mancante", "Copy from this profile"},
      {"notify", "Send each collection's status", "Invia ora lo stato", "Every collection"},
      {"collections", "Show every collection", "Mostra ogni collezione", "List the repositories first"},
      {"serve", "Start each run when it is due", "Avvia ogni esecuzione", "Open the web UI"},
      {"install", "Start the server now", "Avvia il server ora", "Also turn on automatic updates in quarrytide.env"},
      {"uninstall", "Stop the server", "Ferma il server", "Also delete the state folder"},
      {"update", "Replace this executable", "Sostituisce questo eseguibile", "Only show whether a newer release"},
      {"healthcheck", "Exit 0 if the server answers", "Esce con 0 se il server risponde", "Log JSON lines"},
  };
  for (const auto& c : cases) {
    auto english = run({c.command, "--help"}, options());
    EXPECT_EQ(english.exit_code, 0) << c.command;
    EXPECT_EQ(english.out.rfind(c.english, 0), 0u) << c.command << ": " << english.out;
    EXPECT_NE(english.out.find(c.argument), std::string::npos) << c.command;
    EXPECT_NE(english.out.find("Usage: quarrytide " + std::string(c.command) + " [OPTIONS]"), std::string::npos);
    auto italian = run({c.command, "--help"}, options({{"LANG", "it_IT.UTF-8"}}));
    EXPECT_EQ(italian.exit_code, 0) << c.command;
    EXPECT_EQ(italian.out.rfind(c.italian, 0), 0u) << c.command << ": " << italian.out;
    EXPECT_NE(italian.out.find("Uso: quarrytide"), std::string::npos) << c.command;
  }
}

TEST_F(CommandLineTest, InstallDescribesItselfForRootAndForAUser) {
  // The tests run as root; setpriv gives a plain user's process.
  auto as_root = run({"install", "--help"}, options());
  EXPECT_NE(as_root.out.find("Start the server now and with the computer"), std::string::npos) << as_root.out;
  // So that the plain user can reach the executable, others get execute permission on the home
  // folder. reachable_executable gives a path under home/programs for that user to run.
  std::filesystem::permissions(home.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  const auto program = reachable_executable(QUARRYTIDE_EXE, home / "programs");
  auto as_user = run_program(plain_user_command(program, {"install", "--help"}), options());
  EXPECT_EQ(as_user.exit_code, 0) << as_user.err;
  EXPECT_NE(as_user.out.find("Start the server now and at each login"), std::string::npos) << as_user.out;
}

TEST_F(CommandLineTest, UsageErrorsGoToStandardErrorWithTheCommandsUsage) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
    const char* usage;
  };
  // Each usage error exits 1 with nothing on standard output. Standard error holds the message and
  // the failing command's usage line. Even with --dry-run, backup must be told what to select, and
  // copy's message also offers --repo.
  const Case cases[] = {
      {{"backup"}, "error: please select a collection: --all or --collection\n", "backup"},
      {{"backup", "--dry-run"}, "please select a collection: --all or --collection\n", "backup"},
      {{"copy"}, "error: please select a collection or repository: --all, --collection or --repo", "copy"},
      {{"backup", "--repo", "nas"}, "unexpected argument --repo", "backup"},
      {{"copy", "--all", "-c", "docs"}, "--all cannot be used with --collection <COLLECTION>", "copy"},
      {{"serve", "--all"}, "unexpected argument --all", "serve"},
      {{"restore", "--all", "--snapshot", "1a2"}, "1a2 is not a snapshot id", "restore"},
      {{"restore", "--all", "--snapshot", std::string(65, 'a')}, "is not a snapshot id", "restore"},
      {{"restore", "--all", "--snapshot", "1a2b", "--at-time", "2026-10-01"}, "cannot be used with", "restore"},
  };
  for (const auto& c : cases) {
    auto result = run(c.arguments, options());
    EXPECT_EQ(result.exit_code, 1) << c.arguments.front();
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Usage: quarrytide " + std::string(c.usage) + " [OPTIONS]"), std::string::npos)
        << result.err;
  }
}

TEST_F(CommandLineTest, ProfileSettingsInTheEnvironmentRefuseRunCommandsOnly) {
  // A profile-only setting in the environment, even with an empty value, refuses collections
  // before anything is prepared. The state folder is left uncreated.
  auto refused = run({"collections"}, options({{"QUARRYTIDE_BACKUP_CRON", ""}}));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "error: QUARRYTIDE_BACKUP_CRON is read from profiles only: put it in their [global.env], or in a profile "
            "they share with use-profiles\n");
  EXPECT_FALSE(std::filesystem::exists(home / "quarrytide-state")) << "nothing was prepared";

  const std::string listen = "127.0.0.1:" + std::to_string(closed_loopback_port());
  // The same setting does not stop healthcheck. It still exits 1 because nothing listens at the
  // closed loopback port, but its error does not mention profiles.
  auto healthcheck = run({"healthcheck"}, options({{"QUARRYTIDE_BACKUP_CRON", ""}, {"QUARRYTIDE_LISTEN", listen}}));
  EXPECT_EQ(healthcheck.exit_code, 1);
  EXPECT_EQ(healthcheck.err.find("read from profiles only"), std::string::npos) << healthcheck.err;

  // An unreadable value for the stall timeout is reported at the start of standard error, prefixed
  // with the variable's name.
  auto stall = run({"backup", "--all"}, options({{"QUARRYTIDE_STALL_TIMEOUT", "-"}}));
  EXPECT_EQ(stall.exit_code, 1);
  EXPECT_EQ(stall.err.rfind("error: QUARRYTIDE_STALL_TIMEOUT: ", 0), 0u) << stall.err;

  // With --json, the refusal is a single line on standard error: a JSON record of kind error that
  // carries the same message.
  auto json = run({"--json", "collections"}, options({{"QUARRYTIDE_NOTIFY_URLS", "x"}}));
  EXPECT_EQ(json.exit_code, 1);
  ASSERT_EQ(std::count(json.err.begin(), json.err.end(), '\n'), 1) << json.err;
  EXPECT_NE(json.err.find("\"kind\":\"error\""), std::string::npos) << json.err;
  EXPECT_NE(json.err.find("QUARRYTIDE_NOTIFY_URLS is read from profiles only"), std::string::npos) << json.err;
}

TEST_F(CommandLineTest, DecliningTheRusticDownloadAtATerminalSaysWhatElseMakesRusticAvailable) {
  for (const char* found : {"/usr/bin/rustic", "/bin/rustic", "/usr/local/bin/rustic"}) {
    if (std::filesystem::exists(found)) GTEST_SKIP() << "a rustic is installed at " << found << ": nothing is offered";
  }
  // `script` gives the command a terminal; the input answers the question with no.
  auto with = options({{"PATH", "/usr/bin:/bin"}, {"QUARRYTIDE_RUSTIC_BIN", std::nullopt}});
  with.input = "n\n";
  // script -qec runs the line under a pseudo-terminal, quietly, with the child's exit status as
  // its own, and sends its typescript to /dev/null. The echo adds the command's exit code to the
  // output.
  auto result = run_program({"/usr/bin/script", "-qec", std::string(QUARRYTIDE_EXE) + " backup --all; echo \"exit=$?\"",
                             "/dev/null"},
                            with);
  // After the no, the error says how else to get the program, the exit code is 1, and the message
  // meant for runs with no terminal does not appear.
  EXPECT_NE(result.out.find("Download rustic"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("error: no rustic to run: install rustic (https://rustic.cli.rs/docs/installation.html), "
                            "or set QUARRYTIDE_RUSTIC_BIN to an installed one"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("in a terminal"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("exit=1"), std::string::npos) << result.out;
}

// A loopback server that answers 200 makes healthcheck print the address followed by ok and exit
// 0. A 503 exits 1 and quotes the status line. A port where nothing listens exits 1 and tells the
// user to start the server with serve.
TEST_F(CommandLineTest, HealthcheckAsksTheServer) {
  {
    AnsweringServer healthy("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n");
    auto result = run({"healthcheck"}, options({{"QUARRYTIDE_LISTEN", healthy.listen()}}));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, healthy.listen() + " ok\n");
  }
  {
    AnsweringServer unhealthy("HTTP/1.1 503 Service Unavailable\r\n\r\n");
    auto result = run({"healthcheck"}, options({{"QUARRYTIDE_LISTEN", unhealthy.listen()}}));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "error: the server answered \"HTTP/1.1 503 Service Unavailable\"\n");
  }
  const std::string closed = "127.0.0.1:" + std::to_string(closed_loopback_port());
  auto result = run({"healthcheck"}, options({{"QUARRYTIDE_LISTEN", closed}}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err.rfind("error: no answer from " + closed + ". Start it with `quarrytide serve`: ", 0), 0u)
      << result.err;
}

TEST_F(CommandLineTest, OutputThatCannotBeWrittenFails) {
  auto with_full = options();
  // Every write to /dev/full fails. Both the help page and the run with no arguments must
  // therefore exit 1 and report on standard error that standard output could not be written.
  with_full.output_path = "/dev/full";
  auto help = run({"--help"}, with_full);
  EXPECT_EQ(help.exit_code, 1);
  EXPECT_NE(help.err.find("cannot write to standard output"), std::string::npos) << help.err;
  auto top = run({}, with_full);
  EXPECT_EQ(top.exit_code, 1);
  EXPECT_NE(top.err.find("cannot write to standard output"), std::string::npos) << top.err;
}

}  // namespace
}  // namespace quarrytide
