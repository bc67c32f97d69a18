// The setup page's starting points: the default form, the notification examples and the kind
// groups.
#include "setup/setup_defaults.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

#include <corvanta/service.hpp>
#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/fake_random.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// An empty string also counts as lowercase hex, since all_of holds over no characters, while
// uppercase A to F fail.
bool is_lower_hex(const std::string& text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(DefaultSetupForm, FollowsTheUserAndTheMachine) {
  const struct {
    const char* label;
    bool elevated;
    bool session_bus;
    std::optional<std::filesystem::path> home;
    const char* source;
    const char* destination;
    const char* notify;
  } cases[] = {
      {"user with a desktop", false, true, "/home/ann", "/home/ann/Documents", "/home/ann/backup/Documents", "dbus://"},
      {"user without a session bus", false, false, "/home/ann", "/home/ann/Documents", "/home/ann/backup/Documents", ""},
      {"root", true, true, "/root", "/home", "/root/backup/Documents", ""},
      {"no home folder", false, false, std::nullopt, "/home/me/Documents", "/home/me/backup/Documents", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakePlatform platform;
    platform.elevated = c.elevated;
    platform.session_bus = c.session_bus;
    platform.home = c.home;
    // A fresh CountingRandom is used for each case, yet the two passwords still differ, so each
    // draw takes new bytes.
    const CountingRandom random;
    const auto form = default_setup_form("Documents", platform, random);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->name, "Documents");
    EXPECT_EQ(form->fields, (SetupFields{{"primary.local.repository", c.destination}, {"source.0", c.source}}));
    EXPECT_EQ(form->notify, c.notify);
    // 64 lowercase hex characters, the length of 32 bytes written two digits each.
    EXPECT_EQ(form->primary_password.size(), 64u);
    EXPECT_TRUE(is_lower_hex(form->primary_password) && is_lower_hex(form->target_password));
    EXPECT_NE(form->primary_password, form->target_password);
    EXPECT_EQ(form->keep, KeepChoice::Year);
    EXPECT_EQ(form->every, ScheduleChoice::Daily);
    EXPECT_EQ(form->primary, StorageKind::Local);
    EXPECT_EQ(form->target, StorageKind::None);
  }
}

// With no random bytes, the form is refused with errc::function_not_supported instead of carrying
// an empty password.
TEST(DefaultSetupForm, FailingRandomSourceIsAnErrorNotAnEmptyPassword) {
  FakePlatform platform;
  platform.home = "/home/ann";
  const FailingRandom random;
  const auto form = default_setup_form("Documents", platform, random);
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error(), std::errc::function_not_supported);
}

// Scheme and template lists shared by the service descriptors in the NotificationUrlExamples test
// below.
constexpr std::string_view chat_schemes[] = {"chat", "chats"};
constexpr std::string_view chat_templates[] = {"{schema}://{host}/{token}", "{schema}://{user}@{host}/{token}"};
constexpr std::string_view mixed_templates[] = {"{schema}://{host}", "{schema}"};
constexpr std::string_view one_scheme[] = {"mail"};
constexpr std::string_view plain_template[] = {"{schema}://{user}"};

TEST(SuggestedBackupFolders, TakesTheFirstFreeFolderThatExists) {
  const struct {
    const char* label;
    // Each case builds a fresh home folder, and a name ending in "=file" becomes a regular file
    // instead of a directory. A profile named after a folder, or after it plus "-local", claims
    // that folder, but a longer name such as Documents2 does not. When no candidate is free or
    // present, the name is empty and the source still falls back to Documents.
    std::vector<std::string> folders;  // directories of the home folder; "name=file" is a file
    std::vector<std::string> profiles;
    const char* name;
    const char* source;  // below the home folder
  } cases[] = {
      {"the first candidate", {"Documents", "Pictures"}, {}, "Documents", "Documents"},
      {"a profile of its collection takes it", {"Documents", "Pictures"}, {"Documents-local"}, "Pictures", "Pictures"},
      {"a profile named after it takes it", {"Documents", "Pictures"}, {"Documents"}, "Pictures", "Pictures"},
      {"a longer name does not", {"Documents", "Pictures"}, {"Documents2"}, "Documents", "Documents"},
      {"the candidates' order, not the disk's", {"Desktop", "Pictures"}, {}, "Pictures", "Pictures"},
      {"a file is no folder", {"Documents=file", "Music"}, {}, "Music", "Music"},
      {"none free", {"Documents", "Pictures"}, {"Documents-local", "Pictures"}, "", "Documents"},
      {"none present", {}, {}, "", "Documents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const TemporaryFolder home;
    for (const auto& folder : c.folders) {
      if (folder.ends_with("=file")) {
        // Strips the five characters of "=file" to get the file's name.
        std::ofstream(home.path() / folder.substr(0, folder.size() - 5)) << "x";
      } else {
        std::filesystem::create_directory(home.path() / folder);
      }
    }
    FakePlatform platform;
    platform.home = home.path();
    const CountingRandom random;
    const auto form = suggested_backup_folders(c.profiles, platform, random);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->name, c.name);
    EXPECT_EQ(form->fields.at("source.0"), (home.path() / c.source).string());
  }
}

