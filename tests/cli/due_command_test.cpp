// The `due` command's pass over the collections.
#include <gtest/gtest.h>

#include "cli/interruption.hpp"
#include "cli/run_commands.hpp"
#include "engine/run_registry.hpp"
#include "profiles/configuration.hpp"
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
  auto reads_of_a_pass = [&](int collections) {
    Configuration configuration;
    for (int i = 0; i < collections; ++i) {
      const std::string name = "c" + std::to_string(i);
      ProfileModel profile{.name = name, .location = "/r/" + name};
      profile.sources = {BackupSource{}};
      configuration.profiles.emplace(name, profile);
      configuration.profile_names.push_back(name);
    }
    configuration.rustic.runner = std::make_shared<ScriptedRunner>();
    configuration.store = *store;
    auto registry = std::make_shared<RunRegistry>();
    configuration.registry = registry;
    PreparedCommand prepared(CommandContext{.store = *store}, std::move(configuration), registry);
    CapturedStreams captured;
    const std::uint64_t before = store->caches->ledger.reads();
    run_due_command(prepared);
    return store->caches->ledger.reads() - before;
  };
  reads_of_a_pass(40);  // a first pass lists the repositories and records what it found
  EXPECT_EQ(reads_of_a_pass(2), 1u);
  EXPECT_EQ(reads_of_a_pass(40), 1u);
}

}  // namespace
}  // namespace quarrytide
