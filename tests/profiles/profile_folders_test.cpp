/*
 * Tests how rustic profile folders and files are found, on a FakePlatform whose home, user config
 * and machine config all point into a temporary root. The fixture creates the user, machine and
 * work folders, and each test enters work so that it is the current folder. The tests cover folder
 * order, an elevated process leaving out folders and profiles others could change, the first
 * folder winning for a name, reporting folders that cannot be listed, the display text,
 * repository_seems_created and resolve_existing_ancestor.
 */
#include "profiles/profile_folders.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "profiles/profile_model.hpp"
#include "support/fake_platform.hpp"
#include "support/scoped_environment.hpp"
#include "support/scoped_working_folder.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

// A home with rustic's user folder, a machine folder and a working folder, as a platform sees them.
struct ProfileFolders : testing::Test {
  // root is declared first because user, machine and work are built from it.
  TemporaryFolder root;
  FakePlatform platform;
  fs::path user = root / "config/rustic";
  fs::path machine = root / "etc/rustic";
  fs::path work = root / "work";

  ProfileFolders() {
    environment.set("LANGUAGE", "en");
    platform.home = root / "home";
    platform.user_config = root / "config";
    platform.machine_config = root / "etc";
    fs::create_directories(user);
    fs::create_directories(machine);
    fs::create_directories(work);
  }

  ScopedEnvironment environment;
};

TEST_F(ProfileFolders, UserThenMachineWhateverThePrivilegesThenTheCurrentFolder) {
  ScopedWorkingFolder here(work);
  // The order is user, then machine, then the current folder.
  EXPECT_EQ(rustic_profile_folders(platform).value(), (FolderList{user, machine, work}));
  platform.elevated = true;
  EXPECT_EQ(rustic_profile_folders(platform).value(), (FolderList{user, machine, work}));
  // profile_folders without a folder leaves out the current folder.
  EXPECT_EQ(profile_folders(std::nullopt, platform).value(), (FolderList{user, machine}));
  // user / "." names the user folder again, so it is not listed twice.
  EXPECT_EQ(profile_folders(user / ".", platform).value(), (FolderList{user, machine})) << "the same folder once";

  platform.user_config.reset();
  platform.home.reset();
  // Without a user config folder or a home, the lookup fails with NoConfigDir and the text is
  // empty.
  EXPECT_TRUE(std::holds_alternative<SettingsError::NoConfigDir>(rustic_profile_folders(platform).error().value));
  EXPECT_EQ(profile_folders_text(platform), "");
}

TEST_F(ProfileFolders, AnElevatedProcessSkipsACurrentFolderOthersCanWrite) {
  ScopedWorkingFolder here(work);
  platform.elevated = true;
  // Letting others write the current folder makes an elevated process drop it.
  fs::permissions(work, fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(rustic_profile_folders(platform).value(), (FolderList{user, machine}));
  platform.elevated = false;
  EXPECT_EQ(rustic_profile_folders(platform).value(), (FolderList{user, machine, work}));
}

TEST_F(ProfileFolders, AnElevatedProcessLeavesOutAProfileOthersCouldChange) {
  ScopedWorkingFolder here(work);
  fs::create_directories(root / "open");
  fs::permissions(root / "open", fs::perms::all);
  write_text_file(root / "open/linked.toml", "");
  // linked.toml is a link to a file in a folder every user can write.
  fs::create_symlink(root / "open/linked.toml", user / "linked.toml");
  write_text_file(user / "writable.toml", "");
  fs::permissions(user / "writable.toml", fs::perms::group_write, fs::perm_options::add);
  write_text_file(user / "safe.toml", "");
  // Read from the working folder, rustic still finds the file in the user's folder first.
  write_text_file(work / "safe.toml", "");
  // The working folder's copy of safe is writable by others, but the user folder's copy is found
  // first.
  fs::permissions(work / "safe.toml", fs::perms::others_write, fs::perm_options::add);

  EXPECT_FALSE(open_profile_file(work, "writable", platform)) << "not elevated";
  platform.elevated = true;
  // Returns the OpenToOthers path when there is no cause, "" when not refused, and "another
  // reason" for any other refusal.
  const auto at_fault = [&](const char* name) -> std::string {
    auto refused = open_profile_file(work, name, platform);
    if (!refused) return "";
    const auto* open = std::get_if<ProfileError::OpenToOthers>(&refused->reason);
    return open != nullptr && !open->cause ? open->path : "another reason";
  };
  // The blame falls on the folder holding the link's target, given in its resolved form.
  EXPECT_EQ(at_fault("linked"), fs::canonical(root / "open").string());
  EXPECT_EQ(at_fault("writable"), fs::canonical(user / "writable.toml").string());
  EXPECT_EQ(at_fault("safe"), "");
  // Once the user folder is open to all, the folder itself is blamed for safe.
  fs::permissions(user, fs::perms::all);
  EXPECT_EQ(at_fault("safe"), user.string());
}

TEST_F(ProfileFolders, TheFirstFolderOfANameWinsAndOnlyTomlFilesAreProfiles) {
  ScopedWorkingFolder here(work);
  write_text_file(user / "home.toml", "");
  write_text_file(work / "home.toml", "");
  write_text_file(machine / "home.toml", "");
  write_text_file(machine / "server.toml", "");
  write_text_file(work / "a.b.toml", "");
  // An upper-case extension, a name with no stem, a trailing .bak and a name without an extension
  // are not profiles; neither is a folder ending in .toml.
  for (const char* not_a_profile : {"x.TOML", ".toml", "y.toml.bak", "notes"}) write_text_file(work / not_a_profile, "");
  fs::create_directories(work / "folder.toml");

  // The list is sorted by name; home comes from the user folder even though the machine and work
  // folders hold copies too.
  EXPECT_EQ(scan_profile_files(platform).value(),
            (std::vector<ProfileFile>{{"a.b", work}, {"home", user}, {"server", machine}}));

  ProfileModel home{.name = "home", .folder = user};
  // Every candidate file is listed, in user, machine, current folder order.
  EXPECT_EQ(locate_profile_file(home, platform),
            (std::vector<fs::path>{user / "home.toml", machine / "home.toml", work / "home.toml"}));
  platform.elevated = false;
  EXPECT_EQ(locate_profile_file(home, platform),
            (std::vector<fs::path>{user / "home.toml", machine / "home.toml", work / "home.toml"}))
      << "the folder a profile was found in comes first, with the machine's folder after it";
  ProfileModel here_only{.name = "home", .folder = work};
  // A profile found in work still gets the user folder's file first.
  EXPECT_EQ(locate_profile_file(here_only, platform).front(), user / "home.toml");
}

TEST_F(ProfileFolders, AFolderThatIsThereButCannotBeListedIsReportedAndAMissingOneIsNot) {
  ScopedWorkingFolder here(work);
  write_text_file(user / "home.toml", "");
  // A link to itself is there but cannot be listed, even by root, whom no mode stops.
  fs::remove_all(machine);
  // A folder that is a link to itself exists but cannot be listed.
  fs::create_directory_symlink(machine, machine);
  std::vector<UnreadableFolder> unreadable;
  // The scan still succeeds, keeps the user folder's profile and reports the machine folder.
  EXPECT_EQ(scan_profile_files(platform, nullptr, &unreadable).value(), (std::vector<ProfileFile>{{"home", user}}));
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].folder, machine);
  EXPECT_EQ(display_unreadable_folder(unreadable[0]),
            "cannot read the profile folder " + machine.string() + ": " + unreadable[0].error +
                ". Its profiles are left out until this user can read it: give it read access to the folder");

  // With the link removed, the missing folder is not reported at all.
  fs::remove(machine);
  unreadable.clear();
  ASSERT_TRUE(scan_profile_files(platform, nullptr, &unreadable));
  EXPECT_TRUE(unreadable.empty()) << "a folder that is not there holds no profiles";
}

