// The commands that work on collections, run by the real executable against the rustic stand-in:
// profiles `home` (copy target `offsite`, a daily backup schedule), `offsite` and `photos`.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/loopback.hpp"
#include "e2e/standin_environment.hpp"
#include "support/process.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "support/tmux_screen.hpp"
#include "state/run_rows.hpp"
#include "state/state_store.hpp"

namespace quarrytide {
namespace {

struct WorkCommandsTest : ::testing::Test {
  TemporaryFolder root;

  void write_profiles(const std::string& home_env) {
    const auto repo = [&](const char* name) { return (root / "repos" / name).string(); };
    std::filesystem::create_directories(root / "src/home");
    std::filesystem::create_directories(root / "src/photos");
    write_text_file(root / "config/rustic/home.toml",
                    "[global.env]\nQUARRYTIDE_BACKUP_CRON = \"@daily\"\n" + home_env +
                        "\n[repository]\nrepository = \"" + repo("home") + "\"\npassword = \"secret\"\n\n"
                        "[forget]\nkeep-last = 3\n\n[copy]\ntargets = [\"offsite\"]\n\n[[backup.snapshots]]\nsources = [\"" +
                        (root / "src/home").string() + "\"]\n");
    write_text_file(root / "config/rustic/offsite.toml", "[repository]\nrepository = \"" + repo("offsite") +
                                                             "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n");
    write_text_file(root / "config/rustic/photos.toml",
                    "[repository]\nrepository = \"" + repo("photos") + "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n"
                    "[[backup.snapshots]]\nsources = [\"" + (root / "src/photos").string() + "\"]\n");
  }

  ProgramOptions options(std::map<std::string, std::optional<std::string>> more = {}) const {
    more.emplace("RUSTIC_STANDIN_LOG", (root / "calls.log").string());
    auto result = standin_options(root, std::move(more));
    result.working_directory = root.path().string();
    return result;
  }

  // The work calls of the stand-in's call log in order, as "profile command".
  std::vector<std::string> work_calls() const {
    std::ifstream log(root / "calls.log");
    static const std::regex call(R"re("argv":\["[^"]*","-P","([^"]+)",(?:"--json-progress","--progress-interval","1s",)?(?:"--filter-paths-exact=[^"]*",)*"(backup|copy|forget)")re");
    std::vector<std::string> calls;
    for (std::string line; std::getline(log, line);) {
      std::smatch match;
      if (std::regex_search(line, match, call)) calls.push_back(match[1].str() + " " + match[2].str());
    }
    return calls;
  }

