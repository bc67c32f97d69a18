// The reload of the profiles: a configuration that loads replaces the current one, is announced
// with the changed files and marks everything changed; one that does not load, or a loader that
// throws, leaves the current one and says why.
#include "server/reload_profiles.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "server/run_starts.hpp"
#include "server/server_fixture.hpp"
#include "rustic/bin.hpp"
#include "support/captured_streams.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_runners.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// The fixture shares its configuration with the server when it is built, so each test starts with
// a server snapshot in place; watch holds the changed files and the notification signal that
// reload_profiles takes.
struct ReloadProfiles : ServerFixture {
  ReloadProfiles() { share_configuration(); }
  WatchState watch;
};

TEST_F(ReloadProfiles, ALoadedConfigurationIsSwappedInAndAnnounced) {
  // The snapshot is held as a shared pointer, so later checks compare identity: a successful
  // reload must install a different object, and a failed one must leave this very object.
  const std::shared_ptr<const Configuration> before = configuration_snapshot(server);
  // The files are added work first, yet the expected line names home first, so the announcement
  // does not follow the order in which files were added.
  for (const char* file : {"/p/work.toml", "/p/home.toml"}) add_changed_file(watch, file);
  Configuration reloaded = configuration;
  // Dropping one profile makes the new configuration tell apart from the old one, which the
  // contains check after the swap relies on.
  reloaded.profiles.erase("home");
  CapturedStreams streams;
  // The loader returns a copy of reloaded, captured by reference, so both reloads in this test
  // load the same configuration.
  reload_profiles(server, watch, [&]() -> std::expected<Configuration, ConfigurationError> { return reloaded; });
  // Both streams are joined because the checks only ask that the message appears, not which stream
  // carries it.
  const std::string log = streams.take_out() + streams.take_err();
  EXPECT_NE(log.find("Profiles reloaded: /p/home.toml, /p/work.toml changed"), std::string::npos) << log;

  const std::shared_ptr<const Configuration> after = configuration_snapshot(server);
  EXPECT_NE(after, before);
  EXPECT_FALSE(after->profiles.contains("home"));
  // The services pointer stays equal because reloaded was copied from the fixture's configuration,
  // which the server already shares.
  EXPECT_EQ(after->services, before->services);
  const ChangeSignalValue changes = server.changes.current();
  // all_changed_at equal to the counter means the reload marked everything changed at its own
  // step, and a counter above zero shows that a change was signalled at all.
  EXPECT_EQ(changes.all_changed_at, changes.counter);
  EXPECT_GT(changes.counter, 0u);
  // The notification that started the reload and the files are taken.
  EXPECT_FALSE(watch.signal.take());
  EXPECT_TRUE(take_changed_files(watch).empty());

  // Without changed files the line ends after its first words.
  reload_profiles(server, watch, [&]() -> std::expected<Configuration, ConfigurationError> { return reloaded; });
  const std::string again = streams.take_out() + streams.take_err();
  EXPECT_NE(again.find("Profiles reloaded\n"), std::string::npos) << again;
}

TEST_F(ReloadProfiles, AConfigurationThatDoesNotLoadLeavesTheCurrentOne) {
  const std::shared_ptr<const Configuration> before = configuration_snapshot(server);
  // Each case pairs a loader that fails in one way with the exact line expected: a returned
  // ConfigurationError is written through its text, and a thrown exception gives its message as
  // the reason.
  const struct {
    const char* label;
    ProfileLoader load;
    const char* text;
  } cases[] = {
      {"an error",
       []() -> std::expected<Configuration, ConfigurationError> {
         // NotFound carries the profile name and the folder, which appear in the text as "profile
         // work not found in /p".
         return std::unexpected(ConfigurationError{ProfileError{ProfileError::NotFound{"work", "/p"}}});
       },
       "Cannot reload profiles: profile work not found in /p\n"},
      {"a throw", []() -> std::expected<Configuration, ConfigurationError> { throw std::runtime_error("no memory"); },
       "Cannot reload profiles: no memory\n"},
  };
  for (const auto& c : cases) {
    // A file is added before each case, so the final check shows that the changed files are taken
    // even when loading fails.
    add_changed_file(watch, "/p/work.toml");
    CapturedStreams streams;
    reload_profiles(server, watch, c.load);
    const std::string log = streams.take_out() + streams.take_err();
    EXPECT_NE(log.find(c.text), std::string::npos) << c.label << log;
    EXPECT_EQ(log.find("Profiles reloaded"), std::string::npos) << c.label << log;
    EXPECT_EQ(configuration_snapshot(server), before) << c.label;
    // The change counter stays at zero, so a failed reload announces nothing.
    EXPECT_EQ(server.changes.current().counter, 0u) << c.label;
    EXPECT_TRUE(take_changed_files(watch).empty()) << c.label;
  }
}

