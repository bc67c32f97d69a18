/*
 * Checks the systemd units and desktop entries against the programs that read them.
 * systemd-analyze verify runs each unit, desktop-file-validate checks each entry, and GLib's
 * key-file and shell parsing, driven through python3, reads each entry's Exec line back into
 * words. Folder names with spaces, dollars, percents, quotes and backslashes must pass each reader
 * as they stand. Control characters are refused, and so are paths systemd cannot run.
 * write_entry_file must replace a file by a rename with mode 0644. The tests rely on /bin/true,
 * systemd-analyze, python3 with GLib's bindings and desktop-file-validate being installed.
 */
#include "install/autostart_entries.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

// Folder names that each reader must see as they stand. systemd runs no program whose path holds
// a quote or a backslash: those are refused for units.
constexpr const char* unit_names[] = {"plain", "a b", "dollar$HOME", "per%cent", "all of $x %n;`*"};
// Desktop entries also accept quotes and backslashes, so these names go further than the ones for
// units.
constexpr const char* awkward_names[] = {"plain", "a b", "quote\"d", "back\\slash", "dollar$HOME", "per%cent",
                                         "all 'of' $x %n \\ \"them\""};

// The executable's folder, with a copy of `true` in it.
fs::path place_executable(const TemporaryFolder& folder, const std::string& name) {
  // Each name gets its own folder with a real executable in it, so verify finds the program the
  // unit names.
  const fs::path executable = folder / name / "quarrytide";
  fs::create_directories(executable.parent_path());
  fs::copy_file("/bin/true", executable);
  return executable;
}

// systemd's own check of a unit: the program it names must exist and be executable, so a path
// quoted wrongly fails it.
ProgramResult verify_unit(const TemporaryFolder& folder, const fs::path& unit, UnitScope scope) {
  // Uncoloured output keeps stderr comparable to an empty string, and the runtime folder is kept
  // inside the temporary folder.
  std::vector<std::string> command = {"/usr/bin/env", "SYSTEMD_LOG_COLOR=0", "XDG_RUNTIME_DIR=" + (folder / "run").string(),
                                      "/usr/bin/systemd-analyze", "verify"};
  // Position 4 is just before "verify", giving "systemd-analyze --user verify".
  if (scope == UnitScope::User) command.insert(command.begin() + 4, "--user");
  fs::create_directories(folder / "run");
  // The unit's dependencies and the user's folders are none of ours: only what names this unit counts.
  command.push_back(unit.string());
  return run_program(command);
}