  ProgramResult run(std::vector<std::string> arguments, const ProgramOptions& with) const {
    arguments.insert(arguments.begin(), QUARRYTIDE_EXE);
    return run_program(arguments, with);
  }
};

TEST_F(WorkCommandsTest, NotifySendsEachCollectionsStatusAndReportsWhatFailed) {
  corvanta::testing::LoopbackServer receiver(corvanta::testing::answer_all(corvanta::testing::http_response(200)));
  write_profiles("QUARRYTIDE_NOTIFY_URLS = \"json://127.0.0.1:" + std::to_string(receiver.port()) + "/hook\"\n");

  auto dry = run({"notify", "-c", "home", "--dry-run"}, options());
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE((dry.out + dry.err).find("notification not sent (dry run):"), std::string::npos) << dry.out << dry.err;
  EXPECT_EQ((dry.out + dry.err).find("\n\n"), std::string::npos) << "no blank line after the message\n" << dry.out << dry.err;
  EXPECT_TRUE(receiver.requests().empty());

  // A collection without notification URLs is left out of every collection's notification.
  auto sent = run({"notify", "--all"}, options());
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  const std::string shown = sent.out + sent.err;
  EXPECT_NE(shown.find("notification sent:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("photos: skipped: no notification URLs. Set QUARRYTIDE_NOTIFY_URLS in its profile's "
                       "[global.env] to notify it"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("notification failed"), std::string::npos) << shown;
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_NE(requests[0].body.find("home is now healthy"), std::string::npos) << requests[0].body;

  auto json = run({"notify", "-c", "photos", "--json"}, options());
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_NE((json.out + json.err).find("\"kind\":\"undelivered\""), std::string::npos) << json.out << json.err;
}

TEST_F(WorkCommandsTest, EachProblemFoundBeforeARunSaysWhatToDoAndExitsAsDocumented) {
  const auto edit = [&](const char* profile, const std::string& from, const std::string& to) {
    const auto file = root / "config/rustic" / profile;
    write_text_file(file, std::regex_replace(read_text_file(file), std::regex(from), to));
  };
  const std::string no_sources = "profile home cannot be used: its [[backup.snapshots]] list no sources. Add the paths "
                                 "to back up";
  struct Case {
    const char* label;
    std::function<void()> change;  // to the profiles of `write_profiles`
    std::vector<std::string> arguments;
    int exit_code;
    std::string shown;
  };
  const Case cases[] = {
      {"a backup of a profile without sources", [&] { edit("home.toml", "sources = \\[[^\\]]*\\]", "sources = []"); },
       {"backup", "-c", "home"}, 1, no_sources},
      {"a listing of it", [&] { edit("home.toml", "sources = \\[[^\\]]*\\]", "sources = []"); },
       {"collections", "-c", "home"}, 1, no_sources},
      {"an unreadable number of check subsets",
       [&] { edit("home.toml", "\\[global.env\\]\n", "[global.env]\nQUARRYTIDE_CHECK_SUBSETS = \"lots\"\n"); },
       {"collections"}, 1,
       "QUARRYTIDE_CHECK_SUBSETS of home is lots, which is not a number of subsets, a percentage, a size or `all`, so "
       "its checks fail. Set it to one of them"},
      {"a source that is not there", [&] { std::filesystem::remove_all(root / "src/photos"); }, {"collections"}, 1,
       "the source " + (root / "src/photos").string() + " does not exist, so the backup fails. Create or mount it"},
      {"no collection at all", [&] { std::filesystem::remove_all(root / "config/rustic"); }, {"collections"}, 1,
       "No collections yet"},
      {"a wrong password of the primary",
       [&] {
         ASSERT_EQ(run({"backup", "-c", "home"}, options()).exit_code, 0);
         write_text_file(root / "src/home/new.txt", "new");
         edit("home.toml", "password = \"secret\"", "password = \"wrong\"");
       },
       {"backup", "-c", "home"}, 1, "home: copy to offsite: did not run because snapshot to home failed\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(root / "config");
    write_profiles("");
    c.change();
    auto result = run(c.arguments, options());
    EXPECT_EQ(result.exit_code, c.exit_code) << c.label << "\n" << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(c.shown), std::string::npos) << c.label << "\n" << result.out << result.err;
  }
}

TEST_F(WorkCommandsTest, BackupRunsEachCollectionAndDueThenFindsNothingToDo) {
  write_profiles("");
  auto backup = run({"backup", "--all"}, options());
  EXPECT_EQ(backup.exit_code, 0) << backup.out << backup.err;
  using Calls = std::vector<std::string>;
  auto calls = work_calls();
  // The copy target's own forget may come before or after the primary's.
  ASSERT_EQ(calls.size(), 7u) << ::testing::PrintToString(calls) << backup.err;
  // The new primary is made first, then the new target from it, and the backup copies into it.
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 3), (Calls{"home copy", "home backup", "home copy"}));
  EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{"photos backup", "photos forget"}));
  EXPECT_NE((backup.out + backup.err).find("home: backed up"), std::string::npos) << backup.out << backup.err;

  auto json = run({"check", "-c", "photos", "--json"}, options());
  EXPECT_NE((json.out + json.err).find("{\""), std::string::npos) << json.err;

  auto due = run({"due", "--all"}, options());
  EXPECT_EQ(due.exit_code, 0) << due.err;
  EXPECT_EQ(work_calls().size(), 7u) << "nothing is due right after the backup";
  // A dry run says so whether or not its output is a terminal; a real one to cron says nothing.
  EXPECT_EQ((due.out + due.err).find("nothing due"), std::string::npos) << due.out << due.err;
  auto nothing = run({"due", "--all", "--dry-run"}, options());
  EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
  EXPECT_NE((nothing.out + nothing.err).find("home: nothing due until backup collection at "), std::string::npos)
      << nothing.out << nothing.err;

  write_text_file(root / "config/rustic/music.toml",
                  "[global.env]\nQUARRYTIDE_BACKUP_CRON = \"@hourly\"\n[repository]\nrepository = \"" +
                      (root / "repos/music").string() + "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                      (root / "src/home").string() + "\"]\n");
  auto dry = run({"due", "--all", "--dry-run"}, options());
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE((dry.out + dry.err).find("would run: backup collection"), std::string::npos) << dry.out << dry.err;
  auto events = run({"--json", "due", "-c", "music", "--dry-run"}, options());
  EXPECT_EQ(events.exit_code, 0) << events.err;
  EXPECT_NE((events.out + events.err).find("\"kind\":\"would-run\""), std::string::npos) << events.out << events.err;
  auto scheduled = run({"due", "--all"}, options());
  EXPECT_EQ(scheduled.exit_code, 0) << scheduled.err;
  calls = work_calls();
  ASSERT_EQ(calls.size(), 8u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls.back(), "music backup");
}

TEST_F(WorkCommandsTest, ARepositoryUrlPasswordIsNeitherShownNorKept) {
  std::filesystem::create_directories(root / "src/remote");
  write_text_file(root / "config/rustic/remote.toml",
                  "[global.env]\nQUARRYTIDE_BACKUP_CRON = \"@daily\"\n\n[repository]\n"
                  "repository = \"rest:https://user:s3cr:et/p@ss@127.0.0.1:8000/repo\"\npassword = \"secret\"\n\n"
                  "[[backup.snapshots]]\nsources = [\"" + (root / "src/remote").string() + "\"]\n");
  auto backup = run({"backup", "-c", "remote"}, options());
  EXPECT_NE(backup.exit_code, 0) << backup.out << backup.err;
  std::string shown = backup.out + backup.err;
  EXPECT_NE(shown.find("rest:https://user:***@127.0.0.1:8000/repo"), std::string::npos) << shown;
  // Reached, the missing repository is still recognised from rustic's masked report and created.
  auto created = run({"backup", "-c", "remote"}, options({{"RUSTIC_STANDIN_REMOTE_ROOT", (root / "remote").string()}}));
  EXPECT_EQ(created.exit_code, 0) << created.out << created.err;
  shown += created.out + created.err;

  std::map<std::string, std::string> kept;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "state")) {
    if (entry.is_regular_file()) kept[entry.path().string()] = read_text_file(entry.path());
  }
  kept["output"] = shown;
  EXPECT_TRUE(std::ranges::any_of(kept, [](const auto& file) { return file.first.find("/runs/") != std::string::npos; }))
      << "a saved run log";
  for (const auto& [name, bytes] : kept) {
    for (const char* secret : {"s3cr", "et/p", "p@ss"}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << name;
    }
  }
}