// The loader of a running server reads the profile folders again through the same services.
TEST(ReloadFromProfileFolders, TheCurrentSelectionIsLoadedAgain) {
  ScopedEnvironment environment;
  // LANGUAGE is set to en so that the message texts match the English strings checked below.
  environment.set("LANGUAGE", "en");
  environment.set("QUARRYTIDE_RUSTIC_BIN", RUSTIC_STANDIN_EXE);
  TemporaryFolder root;
  FakePlatform platform;
  // Home and user configuration both lie under the temporary root, so profiles are read from
  // root/config/rustic.
  platform.home = root / "home";
  platform.user_config = root / "config";
  const std::filesystem::path user = root / "config/rustic";
  // Each profile file holds only a repository path under the root, which is enough for a profile
  // to load.
  auto write_repository = [&](const std::string& name) {
    write_text_file(user / (name + ".toml"), "[repository]\nrepository = \"" + (root / name).string() + "\"\n");
  };
  write_repository("home");
  auto services = std::make_shared<Services>();
  services->runner = std::make_shared<ProfileFileRunner>();
  services->platform = &platform;
  auto first = load_configuration(services, RusticTool{.binary = {*tested_rustic_version(), "rustic"}},
                                  ProfileSelection{.repositories = {"home"}});
  ASSERT_TRUE(first) << to_text(first.error());
  ServerContext server;
  // current_profile_loader takes its services and selection from this configuration, so it must be
  // installed before any reload.
  replace_configuration(server, std::make_shared<const Configuration>(std::move(*first)));
  WatchState watch;

  // A second profile file appears after the first load. The reload should list it among the
  // profile names, while the selection still names only home.
  write_repository("spare");
  CapturedStreams streams;
  reload_profiles(server, watch, current_profile_loader(server));
  std::shared_ptr<const Configuration> current = configuration_snapshot(server);
  EXPECT_EQ(current->profile_names, (std::vector<std::string>{"home", "spare"}));
  EXPECT_EQ(current->services, services);
  EXPECT_EQ(current->selection.repositories, std::vector<std::string>{"home"});

  // The selected profile is gone: the configuration stays as it was.
  std::filesystem::remove(user / "home.toml");
  // With home.toml removed, the selected profile cannot be found, so this reload fails and keeps
  // current.
  reload_profiles(server, watch, current_profile_loader(server));
  EXPECT_EQ(configuration_snapshot(server), current);
  const std::string log = streams.take_out() + streams.take_err();
  EXPECT_NE(log.find("Profiles reloaded\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot reload profiles: profile home not found in " + user.string()), std::string::npos)
      << log;
  // A missing profile makes the load fail but is no rustic refusal, so the flag stays clear.
  EXPECT_FALSE(server.rustic_refused);
}

// A reload checks rustic as the start does: one that became too old holds the schedule back, with
// the text a command gives, until a reload finds a usable one again.
TEST(ReloadFromProfileFolders, ARusticThatBecameTooOldStopsTheSchedule) {
  ScopedEnvironment environment;
  environment.set("LANGUAGE", "en");
  environment.set("QUARRYTIDE_RUSTIC_BIN", RUSTIC_STANDIN_EXE);
  TemporaryFolder root;
  FakePlatform platform;
  platform.home = root / "home";
  platform.user_config = root / "config";
  write_text_file(root / "config/rustic/home.toml", "[repository]\nrepository = \"" + (root / "home").string() + "\"\n");
  auto services = std::make_shared<Services>();
  services->runner = std::make_shared<ProfileFileRunner>();
  services->platform = &platform;
  auto first = load_configuration(services, RusticTool{.binary = {*tested_rustic_version(), "rustic"}},
                                  ProfileSelection{.repositories = {"home"}});
  ASSERT_TRUE(first) << to_text(first.error());
  ServerContext server;
  replace_configuration(server, std::make_shared<const Configuration>(std::move(*first)));
  const std::shared_ptr<const Configuration> before = configuration_snapshot(server);
  WatchState watch;

  // With RUSTIC_STANDIN_VERSION at 0.11.2, the rustic found on reload reports that version, which
  // counts as too old.
  environment.set("RUSTIC_STANDIN_VERSION", "0.11.2");
  CapturedStreams streams;
  reload_profiles(server, watch, current_profile_loader(server));
  // The expected reason is built with to_text from the same nested error that a command would
  // give, so the wording is not written out here.
  const std::string too_old = to_text(ConfigurationError{RunnerError{RusticError{
      RusticError::TooOld{*parse_semantic_version("0.11.2")}}}});
  std::string log = streams.take_out() + streams.take_err();
  EXPECT_NE(log.find("Cannot reload profiles: " + too_old), std::string::npos) << log;
  EXPECT_TRUE(server.rustic_refused);
  EXPECT_EQ(configuration_snapshot(server), before);
  // scheduler_tick returns false while rustic_refused is set: the schedule is held back.
  EXPECT_FALSE(scheduler_tick(server));

  // Unsetting the version brings back the tested one. The next reload succeeds, clears the flag
  // and records that version in the new configuration.
  environment.unset("RUSTIC_STANDIN_VERSION");
  reload_profiles(server, watch, current_profile_loader(server));
  log = streams.take_out() + streams.take_err();
  EXPECT_NE(log.find("Profiles reloaded\n"), std::string::npos) << log;
  EXPECT_FALSE(server.rustic_refused);
  EXPECT_EQ(configuration_snapshot(server)->rustic.binary.version, *tested_rustic_version());
}

}  // namespace
}  // namespace quarrytide
