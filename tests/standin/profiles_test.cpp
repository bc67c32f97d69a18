// Profiles of the stand-in: lookup order, merging, refusals, show-config, hooks and credentials.
#include <toml++/toml.h>

#include "standin_fixture.hpp"

namespace standin_test {
namespace {

class ProfileTest : public StandinTest {
 protected:
  // Writes the profile `p` and reads it back: its refusal (the last line of standard error,
  // without the file's name), or the empty text when it loads.
  std::string refusal(const std::string& text) {
    // The refusal is expected to name the file in the user folder, as the prefix below shows, so
    // the profile written here is the user folder's `p.toml`.
    profile("p", text);
    auto result = rustic({"-P", "p", "show-config"});
    // Exit code 0 means the profile loaded, and the empty result is what callers compare against
    // for "loads".
    if (result.exit_code == 0) return "";
    // Any nonzero code other than 1 is flagged here, but its standard error is still parsed below.
    EXPECT_EQ(result.exit_code, 1) << text;
    EXPECT_TRUE(result.out.empty());
    auto lines = lines_of(result.err);
    std::string prefix = "error: " + (user_folder() / "p.toml").string() + ": ";
    // When the last line lacks the expected prefix, the whole standard error comes back marked
    // "unexpected: ", so it can never equal "" and shows up in the caller's failure message.
    if (lines.empty() || !lines.back().starts_with(prefix)) return "unexpected: " + result.err;
    // Example: "error: <user folder>/p.toml: unknown field `tool`, …" yields "unknown field
    // `tool`, …".
    return lines.back().substr(prefix.size());
  }
};

std::string repository_shown(const std::string& show_config) {
  auto table = toml::parse(show_config);
  return table.at_path("repository.repository").value_or(std::string("<none>"));
}

// Each step removes the file that won, so the next folder in the lookup order shows through.
TEST_F(ProfileTest, UserFolderBeatsMachineFolderBeatsWorkingFolder) {
  write_text_file(user_folder() / "p.toml", "[repository]\nrepository = \"user\"\n");
  write_text_file(root() / "etc" / "p.toml", "[repository]\nrepository = \"machine\"\n");
  write_text_file(root() / "work" / "p.toml", "[repository]\nrepository = \"work\"\n");
  EXPECT_EQ(repository_shown(ok({"-P", "p", "show-config"})), "user");
  fs::remove(user_folder() / "p.toml");
  EXPECT_EQ(repository_shown(ok({"-P", "p", "show-config"})), "machine");
  fs::remove(root() / "etc" / "p.toml");
  // The name given with its `.toml` suffix still finds the working folder's `p.toml`.
  EXPECT_EQ(repository_shown(ok({"-P", "p.toml", "show-config"})), "work");
  // Without -P the profile `rustic`, or the one RUSTIC_USE_PROFILE names, is read.
  write_text_file(user_folder() / "rustic.toml", "[repository]\nrepository = \"default\"\n");
  EXPECT_EQ(repository_shown(ok({"show-config"})), "default");
  // Only the working folder's `p.toml` is left by now, so naming `p` through the environment
  // yields "work".
  EXPECT_EQ(repository_shown(ok({"show-config"}, {{"RUSTIC_USE_PROFILE", "p"}})), "work");
}

// The profile's own scalars beat the used profile's ("own" over "common"), and keys only the used
// profile has are filled in (password, group-by). Hook lists are joined, and a backup entry equal
// in sources to one of the profile's own is dropped.
TEST_F(ProfileTest, UsedProfilesMergeUnderTheProfile) {
  profile("home",
          "[global]\nuse-profiles = [\"common\"]\n[global.hooks]\nrun-before = [\"true own\"]\n"
          "[repository]\nrepository = \"own\"\n"
          "[[backup.snapshots]]\nsources = [\"/a\"]\n");
  profile("common",
          "[global]\ngroup-by = \"host\"\n[global.hooks]\nrun-before = [\"true common\"]\n"
          "[repository]\nrepository = \"common\"\npassword = \"pw\"\n"
          "[[backup.snapshots]]\nsources = [\"/a\"]\nlabel = \"dropped\"\n"
          "[[backup.snapshots]]\nsources = [\"/b\"]\n");
  auto shown = toml::parse(ok({"-P", "home", "show-config"}));
  EXPECT_EQ(shown.at_path("repository.repository").value_or(std::string()), "own");
  EXPECT_EQ(shown.at_path("repository.password").value_or(std::string()), "pw");
  EXPECT_EQ(shown.at_path("global.group-by").value_or(std::string()), "host");
  auto hooks = shown.at_path("global.hooks.run-before").as_array();
  ASSERT_NE(hooks, nullptr);
  // Both run-before hooks survive, the profile's own first.
  ASSERT_EQ(hooks->size(), 2u);
  EXPECT_EQ(hooks->at(0).value_or(std::string()), "true own");
  auto entries = shown.at_path("backup.snapshots").as_array();
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->size(), 2u);
  // The used profile's `/a` entry, which carried the label, is the one dropped, so the remaining
  // `/a` entry has none.
  EXPECT_FALSE(entries->at(0).as_table()->contains("label"));
  auto names = shown.at_path("global.use-profiles").as_array();
  ASSERT_NE(names, nullptr);
  // `use-profiles` as shown lists the profile itself before the profiles it uses.
  EXPECT_EQ(names->at(0).value_or(std::string()), "home");
  EXPECT_EQ(names->at(1).value_or(std::string()), "common");
  // The defaults a reader expects are there too.
  EXPECT_EQ(shown.at_path("global.dry-run").value_or(true), false);
  EXPECT_TRUE(shown.at_path("repository.hooks.run-finally").is_array());
  EXPECT_TRUE(shown.at_path("copy.targets").is_array());
  EXPECT_EQ(shown.at_path("forget.prune").value_or(true), false);
}

TEST_F(ProfileTest, RefusesFilesThatAreNoProfiles) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each message is a fragment of the refusal; for the unclosed table header only the parse
  // position is checked.
  const Case cases[] = {
      {"[tool]\nx = 1\n", "unknown field `tool`, expected one of `global`, `repository`"},
      {"[global]\nfrobnicate = true\n", "unknown field `frobnicate`"},
      {"[global]\ndry-run = \"yes\"\n", "invalid type for `global.dry-run`"},
      {"[[backup.snapshots]]\nsources = \"/a\"\n", "invalid type for `backup.snapshots.sources`"},
      {"[global\n", " at line 1"},
  };
  for (const auto& c : cases) {
    auto refused = refusal(c.text);
    // A substring search lets the refusal carry more text than the fragment, such as the list of
    // expected fields.
    EXPECT_NE(refused.find(c.message), std::string::npos) << c.text << ": " << refused;
  }
}

