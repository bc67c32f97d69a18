// The `due` command's pass over the collections.
#include <span>

#include <gtest/gtest.h>

#include "cli/interruption.hpp"
#include "cli/run_commands.hpp"
#include "engine/run_registry.hpp"
#include "profiles/configuration.hpp"
#include "state/ledger_store.hpp"
#include "state/lock_files.hpp"
#include "state/run_locks.hpp"
#include "state/state_caches.hpp"
#include "state/state_store.hpp"
#include "support/captured_streams.hpp"
#include "support/catalog_language.hpp"
#include "support/fake_runners.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// Collections with nothing due: the pass reads the ledger once, however many there are.
TEST(DueCommand, APassReadsTheLedgerOnce) {
  InLanguage english{"en"};
  TemporaryFolder folder;
  auto store = open_state_database(folder.path() / "state");
  ASSERT_TRUE(store);
  // Builds a new configuration with the given number of collections, each with one empty backup
  // source and a location under /r. All of them share the one store and a new registry. The
  // function returns how many ledger reads one run_due_command made, taken as the cache's read
  // counter after the run minus its value before.
  auto reads_of_a_pass = [&](int collections) {
    Configuration configuration;
    for (int i = 0; i < collections; ++i) {
      const std::string name = "c" + std::to_string(i);
      ProfileModel profile{.name = name, .location = "/r/" + name};
      profile.sources = {BackupSource{}};
      configuration.profiles.emplace(name, profile);
      configuration.profile_names.push_back(name);
    }
    configuration.services->runner = std::make_shared<ScriptedRunner>();
    configuration.services->use_store(*store);
    auto registry = std::make_shared<RunRegistry>();
    configuration.services->registry = registry;
    // The prepared command takes the store by reference and the configuration by move, so each
    // pass gets its own configuration over the same database and ledger cache.
    PreparedCommand prepared(CommandContext{.store = *store}, std::move(configuration));
    CapturedStreams captured;
    const std::uint64_t before = store->caches->ledger.reads();
    run_due_command(prepared);
    return store->caches->ledger.reads() - before;
  };
  reads_of_a_pass(40);  // a first pass lists the repositories and records what it found
  // A result of 1 means one read for the whole pass. Getting it with both 2 and 40 collections
  // shows the count does not grow with the number of collections once the first pass has recorded
  // its findings.
  EXPECT_EQ(reads_of_a_pass(2), 1u);
  EXPECT_EQ(reads_of_a_pass(40), 1u);
}

// A check due now whose kind another run holds: `due` takes the road of every start, so the
// claim fails with nothing skipped: no subset was taken from the rotation, none left unowed.
TEST(DueCommand, ACheckWhoseKindIsBusyRunsAlreadyAndSkipsNoSubset) {
  InLanguage english{"en"};
  TemporaryFolder folder;
  auto store = open_state_database(folder.path() / "state");
  ASSERT_TRUE(store);
  Configuration configuration;
  ProfileModel profile{.name = "home", .location = "/r/home"};
  profile.sources = {BackupSource{}};
  // Five asterisks is a cron entry that matches every minute, so the check of home is due when the
  // command runs.
  profile.env["QUARRYTIDE_CHECK_CRON"] = "* * * * *";
  profile.env["QUARRYTIDE_CHECK_SUBSETS"] = "4";
  configuration.profiles.emplace("home", profile);
  configuration.profile_names.push_back("home");
  configuration.services->runner = std::make_shared<ScriptedRunner>();
  configuration.services->use_store(*store);
  auto registry = std::make_shared<RunRegistry>();
  configuration.services->registry = registry;
  // A scheduled check of home that succeeded a day before the store clock's now (86,400 seconds
  // earlier) is written straight into the ledger. The collection then has a finished check on
  // record when `due` looks at it.
  const Timestamp checked{store->clock->clock_now().seconds - 86'400, 0};
  const LedgerChange ended = StepEnded{.by = RunStep{.collection = "home", .run = 1, .step = 0, .scheduled = true},
                                       .key = CheckStep{"home"}, .status = RunStatus::Succeeded,
                                       .started = checked, .ended = checked};
  ASSERT_TRUE(apply_ledger_change(*store, std::span(&ended, 1)));
  const Request check = request::Check{{request::CheckEntry{"home", std::nullopt}}};
  HeldLocks held;
  // The test takes the check's kind locks itself, with the same requests a check of home asks for.
  // Holding them in held for the rest of the test keeps that kind busy while `due` runs. AllTaken
  // confirms every lock was taken before the command starts.
  auto taken = try_lock_resources(store->folder, kind_lock_requests("home", check), held);
  ASSERT_TRUE(taken && std::holds_alternative<AllTaken>(*taken));

  PreparedCommand prepared(CommandContext{.store = *store}, std::move(configuration));
  CapturedStreams captured;
  run_due_command(prepared);
  // Standard output and standard error are joined, so the notice is found whichever stream printed
  // it.
  const std::string shown = captured.take_out() + captured.take_err();
  EXPECT_NE(shown.find("already running, skipped"), std::string::npos) << shown;
  // The checks entry of home must still equal a default Checks, since the failed claim recorded no
  // subset in the ledger.
  EXPECT_EQ(load_ledger(*store).checks["home"], Checks{});
}

}  // namespace
}  // namespace quarrytide