TEST_F(WorkCommandsTest, CollectionsListsEachCollectionAndTheOtherProfiles) {
  write_profiles("");
  write_text_file(root / "config/rustic/base.toml", "[global]\nlog-level = \"info\"\n");
  auto degraded = run({"collections"}, options());
  EXPECT_EQ(degraded.exit_code, 2) << degraded.out;
  EXPECT_NE(degraded.out.find("home  ● degraded"), std::string::npos) << degraded.out;
  EXPECT_NE(degraded.out.find("never backed up"), std::string::npos) << degraded.out;
  ASSERT_EQ(run({"backup", "--all"}, options()).exit_code, 0);
  auto listed = run({"collections"}, options());
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  for (const char* text : {"Profile folders\n", "home  ● healthy", "Sources", "Repositories", "Snapshots: 1",
                           "offsite (copy target)", "Backup: @daily (next ", "Copy: @daily (next ", "), last ",
                           "Other profiles\n", "└──┐Unused\n   └── base\n"}) {
    EXPECT_NE(listed.out.find(text), std::string::npos) << text << "\n" << listed.out;
  }
  auto json = run({"collections", "--json"}, options());
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one JSON line";
  EXPECT_NE(json.out.find("\"directories\":"), std::string::npos);
  EXPECT_NE(json.out.find("\"profiles\":[{\"name\":\"base\",\"kind\":\"unused\""), std::string::npos) << json.out;

  write_text_file(root / "config/rustic/photos.toml",
                  "[repository]\nrepository = \"" + (root / "repos/photos").string() +
                      "\"\n\n[[backup.snapshots]]\nsources = [\"" + (root / "src/photos").string() + "\"]\n");
  auto failing = run({"collections"}, options());
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_NE(failing.out.find("photos  ● failing"), std::string::npos) << failing.out;
  EXPECT_NE(failing.out.find("photos has no password"), std::string::npos) << failing.out;

  const auto before = work_calls().size();
  auto refreshed = run({"collections", "--refresh", "-c", "home"}, options());
  EXPECT_EQ(refreshed.exit_code, 0) << refreshed.err;
  const std::string text = read_text_file(root / "calls.log");
  EXPECT_NE(text.find("\"-P\",\"offsite\",\"snapshots\""), std::string::npos);
  EXPECT_EQ(work_calls().size(), before);
}


// Whether this process may make a private mount namespace (root with the capability for it).
bool can_mount_privately() {
  return ::geteuid() == 0 &&
         run_program({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"}).exit_code == 0;
}

// Runs the script with `sh` (the executable as `$0`) as root in a private mount namespace, where
// the machine's profile, settings and state folders, when there are any, are covered by an empty folder.
ProgramResult run_in_private_mounts(const TemporaryFolder& root, const std::string& script, const ProgramOptions& with) {
  std::filesystem::create_directories(root / "empty");
  const std::string cover = "for d in /etc/rustic /etc/quarrytide /var/lib/quarrytide; do "
                            "if [ -d \"$d\" ]; then mount --bind '" + (root / "empty").string() + "' \"$d\" || exit 99; fi; done\n";
  return run_program(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", cover + script, QUARRYTIDE_EXE}, with);
}

TEST_F(WorkCommandsTest, AHostNameWithDotsIsTheSourcesHostAsRusticRecordsIt) {
  // A private host name needs root and a namespace of its own.
  if (::geteuid() != 0 || run_program({"/usr/bin/unshare", "--uts", "/bin/true"}).exit_code != 0) {
    GTEST_SKIP() << "no private host name here";
  }
  write_profiles("");
  auto with = options({{"RUSTIC_STANDIN_HOSTNAME", std::nullopt}});
  const auto run_named = run_program({"/usr/bin/unshare", "--uts", "/bin/sh", "-c",
                                      "hostname box.example.com && \"$0\" backup -c photos && \"$0\" collections -c photos",
                                      QUARRYTIDE_EXE},
                                     with);
  EXPECT_EQ(run_named.exit_code, 0) << run_named.out << run_named.err;
  EXPECT_NE(run_named.out.find("photos  ● healthy"), std::string::npos) << run_named.out;
}

TEST_F(WorkCommandsTest, ABackupThatRusticDoesNotConfirmFailsTheRun) {
  write_profiles("");
  ASSERT_EQ(run({"backup", "-c", "photos"}, options()).exit_code, 0);
  struct Case {
    const char* label;
    std::map<std::string, std::optional<std::string>> environment;
  };
  const Case cases[] = {
      {"exit 3 without a summary", {{"RUSTIC_STANDIN_FAIL_BACKUP", "3"}, {"RUSTIC_STANDIN_FAIL_REPORT_BACKUP", ""}}},
      {"no output", {{"RUSTIC_STANDIN_STDOUT_BACKUP", ""}}},
      {"unreadable output", {{"RUSTIC_STANDIN_STDOUT_BACKUP", "garbage\n"}}},
  };
  for (const auto& c : cases) {
    write_text_file(root / "src/photos/changed.txt", c.label);
    auto failed = run({"backup", "-c", "photos"}, options(c.environment));
    EXPECT_EQ(failed.exit_code, 1) << c.label << "\n" << failed.out << failed.err;
    EXPECT_EQ((failed.out + failed.err).find("nothing changed"), std::string::npos) << c.label << "\n" << failed.err;
    auto listed = run({"collections", "-c", "photos"}, options());
    EXPECT_EQ(listed.out.find("photos  ● healthy"), std::string::npos) << c.label << "\n" << listed.out;
    // A confirmed backup makes it healthy again, so each case starts from health.
    ASSERT_EQ(run({"backup", "-c", "photos"}, options()).exit_code, 0) << c.label;
    ASSERT_NE(run({"collections", "-c", "photos"}, options()).out.find("photos  ● healthy"), std::string::npos) << c.label;
  }
}

TEST_F(WorkCommandsTest, ARunKilledOutrightIsClosedAsInterruptedByTheNextCommand) {
  write_profiles("");
  const std::string script = "\"$0\" backup -c photos & pid=$!\n"
                             "i=0; until grep -q '\"subcommand\":\"backup\"' calls.log 2>/dev/null; do\n"
                             "  i=$((i + 1)); [ $i -gt 1000 ] && break; sleep 0.01; done\n"
                             "kill -9 $pid; wait $pid; exit 0\n";
  auto killed = run_program({"/bin/sh", "-c", script, QUARRYTIDE_EXE}, options({{"RUSTIC_STANDIN_DELAY_BACKUP", "60s"}}));
  ASSERT_EQ(killed.exit_code, 0) << killed.err;
  auto runs = stored_runs(root / "state", "photos");
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].status, RunStatus::Running) << "the killed run is left running";

  run({"collections"}, options());
  runs = stored_runs(root / "state", "photos");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, RunStatus::Interrupted);
  EXPECT_TRUE(runs[0].finished);
}

