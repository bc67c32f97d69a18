// The localized command table: every item has its catalog text in both languages, and the texts
// that depend on elevation follow it.
#include "cli/command_table.hpp"

#include <gtest/gtest.h>

#include "support/catalog_language.hpp"
#include "support/fake_platform.hpp"

namespace quarrytide {
namespace {

TEST(CommandTable, EveryItemHasItsCatalogText) {
  const CommandDef defined = define_cli(CommandDef{.name = "quarrytide"});
  FakePlatform user;
  CommandDef english;
  CommandDef italian;
  {
    InLanguage language("en");
    english = build_command(user);
  }
  {
    InLanguage language("it");
    italian = build_command(user);
  }
  EXPECT_EQ(italian.description, defined.description) << "the top level keeps its own text";
  ASSERT_EQ(english.commands.size(), 14u);
  for (std::size_t index = 0; index < english.commands.size(); ++index) {
    const auto& en = english.commands[index];
    const auto& it = italian.commands[index];
    EXPECT_EQ(en.description, defined.commands[index].description) << en.name;
    EXPECT_NE(it.description, en.description) << en.name;
    for (std::size_t arg = 0; arg < en.args.size(); ++arg) {
      EXPECT_FALSE(en.args[arg].help.empty()) << en.name << " " << en.args[arg].id;
      EXPECT_NE(it.args[arg].help, en.args[arg].help) << en.name << " " << en.args[arg].id;
    }
  }
  const auto* restore = english.find_command("restore");
  EXPECT_EQ(restore->find_arg("snapshot_path")->help, "Only this path of the snapshot");
  EXPECT_EQ(restore->find_arg("dry_run")->help.rfind("Show what the restore would write where", 0), 0u);
  EXPECT_EQ(english.find_command("backup")->find_arg("dry_run")->help,
            "Show what the command does without doing or recording it");
  EXPECT_EQ(english.find_command("update")->find_arg("dry_run")->help, "Only show whether a newer release exists");
  EXPECT_EQ(english.find_command("due")->find_arg("all")->help, "Every collection");
  EXPECT_EQ(english.find_arg("json")->help, "Log JSON lines");
}

TEST(CommandTable, InstallationTextsFollowElevation) {
  InLanguage language("en");
  FakePlatform root;
  root.elevated = true;
  const CommandDef for_root = build_command(root);
  const CommandDef for_user = build_command(FakePlatform{});
  EXPECT_EQ(for_root.find_command("install")->description, "Start the server now and with the computer");
  EXPECT_EQ(for_root.find_command("uninstall")->description,
            "Stop the server and no longer start it with the computer");
  EXPECT_EQ(for_user.find_command("install")->description, "Start the server now and at each login");
  EXPECT_EQ(for_user.find_command("uninstall")->description, "Stop the server and no longer start it at login");
}

TEST(CommandTable, AKeyWithoutAMessageKeepsTheDefinedText) {
  InLanguage language("en");
  CommandDef definition{.name = "x", .description = "own", .args = {ArgDef{.id = "nothing_known", .help = "kept"}}};
  const CommandDef localized = localize_command(definition, "help-none", false);
  EXPECT_EQ(localized.description, "own");
  EXPECT_EQ(localized.args.front().help, "kept");
}

}  // namespace
}  // namespace quarrytide
