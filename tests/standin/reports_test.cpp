// The stand-in's failure texts, as rustic 0.11 writes them: one table of situations and the lines
// each leaves on standard error.
#include <functional>

#include "standin_fixture.hpp"

namespace standin_test {
namespace {

using Json = nlohmann::ordered_json;

// Adds two helpers to StandinTest: a one-file backup whose returned string the cases use as a
// snapshot id, and the exact text of a report that has neither context nor cause.
class ReportTest : public StandinTest {
 protected:
  std::string backed_up() {
    write_text_file(src() / "f", "f");
    return init_and_backup();
  }

  // A whole report that names no context and no cause.
  static std::string report(const std::string& kind, const std::string& message) {
    // The layout is the header, a blank line, `Message:`, the message, two blank lines, the
    // details line and one blank line; since the loop checks the last expected line with
    // ends_with, the trailing line feeds must match exactly.
    return "error: `rustic_core` experienced an error related to `" + kind + "`.\n\nMessage:\n" + message +
           "\n\n\nSome additional details ...\n\n";
  }
};

// Each case is run against an empty repository folder and the default profile, and is judged by
// its exit code and the lines it leaves on standard error.
TEST_F(ReportTest, FailuresReadAsRusticWritesThem) {
  // One situation: its setup runs after the reset and returns the command's own arguments; an
  // empty `lines` skips both text checks, so only the exit code is compared.
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> setup;  // the arguments after `-P home`
    int exit_code;
    std::vector<std::string> lines;  // each found on standard error, the last one at its end
  };
  // Writes a hand-made snapshot record under the given id, outside the program, so that two ids
  // can share a prefix; no tree file is written for it.
  auto fixture_snapshot = [&](const std::string& id) {
    write_text_file(repo() / "snapshots" / id,
               Json{{"time", "2024-01-01T10:00:00Z"}, {"tree", std::string(64, 'e')}, {"paths", {"/p"}}}.dump());
  };
  const Case cases[] = {
      {"no repository at the location",
       [&] { return std::vector<std::string>{"snapshots"}; },
       1,
       {report("the configuration", "No repository config file found for `local:" + repo().string() +
                                        "`. Please check the repository.")}},
      {"no location at all",
       [&] {
         // Replaces the default profile with one that has a password but no repository key, so no
         // location is found anywhere.
         profile("home", "[repository]\npassword = 'pw'\n");
         return std::vector<std::string>{"snapshots"};
       },
       1,
       {report("the backend", "No repository given. Please make sure, that you have set the repository.")}},
      {"init of an existing repository",
       [&] {
         // The first init succeeds, so the init in the returned arguments finds the config file
         // already there.
         ok({"-P", "home", "init"});
         return std::vector<std::string>{"init"};
       },
       1,
       {"\nerror: Config file already exists. Aborting.\n"}},
      {"backup --init of an existing repository goes on",
       [&] {
         ok({"-P", "home", "init"});
         write_text_file(src() / "f", "f");
         return std::vector<std::string>{"backup", "--init"};
       },
       0,
       {}},
      {"failing password command",
       [&] {
         ok({"-P", "home", "init"});
         // The password command exits with status 3, so the error line is logged before the report
         // and the report has to close standard error.
         profile("home", "[repository]\nrepository = '" + repo().string() + "'\npassword-command = \"sh -c 'exit 3'\"\n");
         return std::vector<std::string>{"snapshots"};
       },
       1,
       {"[ERROR] password-command exited with status code 3\n",
        report("credentials handling",
               "Password command `sh -c 'exit 3'` did not exit successfully: `exited with status code 3`")}},
      {"failing hook",
       [&] {
         home_profile("[global.hooks]\nrun-before = ['false']\n");
         return std::vector<std::string>{"snapshots"};
       },
       1,
       {"[ERROR] Command error status: global:run-before : exit status: 1\n",
        report("running an external command", "Experienced an error while calling an external command.")}},
      {"failing hook of a backup entry",
       [&] {
         home_profile("hooks = { run-before = ['false'] }\n");
         ok({"-P", "home", "init"});
         return std::vector<std::string>{"backup"};
       },
       1,
       {"[ERROR] Command error status: backup " + src().string() + ":run-before : exit status: 1\n",
        "[ERROR] error backing up " + src().string() +
            ": `rustic_core` experienced an error related to `running an external command`.\n",
        "error: Not all snapshots were generated successfully!\n"}},
      {"id prefix of several snapshots",
       [&] {
         ok({"-P", "home", "init"});
         // Both ids are 64 characters long and begin with `aa`, so the prefix `aa` matches two
         // snapshots.
         fixture_snapshot("aa" + std::string(61, '0') + "1");
         fixture_snapshot("aa" + std::string(61, '0') + "2");
         return std::vector<std::string>{"cat", "snapshot", "aa"};
       },
       1,
       {report("the backend", "Id not unique: `aa`.")}},
      {"whole id of no snapshot",
       [&] {
         ok({"-P", "home", "init"});
         // A full-length id that matches no snapshot is read as a file, so the report names the
         // missing file's cause instead of saying that no id was found.
         return std::vector<std::string>{"cat", "snapshot", std::string(64, 'b')};
       },
       1,
       {"related to `the backend`.\n\nMessage:\nFailed to read the contents of the file. Please check the file and "
        "try again.\n",
        "Caused by:\nNo such file or directory (os error 2)\n\n"}},
      {"path not in the snapshot",
       [&] {
         // The lookup stops at `missing`, the first absent component, so `deeper` never appears in
         // the report.
         return std::vector<std::string>{"ls", backed_up() + ":" + (src() / "missing" / "deeper").string()};
       },
       1,
       {report("internal operations", "Node `missing` not found in tree.")}},
      {"check that finds errors",
       [&] {
         backed_up();
         // Overwrites the first data file found, so its content no longer matches its id.
         write_text_file(fs::directory_iterator(repo() / "data")->path(), "rotten");
         return std::vector<std::string>{"check", "--read-data"};
       },
       1,
       {report("the repository", "check found errors!")}},
  };
  for (const auto& c : cases) {
    // Each case starts without a repository and with the default profile, because earlier setups
    // create a repository and some rewrite the profile.
    fs::remove_all(repo());
    home_profile();
    std::vector<std::string> args = {"-P", "home"};
    for (auto& argument : c.setup()) args.push_back(argument);
    auto result = rustic(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << "\n" << result.err;
    // Expected lines may sit anywhere in standard error; only the last one must also end it.
    for (const auto& line : c.lines) EXPECT_NE(result.err.find(line), std::string::npos) << c.name << "\n" << result.err;
    if (!c.lines.empty()) {
      EXPECT_TRUE(result.err.ends_with(c.lines.back())) << c.name << "\n" << result.err;
    }
  }

  // A clean check says nothing of its own.
  fs::remove_all(repo());
  backed_up();
  auto clean = rustic({"-P", "home", "check"});
  EXPECT_EQ(clean.exit_code, 0);
  // The only line allowed is the info line naming the profile file that was read, so any extra
  // warning or error fails this check.
  EXPECT_EQ(clean.err, "[INFO] using config " + (user_folder() / "home.toml").string() + "\n");
}

}  // namespace
}  // namespace standin_test