// A symlink to a directory counts as the folder it points to, but a dangling link does not. So
// once Documents is claimed, nothing is free and the name is empty.
TEST(SuggestedBackupFolders, FollowsALinkToAFolder) {
  const TemporaryFolder home;
  std::filesystem::create_directory(home.path() / "elsewhere");
  std::filesystem::create_directory_symlink(home.path() / "elsewhere", home.path() / "Documents");
  std::filesystem::create_symlink(home.path() / "gone", home.path() / "Pictures");
  FakePlatform platform;
  platform.home = home.path();
  const CountingRandom random;
  EXPECT_EQ(suggested_backup_folders(std::vector<std::string>{}, platform, random)->name, "Documents");
  EXPECT_EQ(suggested_backup_folders(std::vector<std::string>{"Documents"}, platform, random)->name, "");
}

TEST(NotificationUrlExamples, SkipsServicesWithoutUsableUrlsAndMarksThoseInUse) {
  const std::array<corvanta::ServiceDescriptor, 6> services{{
      {.id = "chat", .name = "Chat", .schemes = chat_schemes, .url_templates = chat_templates},
      {.id = "json", .name = "JSON", .schemes = one_scheme, .url_templates = plain_template},
      {.id = "mixed", .name = "Mixed", .schemes = one_scheme, .url_templates = mixed_templates},
      {.id = "bare", .name = "Bare", .schemes = one_scheme},
      {.id = "nameless", .name = "No schemes", .url_templates = plain_template},
      {.id = "mail", .name = "Mail", .schemes = one_scheme, .url_templates = plain_template},
  }};
  const auto examples = notification_url_examples(services, "  CHAT://alerts\tmailto:x ");
  ASSERT_EQ(examples.size(), 2u);
  EXPECT_EQ(examples[0].name, "Chat");
  EXPECT_EQ(examples[0].schemes, "chat chats");
  // The example joins the second of Chat's schemes with its first template.
  EXPECT_EQ(examples[0].example, "chats://{host}/{token}");
  EXPECT_TRUE(examples[0].in_use);
  EXPECT_EQ(examples[1].name, "Mail");
  EXPECT_FALSE(examples[1].in_use) << "mailto: is not mail://";
}

TEST(NotificationUrlExamples, BuiltInServicesHaveExamples) {
  const auto examples = notification_url_examples(corvanta::builtin_services(), "ntfy://alerts");
  const auto ntfy = std::ranges::find(examples, "ntfy ntfys", &NotificationUrlExample::schemes);
  ASSERT_NE(ntfy, examples.end());
  EXPECT_TRUE(ntfy->in_use);
  EXPECT_TRUE(ntfy->example.starts_with("ntfys://"));
  EXPECT_EQ(std::ranges::count(examples, true, &NotificationUrlExample::in_use), 1);
}

TEST(NextKindGroup, GivesEveryGroupInOrder) {
  const std::array kinds{StorageKind::Local, StorageKind::Sftp, StorageKind::S3};
  using Groups = std::vector<std::pair<StorageGroup, std::vector<StorageKind>>>;
  // Groups come out in the fixed order Mounted, Direct, Rclone, each keeping its kinds in input
  // order. A group with no kinds is still listed, so even an empty input gives three groups.
  EXPECT_EQ(next_kind_group(kinds), (Groups{{StorageGroup::Mounted, {StorageKind::Local}},
                                            {StorageGroup::Direct, {StorageKind::Sftp, StorageKind::S3}},
                                            {StorageGroup::Rclone, {}}}));
  EXPECT_EQ(next_kind_group({}).size(), 3u);
}

}  // namespace
}  // namespace quarrytide