TEST_F(ProfileTest, MissingProfileWarnsAndLeavesNoRepository) {
  auto shown = rustic({"-P", "nowhere", "show-config"});
  EXPECT_EQ(shown.exit_code, 0);
  // The warning lists the three lookup places in the order of the first test: user folder, machine
  // `etc` folder, then the working folder as `./name.toml`.
  std::string warning = "[WARN] using no config file, none of these exist: " +
                        (user_folder() / "nowhere.toml").string() + ", " + (root() / "etc" / "nowhere.toml").string() +
                        ", ./nowhere.toml";
  EXPECT_EQ(lines_of(shown.err).at(0), warning);
  // Missing the default profile is only news.
  EXPECT_EQ(lines_of(rustic({"show-config"}).err).at(0),
            "[INFO] using no config file, none of these exist: " + (user_folder() / "rustic.toml").string() + ", " +
                (root() / "etc" / "rustic.toml").string() + ", ./rustic.toml");
  // With no config file no repository is set, so a command that needs one fails with exit code 1.
  auto listing = rustic({"-P", "nowhere", "snapshots", "--json"});
  EXPECT_EQ(listing.exit_code, 1);
  EXPECT_NE(listing.err.find("No repository given. Please make sure, that you have set the repository."),
            std::string::npos);
}