TEST_F(WorkCommandsTest, ASharedCopyTargetIsPrunedAndCheckedOncePerCommand) {
  write_profiles("");
  write_text_file(root / "config/rustic/photos.toml",
                  "[repository]\nrepository = \"" + (root / "repos/photos").string() +
                      "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n[copy]\ntargets = [\"offsite\"]\n\n"
                      "[[backup.snapshots]]\nsources = [\"" + (root / "src/photos").string() + "\"]\n");
  ASSERT_EQ(run({"backup", "--all"}, options()).exit_code, 0);
  const auto count = [&](const std::string& command) {
    std::ifstream log(root / "calls.log");
    std::size_t found = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find("\"-P\",\"offsite\"") != std::string::npos && line.find("\"" + command + "\"") != std::string::npos) ++found;
    }
    return found;
  };
  for (const std::vector<std::string>& command : {std::vector<std::string>{"prune", "--all"},
                                                  std::vector<std::string>{"prune", "-r", "offsite"},
                                                  std::vector<std::string>{"check", "--all"}}) {
    const auto before = count(command[0]);
    auto done = run(command, options());
    EXPECT_EQ(done.exit_code, 0) << command[1] << "\n" << done.out << done.err;
    EXPECT_EQ(count(command[0]) - before, 1u) << command[0] << " " << command[1];
  }
}

TEST_F(WorkCommandsTest, TwoNewCollectionsBackedUpAtOnceBothCopyIntoTheirNewSharedTarget) {
  write_profiles("");
  write_text_file(root / "config/rustic/photos.toml",
                  "[repository]\nrepository = \"" + (root / "repos/photos").string() +
                      "\"\npassword = \"secret\"\n\n[copy]\ntargets = [\"offsite\"]\n\n"
                      "[[backup.snapshots]]\nsources = [\"" + (root / "src/photos").string() + "\"]\n");
  write_text_file(root / "src/home/a.txt", "home");
  write_text_file(root / "src/photos/b.txt", "photos");
  // Both commands start together: whichever comes second must take the chunker parameters of the
  // target the first one made, or its copies fail on every later run.
  const std::string script = "\"$0\" backup -c home > home.out 2>&1 & a=$!\n"
                             "\"$0\" backup -c photos > photos.out 2>&1 & b=$!\n"
                             "wait $a; first=$?; wait $b; echo $first $?\n";
  for (int round = 0; round < 10; ++round) {
    std::filesystem::remove_all(root / "repos");
    std::filesystem::remove_all(root / "state");
    auto both = run_program({"/bin/sh", "-c", script, QUARRYTIDE_EXE}, options());
    const std::string said = read_text_file(root / "home.out") + read_text_file(root / "photos.out");
    ASSERT_EQ(both.out, "0 0\n") << "round " << round << "\n" << said << both.err;
    for (const char* collection : {"home", "photos"}) {
      const auto runs = stored_runs(root / "state", collection);
      ASSERT_EQ(runs.size(), 1u) << collection;
      EXPECT_EQ(runs[0].status, RunStatus::Succeeded) << collection << " in round " << round << "\n" << said;
    }
  }
  // Later runs copy too.
  auto again = run({"backup", "--all"}, options());
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
}

TEST_F(WorkCommandsTest, TwoCommandsOnANewStateFolderBothOpenIt) {
  write_profiles("");
  // The two first opens of a state file meet while one of them makes it and sets it up (the
  // backups of the test above meet the same way, fewer times). Both list `home` as never backed
  // up, which exits 2.
  const std::string script = "\"$0\" collections > a.out 2>&1 & a=$!\n"
                             "\"$0\" collections > b.out 2>&1 & b=$!\n"
                             "wait $a; first=$?; wait $b; echo $first $?\n";
  for (int round = 0; round < 40; ++round) {
    const auto state = root / ("state-" + std::to_string(round));
    auto both = run_program({"/bin/sh", "-c", script, QUARRYTIDE_EXE}, options({{"QUARRYTIDE_STATE_DIR", state.string()}}));
    ASSERT_EQ(both.out, "2 2\n") << "round " << round << "\n"
                                 << read_text_file(root / "a.out") << read_text_file(root / "b.out") << both.err;
  }
}