// The program and arguments that a desktop reads from the entry's `Exec=` (GLib's key file and
// shell parser, then field codes: "%%" is "%").
std::vector<std::string> desktop_exec_words(const fs::path& entry) {
  // The words are printed separated by NUL with no trailing newline, so the split below gives them
  // back exactly. A NUL cannot occur inside an argument.
  const char* script =
      "import sys\nfrom gi.repository import GLib\nk = GLib.KeyFile()\nk.load_from_file(sys.argv[1], 0)\n"
      "ok, words = GLib.shell_parse_argv(k.get_string('Desktop Entry', 'Exec'))\n"
      "print('\\0'.join(w.replace('%%', '%') for w in words), end='')\n";
  auto output = run_program({"/usr/bin/python3", "-c", script, entry.string()});
  std::vector<std::string> words;
  std::string_view rest = output.out;
  // "a\0b" splits into "a" and "b". The last piece, which has no NUL after it, ends the loop, and
  // empty output gives no words.
  while (!rest.empty()) {
    auto end = rest.find('\0');
    words.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return words;
}

// Every name is tried in both scopes, with an environment value that holds a space, a dollar, a
// percent, a quote and a backslash. Verify must exit 0 and print nothing on stderr.
TEST(AutostartEntries, UnitsPassSystemdsCheckForAwkwardPaths) {
  TemporaryFolder folder;
  for (const char* name : unit_names) {
    const fs::path executable = place_executable(folder, name);
    for (const UnitScope scope : {UnitScope::System, UnitScope::User}) {
      auto text = unit_file_text(UnitFile{.executable = executable,
                                          .arguments = serve_arguments(),
                                          .scope = scope,
                                          .environment = {{"PATH", "/usr/bin:/bin"}, {"QUARRYTIDE_RUSTIC_BIN", "/a b/$x%n\"q\\"}}});
      ASSERT_TRUE(text) << name;
      const fs::path unit = folder / (scope == UnitScope::System ? "system" : "user") / "quarrytide.service";
      ASSERT_TRUE(write_entry_file(unit, *text));
      auto verified = verify_unit(folder, unit, scope);
      EXPECT_EQ(verified.exit_code, 0) << name << "\n" << *text << verified.err;
      EXPECT_EQ(verified.err, "") << name << "\n" << *text;
    }
  }
}

// Each expected line is searched for with its surrounding newlines, so it must stand as a whole
// line of the unit.
TEST(AutostartEntries, ASystemUnitStartsAfterTheNetworkRestartsOnFailureAndStopsItsChildrenItself) {
  auto text = unit_file_text(UnitFile{.executable = "/usr/local/bin/quarrytide", .arguments = serve_arguments(),
                                      .scope = UnitScope::System, .environment = {{"PATH", "/usr/bin"}}});
  ASSERT_TRUE(text);
  for (const char* line : {"\nType=notify\n", "\nExecStart=/usr/local/bin/quarrytide serve\n", "\nRestart=on-failure\n",
                           "\nRestartSec=3\n", "\nKillMode=mixed\n", "\nAfter=network-online.target\n",
                           "\nWantedBy=multi-user.target\n", "\nEnvironment=\"PATH=/usr/bin\"\n"}) {
    EXPECT_NE(text->find(line), std::string::npos) << line << *text;
  }
  // A user unit is wanted by default.target instead of multi-user.target.
  auto user = unit_file_text(UnitFile{.executable = "/home/u/.local/bin/quarrytide", .arguments = serve_arguments(),
                                      .scope = UnitScope::User});
  ASSERT_TRUE(user);
  EXPECT_NE(user->find("\nWantedBy=default.target\n"), std::string::npos) << *user;
  EXPECT_NE(user->find("\nKillMode=mixed\n"), std::string::npos) << *user;
}

TEST(AutostartEntries, ArgumentsAreQuotedForEachReader) {
  struct Case {
    const char* argument;
    const char* systemd;
    const char* desktop;
  };
  // Systemd doubles "$" and "%" and quotes empty or spaced words. A desktop entry is read twice,
  // first as a key file and then by a shell, so one backslash in "x\y" becomes four.
  const Case cases[] = {
      {"serve", "serve", "serve"},
      {"--open", "--open", "--open"},
      {"", "\"\"", "\"\""},
      {"a b", "\"a b\"", "\"a b\""},
      {"$HOME", "$$HOME", "\"\\\\$HOME\""},
      {"100%", "100%%", "100%%"},
      {"x\\y", "\"x\\\\y\"", "\"x\\\\\\\\y\""},
  };
  for (const auto& c : cases) {
    auto systemd = systemd_command_line("/bin/q", {c.argument});
    auto desktop = desktop_command_line("/bin/q", {c.argument});
    ASSERT_TRUE(systemd && desktop) << c.argument;
    EXPECT_EQ(*systemd, std::string("/bin/q ") + c.systemd) << c.argument;
    EXPECT_EQ(*desktop, std::string("/bin/q ") + c.desktop) << c.argument;
  }
}

// A control character is refused in a path, in an argument and in an environment value. Paths
// holding a quote or a backslash fail only for systemd, with the NotForSystemd reason.
TEST(AutostartEntries, AControlCharacterIsRefusedAndSystemdsForbiddenPathsToo) {
  for (const char* text : {"a\nb", "tab\there", "bell\a"}) {
    EXPECT_FALSE(systemd_command_line(text, {}));
    EXPECT_FALSE(desktop_command_line("/bin/q", {text}));
    EXPECT_FALSE(unit_file_text(UnitFile{.executable = "/bin/q", .environment = {{"X", text}}}));
  }
  for (const char* path : {"/a'b/q", "/a\"b/q", "/a\\b/q"}) {
    auto refused = systemd_command_line(path, serve_arguments());
    ASSERT_FALSE(refused) << path;
    EXPECT_TRUE(std::holds_alternative<EntryError::NotForSystemd>(refused.error().reason)) << path;
    EXPECT_TRUE(desktop_command_line(path, serve_arguments())) << path;
  }
}

TEST(AutostartEntries, DesktopEntriesAreValidAndReadBackAsWritten) {
  TemporaryFolder folder;
  for (const char* name : awkward_names) {
    const fs::path executable = folder / name / "quarrytide";
    // Both argument lists must read back as the executable followed by exactly those arguments.
    for (const std::vector<std::string>& arguments : {serve_arguments(), std::vector<std::string>{"serve", "--open"}}) {
      auto text = desktop_entry_text(DesktopEntry{executable, arguments});
      ASSERT_TRUE(text) << name;
      EXPECT_TRUE(text->contains("\nIcon=quarrytide\n")) << *text;
      const fs::path entry = folder / "applications" / "quarrytide.desktop";
      ASSERT_TRUE(write_entry_file(entry, *text));
      auto validated = run_program({"/usr/bin/desktop-file-validate", entry.string()});
      EXPECT_EQ(validated.exit_code, 0) << name << "\n" << *text << validated.out << validated.err;
      std::vector<std::string> expected{executable.string()};
      expected.insert(expected.end(), arguments.begin(), arguments.end());
      EXPECT_EQ(desktop_exec_words(entry), expected) << name << "\n" << *text;
    }
  }
}

// The parent folders are created on the first write.
TEST(AutostartEntries, FilesAreWrittenWholeForEveryoneToRead) {
  TemporaryFolder folder;
  const fs::path file = folder / "a" / "b" / "entry";
  ASSERT_TRUE(write_entry_file(file, "first"));
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  ASSERT_TRUE(write_entry_file(file, "second"));
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  // The mask drops the file-type bits, leaving only the permissions.
  EXPECT_EQ(second.st_mode & 07777, 0644u);
  EXPECT_NE(first.st_ino, second.st_ino) << "replaced by a rename, never rewritten in place";
  EXPECT_EQ(read_text_file(file), "second");
  // A single entry in the folder shows that no temporary file is left behind after the rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quarrytide
