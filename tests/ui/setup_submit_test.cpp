// Reading a posted setup form, and the saved card's command lines made from a command table.
#include "ui/setup_submit.hpp"

#include <gtest/gtest.h>

#include "support/catalog_language.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_random.hpp"
#include "ui/page_checks.hpp"

namespace quarrytide {
namespace {

TEST(SetupSubmit, MissingKnownKeysTakeTheDefaultFormsValues) {
  InLanguage english{"en"};
  FakePlatform platform;
  platform.home = "/home/me";
  const auto form = read_setup_form({{"source.0", "/data"}, {"source.0", "/later"}, {"every.custom", "x"}}, platform,
                                    CountingRandom());
  ASSERT_TRUE(form);
  EXPECT_EQ(form->name, "Documents");
  EXPECT_EQ(form->every, ScheduleChoice::Daily);
  EXPECT_EQ(form->keep, KeepChoice::Year);
  EXPECT_EQ(form->primary, StorageKind::Local);
  EXPECT_EQ(form->target, StorageKind::None);
  EXPECT_EQ(form->notify, "");
  EXPECT_EQ(form->primary_password.size(), 64u);
  EXPECT_NE(form->primary_password, form->target_password);
  // Only what was posted, the later of two equal keys.
  EXPECT_EQ(form->fields, (SetupFields{{"every.custom", "x"}, {"source.0", "/later"}}));

  const auto refused = read_setup_form({{"keep", "Year"}}, platform, CountingRandom());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 422u);
  EXPECT_EQ(refused.error().body, "Failed to deserialize form body: no choice Year\n");
  EXPECT_EQ(read_setup_form({{"primary", "sftp"}}, platform, CountingRandom())->primary, StorageKind::Sftp);
  EXPECT_EQ(read_setup_form({{"primary", "SFTP"}}, platform, CountingRandom()).error().status, 422u);

  // A random source that fails gives no form at all, never one without passwords.
  const auto no_random = read_setup_form({}, platform, FailingRandom());
  ASSERT_FALSE(no_random);
  EXPECT_EQ(no_random.error().status, 500u);
}

// Before Save the form says which files it writes and where; nothing for a name no save takes.
TEST(SetupSubmit, NamesTheFilesAndTheFolderThatSaveWrites) {
  InLanguage english{"en"};
  FakePlatform platform;
  platform.home = "/home/me";
  platform.user_config = "/home/me/.config";
  const auto names = [&](const FormPairs& pairs) {
    const auto form = read_setup_form(pairs, platform, CountingRandom());
    EXPECT_TRUE(form);
    return form ? setup_names_text(*form, platform) : std::string();
  };
  EXPECT_EQ(names({{"name", "photos"}}), "Save writes photos.toml in /home/me/.config/rustic");
  EXPECT_EQ(names({{"name", "photos"}, {"target", "local"}}),
            "Save writes photos-local.toml, photos-local-copy.toml in /home/me/.config/rustic");
  EXPECT_EQ(names({{"name", "-photos"}}), "");
  // As root, where Save writes: the machine's folder, not the user's.
  platform.elevated = true;
  platform.machine_config = "/etc";
  EXPECT_EQ(names({{"name", "photos"}}), "Save writes photos.toml in /etc/rustic");
  platform.user_config.reset();
  EXPECT_EQ(names({{"name", "photos"}}), "");
}

TEST(SetupSubmit, CommandLinesUseTheSubcommandsLongNames) {
  const CommandNames names{.program = "quarrytide",
                           .subcommands = {{.name = "restore", .aliases = {"r"}, .arguments = {{"all", "all"}}},
                                           {.name = "install", .arguments = {{"auto_update", "auto-update"}}}}};
  EXPECT_EQ(command_line_text(names, "restore", {"all"}), "quarrytide restore --all");
  EXPECT_EQ(command_line_text(names, "r", {"all"}), "quarrytide restore --all");
  EXPECT_EQ(command_line_text(names, "install", {"auto_update"}), "quarrytide install --auto-update");
  EXPECT_EQ(command_line_text(names, "other", {"some_id"}), "quarrytide other --some_id");
}

}  // namespace
}  // namespace quarrytide