TEST_F(WorkCommandsTest, ADamagedPageOfRunsIsSetAsideByTheCommandThatMeetsItKeepingTheRowsOfIntactPages) {
  write_profiles("");
  write_text_file(root / "src/home/a.txt", "home");
  write_text_file(root / "src/photos/b.txt", "photos");
  // Photos is due on every `due`: it was never backed up.
  write_text_file(root / "config/rustic/photos.toml",
                  "[global.env]\nQUARRYTIDE_BACKUP_CRON = \"@daily\"\n\n" +
                      read_text_file(root / "config/rustic/photos.toml"));
  const std::string root_page = "SELECT rootpage FROM sqlite_schema WHERE name = 'runs';";
  // The leaf of the newest runs: every command reads them.
  const std::string last_leaf = "SELECT pageno FROM dbstat WHERE name = 'runs' AND pagetype = 'leaf' ORDER BY path DESC LIMIT 1;";
  const struct {
    std::vector<std::string> command;
    const std::string& page;
    const char* saved;  // the collection whose new run the command saves
  } cases[] = {
      {{"backup", "-c", "home"}, root_page, "home"}, {{"backup", "-c", "home"}, last_leaf, "home"},
      {{"due", "--all"}, root_page, "photos"},      {{"due", "--all"}, last_leaf, "photos"},
      {{"collections"}, root_page, nullptr},        {{"collections"}, last_leaf, nullptr},
  };
  const std::filesystem::path state = root / "state/state";
  const auto sqlite = [&](const std::string& sql) {
    auto done = run_program({"/usr/bin/sqlite3", state.string(), sql});
    EXPECT_EQ(done.exit_code, 0) << sql << "\n" << done.err;
    return done.out;
  };
  for (const auto& c : cases) {
    const std::string label = c.command[0] + (&c.page == &root_page ? " with the root damaged" : " with a leaf damaged");
    SCOPED_TRACE(label);
    std::filesystem::remove_all(root / "state");
    std::filesystem::remove_all(root / "repos");
    auto first = run({"backup", "-c", "home"}, options());
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    // Sixty older copies of that run fill many pages under an inner root.
    sqlite("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
           "INSERT INTO runs SELECT k0, k1 - i, replace(v0, '\"id\":' || k1 || ',', '\"id\":' || (k1 - i) || ',') "
           "FROM runs, n WHERE k0 = 'home';");
    const std::string page = sqlite(c.page);
    const int held = std::stoi(sqlite("SELECT ncell FROM dbstat WHERE name = 'runs' AND pageno = " + page + ";"));
    ASSERT_GT(held, 0);
    EXPECT_EQ(sqlite("SELECT pagetype FROM dbstat WHERE name = 'runs' AND pageno = " + page + ";"),
              &c.page == &root_page ? "internal\n" : "leaf\n");
    {
      std::fstream file(state, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(std::stoll(page) - 1) * 4096);
      const std::string garbage(4096, '\x5a');
      file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    auto done = run(c.command, options());
    const std::string said = done.out + done.err;
    EXPECT_NE(done.exit_code, 1) << said;
    const std::string told = "is damaged";
    ASSERT_NE(said.find(told), std::string::npos) << said;
    EXPECT_EQ(said.find(told), said.rfind(told)) << "said once\n" << said;
    EXPECT_EQ(said.find("malformed", said.find('\n', said.find(told))), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::exists(root / "state/state.unreadable"));
    EXPECT_NE(said.find("the " + std::to_string(61 - held) + " runs it could still read"), std::string::npos)
        << held << " rows on the damaged page\n" << said;
    if (c.saved) {
      const auto runs = stored_runs(root / "state", c.saved);
      ASSERT_FALSE(runs.empty()) << said;
      EXPECT_EQ(runs[0].status, RunStatus::Succeeded) << said;
    }
    EXPECT_EQ(sqlite("PRAGMA quick_check;"), "ok\n");
    // Every later command shows what was set aside and kept, until the web page dismisses it.
    const std::string notice = "The state file was damaged and is kept as " + (root / "state/state.unreadable").string() +
                               ": the new state file holds the ledger and the " + std::to_string(61 - held) +
                               " runs that could still be read. Dismiss this notice on the web page";
    for (int later = 0; later < 2; ++later) {
      auto listed = run({"collections"}, options());
      EXPECT_NE(listed.out.find(notice), std::string::npos) << listed.out << listed.err;
    }
  }
}

TEST_F(WorkCommandsTest, ABrokenOrUnnamableProfileIsNamedWithItsProblem) {
  write_profiles("");
  write_text_file(root / "config/rustic/home.toml", "[repository\n");
  write_text_file(root / "config/rustic/\xff\xfe.toml", "[repository]\n");
  auto named = run({"backup", "-c", "home"}, options());
  EXPECT_NE(named.exit_code, 0);
  const std::string shown = named.out + named.err;
  EXPECT_EQ(shown.find("no collections yet"), std::string::npos) << shown;
  EXPECT_NE(shown.find("profile home cannot be used: "), std::string::npos) << shown;

  auto all = run({"backup", "--all"}, options());
  EXPECT_EQ(all.exit_code, 1) << all.out << all.err;
  EXPECT_NE((all.out + all.err).find("is left out: its name is not UTF-8"), std::string::npos) << all.out << all.err;
  auto listed = run({"collections"}, options());
  EXPECT_NE(listed.out.find("is left out: its name is not UTF-8"), std::string::npos) << listed.out;
}

TEST_F(WorkCommandsTest, AKeyRusticDoesNotKnowNamesTheProfileAndRusticsReason) {
  write_profiles("");
  const std::string repository = "[repository]\nrepository = \"" + (root / "repos/photos").string() + "\"\n";
  const std::string sources = "sources = [\"" + (root / "src/photos").string() + "\"]\n";
  const struct {
    std::string text;
    const char* key;
  } cases[] = {
      {repository + "password = \"secret\"\n[forget]\nkeep-dayly = 3\n[[backup.snapshots]]\n" + sources, "keep-dayly"},
      {repository + "password = \"secret\"\n[[backup.snapshots]]\nsource = [\"/x\"]\n" + sources, "source"},
      {repository + "pasword = \"secret\"\n[[backup.snapshots]]\n" + sources, "pasword"},
  };
  for (const auto& c : cases) {
    write_text_file(root / "config/rustic/photos.toml", c.text);
    const std::string reason = std::string("unknown field `") + c.key + "`";
    const auto listed = run({"collections"}, options());
    EXPECT_NE(listed.out.find("photos"), std::string::npos) << c.key << listed.out;
    EXPECT_NE(listed.out.find(reason), std::string::npos) << c.key << listed.out;
    const auto backup = run({"backup", "-c", "photos"}, options());
    EXPECT_NE(backup.exit_code, 0) << c.key;
    const std::string shown = backup.out + backup.err;
    EXPECT_NE(shown.find("profile photos cannot be used: "), std::string::npos) << c.key << shown;
    EXPECT_NE(shown.find(reason), std::string::npos) << c.key << shown;
  }
}

TEST_F(WorkCommandsTest, AsRootAProfileThatOthersCanChangeIsLeftOutAndItsHooksNeverRun) {
  if (!can_mount_privately()) GTEST_SKIP() << "needs root in a private mount namespace";
  struct Case {
    const char* label;
    std::function<void()> expose;  // makes home.toml changeable by others
    bool photos_loads;
    const char* left_out = "config/rustic/home.toml";  // the profile file named as left out
  };
  const auto home_text = [&] {
    return "[global.hooks]\nrun-before = [\"touch " + (root / "hooked").string() + "\"]\n\n[repository]\nrepository = \"" +
           (root / "repos/home").string() + "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
           (root / "src/home").string() + "\"]\n";
  };
  const auto rustic = root / "config/rustic";
  const Case cases[] = {
      {"a link to another user's file in an open folder",
       [&] {
         std::filesystem::create_directories(root / "open");
         std::filesystem::permissions(root / "open", std::filesystem::perms::all);
         write_text_file(root / "open/home.toml", home_text());
         ASSERT_EQ(::chown((root / "open/home.toml").c_str(), 65534, 65534), 0);
         std::filesystem::remove(rustic / "home.toml");
         std::filesystem::create_symlink(root / "open/home.toml", rustic / "home.toml");
       },
       true},
      {"a file others can write",
       [&] {
         write_text_file(rustic / "home.toml", home_text());
         std::filesystem::permissions(rustic / "home.toml", std::filesystem::perms::others_write, std::filesystem::perm_options::add);
       },
       true},
      {"a profile folder of mode 0777",
       [&] {
         write_text_file(rustic / "home.toml", home_text());
         std::filesystem::permissions(rustic, std::filesystem::perms::all);
       },
       false},
      {"a folder of root's inside another user's folder",
       [&] {
         write_text_file(rustic / "home.toml", home_text());
         ASSERT_EQ(::chown((root / "config").c_str(), 65534, 65534), 0);
       },
       false},
      {"a current folder others can write",
       [&] {
         std::filesystem::remove(rustic / "home.toml");
         std::filesystem::create_directories(root / "here");
         std::filesystem::permissions(root / "here", std::filesystem::perms::all);
         write_text_file(root / "here/home.toml", home_text());
       },
       true, "here/home.toml"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(root / "config");
    std::filesystem::remove_all(root / "open");
    std::filesystem::remove_all(root / "here");
    write_profiles("");
    std::filesystem::remove(rustic / "offsite.toml");
    c.expose();
    auto backup = run_in_private_mounts(root, "cd here 2>/dev/null; exec \"$0\" backup --all", options());
    const std::string shown = backup.out + backup.err;
    EXPECT_NE(shown.find((root / c.left_out).string() + " is left out: other users can change "), std::string::npos)
        << c.label << "\n" << shown;
    EXPECT_FALSE(std::filesystem::exists(root / "hooked")) << c.label;
    EXPECT_EQ(shown.find("photos: backed up") != std::string::npos, c.photos_loads) << c.label << "\n" << shown;
  }
}

TEST_F(WorkCommandsTest, AFullStateDiskAtTheLastSaveClosesTheRunWithWhatItDidAndKeepsTheStoredRuns) {
  if (!can_mount_privately()) GTEST_SKIP() << "needs root in a private mount namespace";
  write_profiles("");
  const auto state = root / "state";
  const auto flag = root / "fill-now";
  std::filesystem::create_directories(state);
  // Once the flag is there, the backup fills the state disk before its run is saved.
  write_text_file(root / "config/rustic/photos.toml",
                  "[repository]\nrepository = \"" + (root / "repos/photos").string() +
                      "\"\npassword = \"secret\"\n\n[backup.hooks]\nrun-after = [\"sh -c 'test ! -e " + flag.string() +
                      " || dd if=/dev/zero of=" + (state / "filler").string() + " bs=4096 2>/dev/null; true'\"]\n\n"
                      "[[backup.snapshots]]\nsources = [\"" + (root / "src/photos").string() + "\"]\n");
  const std::string script =
      "mount -t tmpfs -o size=4m tmpfs '" + state.string() + "' || exit 99\n"
      "\"$0\" backup -c photos >first.out 2>&1; echo \"first=$?\"\n"
      "echo more > src/photos/more.txt; touch '" + flag.string() + "'\n"
      "\"$0\" backup -c photos >second.out 2>&1; echo \"second=$?\"\n"
      "rm -f '" + (state / "filler").string() + "'; cp -a '" + state.string() + "' kept\n"
      "mount --bind kept '" + state.string() + "'; mount -o remount,bind,ro '" + state.string() + "' || exit 98\n"
      "\"$0\" backup -c photos --dry-run >dry.out 2>&1; echo \"dry=$?\"\n";
  auto done = run_in_private_mounts(root, script, options());
  ASSERT_EQ(done.exit_code, 0) << done.err;
  EXPECT_NE(done.out.find("first=0\n"), std::string::npos) << done.out << read_text_file(root / "first.out");
  // The room set aside at the run's start takes its last save.
  EXPECT_NE(done.out.find("second=0\n"), std::string::npos) << done.out << read_text_file(root / "second.out");
  EXPECT_EQ(read_text_file(root / "second.out").find("cannot save the run: "), std::string::npos)
      << read_text_file(root / "second.out");
  // A dry run records nothing, so a read-only state folder does not stop it.
  EXPECT_NE(done.out.find("dry=0\n"), std::string::npos) << done.out << read_text_file(root / "dry.out");

  auto runs = stored_runs(root / "kept", "photos");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].status, RunStatus::Succeeded) << "the second run is closed, not left running";
  EXPECT_TRUE(runs[0].finished);
  ASSERT_FALSE(runs[0].steps.empty());
  EXPECT_EQ(runs[0].steps[0].status, RunStatus::Succeeded) << "what the run did is saved with it";
  EXPECT_EQ(runs.back().status, RunStatus::Succeeded) << "the first run's record is intact";
}