TEST_F(ProfileFolders, DisplayNamesTheCurrentFolderAsSuch) {
  ScopedWorkingFolder here(work);
  struct Case { const char* label; FolderList folders; std::string text; };
  const Case cases[] = {
      {"empty", {}, ""},
      {"only here", {work}, "current folder"},
      {"others and here", {user, machine, work}, user.string() + ", " + machine.string() + " or current folder"},
      {"others only", {user, machine}, user.string() + ", " + machine.string()},
  };
  for (const auto& c : cases) EXPECT_EQ(display_profile_folders(c.folders), c.text) << c.label;

  // With user_config at root, rustic's user folder is root / "rustic", which becomes the current
  // folder and is named only once, as the current folder after the machine folder.
  platform.user_config = root.path();  // rustic's user folder is the current folder
  fs::create_directories(root / "rustic");
  ScopedWorkingFolder inside(root / "rustic");
  EXPECT_EQ(profile_folders_text(platform), machine.string() + " or current folder");
}

TEST_F(ProfileFolders, ARepositorySeemsCreatedWhenItsConfigIsAFile) {
  fs::path repository = root / "repo";
  ProfileModel profile{.name = "p", .local_path = repository};
  // Nothing exists at the repository path yet.
  EXPECT_FALSE(repository_seems_created(profile));
  fs::create_directories(repository / "config");
  EXPECT_FALSE(repository_seems_created(profile)) << "a folder named config";
  fs::remove(repository / "config");
  write_text_file(repository / "config", "");
  // Only a regular file named config counts as created.
  EXPECT_TRUE(repository_seems_created(profile));

  ProfileModel hooked{.name = "p", .local_path = root / "missing", .repository_runs_before = true};
  // A repository whose profile runs something first counts as created even when its path is
  // missing.
  EXPECT_TRUE(repository_seems_created(hooked));
  ProfileModel remote{.name = "p", .location = "rest:http://host/"};
  // A non-local location counts as created without any check.
  EXPECT_TRUE(repository_seems_created(remote));
}

TEST_F(ProfileFolders, ResolvesThroughTheNearestExistingAncestor) {
  fs::create_directories(root / "real");
  fs::create_symlink(root / "real", root / "link");
  // link resolves to real, and the parts that do not exist, new/deeper, are appended to the
  // resolved ancestor while path stays as given.
  auto [path, resolved] = resolve_existing_ancestor(root / "link/new/deeper");
  EXPECT_EQ(path, root / "link/new/deeper");
  EXPECT_EQ(resolved, fs::canonical(root / "real") / "new/deeper");
  // An existing path resolves to its canonical form.
  EXPECT_EQ(resolve_existing_ancestor(root / "real").second, fs::canonical(root / "real"));
}

}  // namespace
}  // namespace quarrytide