// A profile that uses itself would nest without end, and the refusal names the profile.
TEST_F(ProfileTest, SelfUseIsRefusedAsTooDeep) {
  profile("loop", "[global]\nuse-profiles = [\"loop\"]\n");
  auto result = rustic({"-P", "loop", "show-config"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(lines_of(result.err).back(), "error: profile nesting too deep: loop");
}

TEST_F(ProfileTest, HooksRunAroundTheCommandWithTheProfileEnvironment) {
  fs::path marks = root() / "marks";
  // Builds a TOML string holding an `sh -c` command that appends the word, the hook type and
  // FROM_PROFILE as one line to `marks`; the single quotes keep the redirection inside the shell
  // command.
  auto hook = [&](const std::string& word) {
    return "\"sh -c 'echo " + word + " $RUSTIC_HOOK_TYPE $FROM_PROFILE >> " + marks.string() + "'\"";
  };
  // The profile's environment sets RUSTIC_REPOSITORY and RUSTIC_STANDIN_FAIL as well as
  // FROM_PROFILE, and the check below requires that init still creates the repository at `repo()`.
  home_profile("[global.env]\nFROM_PROFILE = \"yes\"\nRUSTIC_STANDIN_FAIL = \"1\"\nRUSTIC_REPOSITORY = \"elsewhere\"\n[global.hooks]\nrun-before = [" +
               hook("global") + "]\nrun-finally = [" + hook("global") + "]\n[repository.hooks]\nrun-after = [" +
               hook("repository") + "]\n");
  ok({"-P", "home", "init"});
  EXPECT_TRUE(fs::exists(repo() / "config")) << "the profile's environment changes no option and no control";
  // Hooks run as global run-before, repository run-after, then global run-finally, and
  // FROM_PROFILE is "yes" in every one.
  EXPECT_EQ(read_text_file(marks),
            "global run-before yes\nrepository run-after yes\nglobal run-finally yes\n");

  // A failing run-before fails the command; run-failed and run-finally still run.
  fs::remove(marks);
  // The rewritten profile has no FROM_PROFILE entry, and the expected lines end right after the
  // hook type.
  home_profile("[global.hooks]\nrun-before = [\"false\"]\nrun-failed = [" + hook("failed") + "]\nrun-finally = [" +
               hook("finally") + "]\n");
  auto result = rustic({"-P", "home", "snapshots", "--json"});
  EXPECT_EQ(result.exit_code, 1);
  // The error names the failing hook as scope:hook-kind, here `global:run-before`.
  EXPECT_NE(result.err.find("[ERROR] Command error status: global:run-before : exit status: 1\n"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("Message:\nExperienced an error while calling an external command.\n"), std::string::npos);
  // run-failed runs before run-finally, and both run even though run-before failed.
  EXPECT_EQ(read_text_file(marks), "failed run-failed\nfinally run-finally\n");
}

TEST_F(ProfileTest, CredentialsAreNeededAndChecked) {
  profile("nopw", "[repository]\nrepository = \"" + repo().string() + "\"\n");
  // Without a password and without a terminal to ask on, init fails before it creates anything,
  // which is why the repository folder must not exist afterwards.
  auto no_password = rustic({"-P", "nopw", "init"});
  EXPECT_EQ(no_password.exit_code, 1);
  EXPECT_EQ(lines_of(no_password.err).back(), "error: IO error: not a terminal");
  EXPECT_FALSE(fs::exists(repo()));

  home_profile();
  ok({"-P", "home", "init"});
  // The command line, the environment and the profile merge key by key; then the password wins
  // over the password file, and that over the password command.
  struct Case {
    const char* profile;
    std::vector<std::string> args;
    Environment environment;
    int exit_code;
    const char* message;
  };
  // `pw.txt` ends in "\r\n", and the cases that read it succeed, so the line ending is not part of
  // the password.
  write_text_file(root() / "work" / "pw.txt", "secret\r\n");
  write_text_file(root() / "work" / "wrong.txt", "wrong\n");
  // The home profile holds the working password: a wrong `--password` or RUSTIC_PASSWORD overrides
  // it and fails, while a wrong password file loses to it and succeeds. For `nopw`,
  // RUSTIC_PASSWORD "wrong" beats the good file and fails.
  const Case cases[] = {
      {"home", {"--password", "wrong"}, {}, 1, "The password that has been entered, seems to be incorrect."},
      {"home", {}, {{"RUSTIC_PASSWORD", "wrong"}}, 1, "The password that has been entered, seems to be incorrect."},
      {"home", {}, {{"RUSTIC_PASSWORD_FILE", "wrong.txt"}}, 0, ""},
      {"home", {"--password-file", "wrong.txt"}, {}, 0, ""},
      {"nopw", {"--password-file", "pw.txt"}, {{"RUSTIC_PASSWORD", "wrong"}}, 1, "seems to be incorrect"},
      {"nopw", {"--password-file", "pw.txt"}, {}, 0, ""},
      {"nopw", {"--password-command", "echo secret"}, {}, 0, ""},
      {"nopw",
       {"--password-command", "sh -c 'exit 4'"},
       {},
       1,
       "[ERROR] password-command exited with status code 4\n"},
      {"nopw", {"--key", "anything"}, {}, 0, ""},
  };
  for (const auto& c : cases) {
    // The case's options go between `-P name` and the `snapshots` subcommand.
    std::vector<std::string> args = {"-P", c.profile};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("snapshots");
    auto result = rustic(args, c.environment);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.profile << " " << (c.args.empty() ? "" : c.args[0]) << result.err;
    // An empty message matches any standard error, since find("") always returns 0.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

// Profile keys as rustic names them: list keys in the plural; a singular form, or any key that the
// repository, snapshot filter, backup, forget or hooks options do not know, fails the profile.
TEST_F(ProfileTest, PluralKeysLoadAndSingularOrUnknownOnesAreRefused) {
  struct Case {
    const char* text;
    const char* unknown;  // null: the profile loads
  };
  // Loading cases sit among the refused ones, so each plural key is checked next to its singular
  // form in the same table.
  const Case cases[] = {
      {"[snapshot-filter]\nfilter-hosts = ['h']\nfilter-labels = ['l']\nfilter-paths = ['/a']\nfilter-tags = ['t']\n",
       nullptr},
      {"[forget]\nkeep-ids = ['abc']\nfilter-hosts = ['h']\n", nullptr},
      {"[backup]\nglobs = ['!*.tmp']\niglobs = ['!*.bak']\nglob-files = ['g']\niglob-files = ['i']\n", nullptr},
      {"[[backup.snapshots]]\nsources = ['/a']\nname = 'a'\nglobs = ['!x']\n", nullptr},
      {"[snapshot-filter]\nfilter-host = ['h']\n", "filter-host"},
      {"[snapshot-filter]\nfilter-label = ['l']\n", "filter-label"},
      {"[forget]\nkeep-id = ['abc']\n", "keep-id"},
      {"[forget]\nfilter-label = ['l']\n", "filter-label"},
      {"[backup]\nglob = ['!*.tmp']\n", "glob"},
      {"[backup]\niglob = ['!*.tmp']\n", "iglob"},
      {"[backup]\nglob-file = ['g']\n", "glob-file"},
      {"[backup]\niglob-file = ['i']\n", "iglob-file"},
      {"[[backup.snapshots]]\nsources = ['/a']\niglob = ['!x']\n", "iglob"},
      {"[repository]\nkey-file = '/k'\nwarm-up = false\ncache-dir = '/c'\n", nullptr},
      {"[forget]\nkeep-within-daily = '1d'\nprune = true\nfilter-paths-exact = ['/a']\n", nullptr},
      {"[backup]\none-file-system = true\nexclude-if-present = ['.nobackup']\n", nullptr},
      {"[forget]\nkeep-dayly = 3\n", "keep-dayly"},
      {"[[backup.snapshots]]\nsource = ['/a']\n", "source"},
      {"[backup]\nexclude = ['*.tmp']\n", "exclude"},
      {"[backup]\nsources = ['/a']\n", "sources"},
      {"[repository]\npasword = 'x'\n", "pasword"},
      {"[snapshot-filter]\nfilter-tags = ['a']\nfilter-before = '2026-01-01'\n", nullptr},
      {"[snapshot-filter]\nkeep-last = 3\n", "keep-last"},
      {"[global.hooks]\nrun-before = ['true']\nrun-finally = ['true']\n", nullptr},
      {"[global.hooks]\nrun-befor = ['true']\n", "run-befor"},
      {"[repository.hooks]\non-failure = ['true']\n", "on-failure"},
      {"[backup.hooks]\nrun-after = ['true']\nrun-always = ['true']\n", "run-always"},
      {"[[backup.snapshots]]\nsources = ['/a']\n[backup.snapshots.hooks]\nbefore = ['true']\n", "before"},
  };
  // Profiles that should load must come back as exactly "", so an unexpected refusal of any kind
  // fails.
  for (const auto& c : cases) {
    auto refused = refusal(c.text);
    if (c.unknown == nullptr) {
      EXPECT_EQ(refused, "") << c.text;
    } else {
      // Only the unknown key's name and the start of the expected-fields listing are checked, not
      // the full list.
      EXPECT_TRUE(refused.starts_with("unknown field `" + std::string(c.unknown) + "`, expected one of ")) << refused;
    }
  }
}

// Backup entries run sorted by (name, sources), an entry equal to an earlier one dropped; show-config
// lists them in that order.
TEST_F(ProfileTest, BackupEntriesRunInRusticsOrder) {
  // Each source folder holds one file `f` whose text is the folder's name.
  for (const char* folder : {"b", "a", "c"}) write_text_file(src() / folder / "f", folder);
  // Builds one `[[backup.snapshots]]` block for a source folder, with any extra lines appended.
  auto entry = [&](const char* folder, const char* extra = "") {
    return "[[backup.snapshots]]\nsources = ['" + (src() / folder).string() + "']\n" + extra;
  };
  // The home profile lists `c`, `b` labelled "own" and `a` named "named"; the used profile adds
  // `b` labelled "used" and an unnamed `a`.
  profile("home", "[global]\nuse-profiles = ['common']\n[repository]\nrepository = '" + repo().string() +
                      "'\npassword = 'pw'\n" + entry("c") + entry("b", "label = 'own'\n") + entry("a", "name = 'named'\n"));
  profile("common", entry("b", "label = 'used'\n") + entry("a"));
  auto shown = toml::parse(ok({"-P", "home", "show-config"}));
  auto* entries = shown.at_path("backup.snapshots").as_array();
  ASSERT_NE(entries, nullptr);
  std::vector<std::string> order;
  for (const auto& listed : *entries) {
    const auto& table = *listed.as_table();
    // Strips the `src()` prefix so the path reads like "/a", and writes "-" where name or label is
    // absent.
    order.push_back(table["sources"][0].value_or(std::string()).substr(src().string().size()) + " " +
                    table["name"].value_or(std::string("-")) + " " + table["label"].value_or(std::string("-")));
  }
  // The unnamed entries come first in path order, before the named `/a`. The used profile's `/b`
  // ("used") is gone because the own `/b` matches it on name and sources, while its unnamed `/a`
  // stays because the own `/a` is named.
  EXPECT_EQ(order, (std::vector<std::string>{"/a - -", "/b - own", "/c - -", "/a named -"}));

  ok({"-P", "home", "init"});
  std::vector<std::string> summaries;
  // With `--json-progress` each output line is a JSON message, and only `summary` messages carry
  // the `snapshot_id` used below.
  for (const auto& line : lines_of(ok({"-P", "home", "--json-progress", "backup", "--json"}))) {
    auto message = nlohmann::json::parse(line);
    if (message["message_type"] != "summary") continue;
    // Reads back each new snapshot to get its first path and its label, shown as "-" when there is
    // none.
    auto record = nlohmann::json::parse(ok({"-P", "home", "cat", "snapshot", message["snapshot_id"]}));
    summaries.push_back(record["paths"][0].get<std::string>().substr(src().string().size()) + " " +
                        record.value("label", std::string("-")));
  }
  // The snapshots are made in the same order show-config listed, and each keeps its entry's label.
  EXPECT_EQ(summaries, (std::vector<std::string>{"/a -", "/b own", "/c -", "/a -"}));
}

}  // namespace
}  // namespace standin_test