TEST_F(WorkCommandsTest, ACopyTargetOnThePrimarysOwnRepositoryFailsTheCopy) {
  write_profiles("");
  write_text_file(root / "config/rustic/offsite.toml", "[repository]\nrepository = \"" +
                                                           (root / "repos/home").string() + "\"\npassword = \"secret\"\n");
  for (const char* command : {"backup", "copy"}) {
    auto result = run({command, "-c", "home"}, options());
    const std::string shown = result.out + result.err;
    EXPECT_EQ(result.exit_code, 1) << command << "\n" << shown;
    EXPECT_NE(shown.find("offsite is the same repository as home, so copying to it keeps no second copy"),
              std::string::npos) << shown;
    EXPECT_EQ(shown.find("up to date"), std::string::npos) << shown;
  }
  for (const auto& call : work_calls()) EXPECT_NE(call, "home forget") << "the forget waits for a good copy";
}

TEST_F(WorkCommandsTest, AWrongPasswordIsNamedAndNothingIsRecreated) {
  write_profiles("");
  ASSERT_EQ(run({"backup", "-c", "home"}, options()).exit_code, 0);
  ASSERT_EQ(run({"backup", "-c", "home"}, options()).exit_code, 0);
  write_text_file(root / "config/rustic/offsite.toml", "[repository]\nrepository = \"" +
                                                           (root / "repos/offsite").string() + "\"\npassword = \"wrong\"\n");
  for (std::vector<std::string> command : {std::vector<std::string>{"copy", "-c", "home"},
                                           {"recreate", "-r", "offsite", "--dry-run"},
                                           {"recreate", "-r", "offsite"}}) {
    auto result = run(command, options());
    const std::string shown = result.out + result.err;
    EXPECT_EQ(result.exit_code, 1) << ::testing::PrintToString(command) << "\n" << shown;
    EXPECT_NE(shown.find("cannot open offsite: the password in offsite.toml is not accepted: correct it in offsite.toml"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("unplugged"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("re-created"), std::string::npos) << shown;
  }
  // A repository that exists but cannot be listed for another reason is not re-created either, in
  // a dry run as in the real one.
  write_profiles("");
  const auto failing = options({{"RUSTIC_STANDIN_FAIL_SNAPSHOTS", "1"}, {"RUSTIC_STANDIN_FAIL_SNAPSHOTS_FOR", "offsite"}});
  for (std::vector<std::string> command : {std::vector<std::string>{"recreate", "-r", "offsite", "--dry-run"},
                                           {"recreate", "-r", "offsite"}}) {
    auto result = run(command, failing);
    const std::string shown = result.out + result.err;
    EXPECT_EQ(result.exit_code, 1) << ::testing::PrintToString(command) << "\n" << shown;
    EXPECT_NE(shown.find("offsite is not re-created: it cannot be listed"), std::string::npos) << shown;
  }
}

TEST_F(WorkCommandsTest, ACopyTargetSelectedAsACollectionNamesItsCollection) {
  write_profiles("");
  for (const char* command : {"backup", "check", "collections"}) {
    auto result = run({command, "-c", "offsite"}, options());
    EXPECT_EQ(result.exit_code, 1) << command;
    EXPECT_NE(result.err.find("offsite is a copy target of home, not a collection: use `-c home` for the collection, "
                              "or `-r offsite` for this repository alone"),
              std::string::npos)
        << command << "\n" << result.out << result.err;
  }
  EXPECT_TRUE(work_calls().empty());
}

TEST_F(WorkCommandsTest, AMissingCopyTargetProfileHoldsThePrimarysForgetBack) {
  write_profiles("");
  const std::string home = read_text_file(root / "config/rustic/home.toml");
  write_text_file(root / "config/rustic/home.toml",
                  std::regex_replace(home, std::regex("targets = \\[\"offsite\"\\]"), "targets = [\"ofsite\"]"));
  auto backup = run({"backup", "-c", "home"}, options());
  const std::string shown = backup.out + backup.err;
  EXPECT_EQ(backup.exit_code, 1) << shown;
  EXPECT_NE(shown.find("did not run because copy to ofsite failed"), std::string::npos) << shown;
  EXPECT_EQ(work_calls(), std::vector<std::string>{"home backup"});
}

TEST_F(WorkCommandsTest, ADryRunRestoreOfOnePathCountsThatPathOnly) {
  write_profiles("");
  write_text_file(root / "src/home/small.txt", std::string(51, 's'));
  write_text_file(root / "src/home/large.bin", std::string(40000, 'l'));
  ASSERT_EQ(run({"backup", "-c", "home"}, options()).exit_code, 0);
  std::string id;
  for (const auto& entry : std::filesystem::directory_iterator(root / "repos/home/snapshots")) {
    id = entry.path().filename().string();
  }
  ASSERT_EQ(id.size(), 64u);
  auto dry = run({"restore", "-c", "home", "--snapshot", id, "--snapshot-path", (root / "src/home/small.txt").string(),
                  "--to", (root / "restored").string(), "--dry-run"},
                 options());
  EXPECT_EQ(dry.exit_code, 0) << dry.out << dry.err;
  EXPECT_NE((dry.out + dry.err).find("would restore 1 file, 51 B"), std::string::npos) << dry.out << dry.err;
  EXPECT_FALSE(std::filesystem::exists(root / "restored"));
}

// A source with one file changed, one gone and one as it was since its backup; the snapshot's id.
std::string back_up_then_change(WorkCommandsTest& test) {
  const auto docs = test.root / "src/home/docs";
  std::filesystem::create_directories(docs);
  write_text_file(docs / "changed.txt", "as backed up\n");
  write_text_file(docs / "gone.txt", "gone since\n");
  write_text_file(docs / "same.txt", "the same\n");
  if (test.run({"backup", "-c", "home"}, test.options()).exit_code != 0) return {};
  write_text_file(docs / "changed.txt", "changed here since the backup\n");
  std::filesystem::remove(docs / "gone.txt");
  std::string id;
  for (const auto& entry : std::filesystem::directory_iterator(test.root / "repos/home/snapshots")) {
    id = entry.path().filename().string();
  }
  return id;
}

TEST_F(WorkCommandsTest, EveryDryRunComparesWithTheDiskAndNamesWhatItWouldReplace) {
  write_profiles("");
  const std::string id = back_up_then_change(*this);
  ASSERT_EQ(id.size(), 64u);
  const std::string docs = (root / "src/home/docs").string();
  const std::string changed = docs + "/changed.txt";
  const auto dry_run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"restore", "-c", "home", "--dry-run", "-v"});
    auto result = run(arguments, options());
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    return result.out + result.err;
  };
  // The whole collection in place (its dry run reads the snapshots), one path, and a time.
  for (const auto& shown : {dry_run({}), dry_run({"--snapshot", id, "--snapshot-path", docs}),
                            dry_run({"--at-time", "2099-01-01"})}) {
    EXPECT_NE(shown.find("would create 1 file, replace 1, keep 1 and leave 0"), std::string::npos) << shown;
    EXPECT_NE(shown.find("would replace " + changed), std::string::npos) << shown;
  }
  // Without --verbose the counts stay and the names go.
  auto quiet = run({"restore", "-c", "home", "--dry-run", "--snapshot", id, "--snapshot-path", docs}, options());
  EXPECT_NE((quiet.out + quiet.err).find("replace 1, keep 1"), std::string::npos) << quiet.out << quiet.err;
  EXPECT_EQ((quiet.out + quiet.err).find("would replace " + changed), std::string::npos) << quiet.out << quiet.err;
  // Missing paths only: what is there is left alone, what is not would be created in full.
  std::filesystem::create_directories(root / "partial");
  const std::string missing = dry_run({"--missing", "--to", (root / "partial").string()});
  EXPECT_NE(missing.find("would create 3 files, replace 0, keep 0"), std::string::npos) << missing;
  EXPECT_NE(read_text_file(changed).find("changed here"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(docs + "/gone.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(root / "partial"));
}

// Without a question it says afterwards what it wrote over: how many, and with -v their names.
TEST_F(WorkCommandsTest, ARestoreInPlaceFromAPipeReplacesWithoutAskingAndSaysWhat) {
  write_profiles("");
  ASSERT_EQ(back_up_then_change(*this).size(), 64u);
  const std::string changed = (root / "src/home/docs/changed.txt").string();
  auto restored = run({"restore", "-c", "home"}, options());
  EXPECT_EQ(restored.exit_code, 0) << restored.out << restored.err;
  EXPECT_NE((restored.out + restored.err).find("replaced 1 file that was there"), std::string::npos)
      << restored.out << restored.err;
  EXPECT_EQ((restored.out + restored.err).find("replaced " + changed), std::string::npos) << restored.out << restored.err;
  EXPECT_EQ(read_text_file(changed), "as backed up\n");
  EXPECT_EQ(read_text_file(root / "src/home/docs/gone.txt"), "gone since\n");
  write_text_file(changed, "changed again\n");
  auto verbose = run({"restore", "-c", "home", "-v"}, options());
  EXPECT_EQ(verbose.exit_code, 0) << verbose.out << verbose.err;
  EXPECT_NE((verbose.out + verbose.err).find("replaced " + changed), std::string::npos) << verbose.out << verbose.err;
}

TEST_F(WorkCommandsTest, ARestoreInPlaceOnATerminalAsksBeforeItReplaces) {
  write_profiles("");
  ASSERT_EQ(back_up_then_change(*this).size(), 64u);
  // The temporary folder's and the build's paths hold no single quote.
  const std::string command = "cd '" + root.path().string() + "' && '" + std::string(QUARRYTIDE_EXE) +
                              "' restore -c home; echo restore ended with $?";
  TmuxScreen screen(command, options().environment, 240);
  const auto asking = screen.wait_for("[y/N]");
  std::string shown;
  for (const auto& line : asking) shown += line;
  EXPECT_NE(shown.find("replace 1 changed file"), std::string::npos) << shown;
  EXPECT_NE(shown.find("changed.txt"), std::string::npos) << shown;
  // No is not a restore: it says so and ends with 1.
  screen.type_line("n");
  const auto ended = screen.wait_for("restore ended with 1");
  std::string after;
  for (const auto& line : ended) after += line + "\n";
  EXPECT_NE(after.find("Nothing restored"), std::string::npos) << after;
  EXPECT_NE(after.find("restore ended with 1"), std::string::npos) << after;
  EXPECT_EQ(read_text_file(root / "src/home/docs/changed.txt"), "changed here since the backup\n");
  EXPECT_FALSE(std::filesystem::exists(root / "src/home/docs/gone.txt"));
}

}  // namespace
}  // namespace quarrytide
