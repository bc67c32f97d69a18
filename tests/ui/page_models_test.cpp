/*
 * Tests the page models that are built from stored runs, inventories and listings: a collection's
 * status, the home page and the collection page. The PageModels fixture saves each run with
 * register_run and save_run_record. It then either keeps the run's guard in `guards`, so the run
 * lock stays held like a live process, or hands it to leave_run_behind. status_of reads one
 * configured collection's status at at(10) with page detail. `listings` holds the listings started
 * but not yet done, and every model builder receives it. Each test writes its runs before reading
 * a model, because a model reads only what the store holds at that moment.
 */
#include "ui/page_models.hpp"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "health/health_fixture.hpp"
#include "rustic/bin.hpp"
#include "state/inventory.hpp"
#include "state/run_store.hpp"
#include "state/state_fixture.hpp"
#include "ui/collection_status.hpp"

namespace quarrytide {
namespace {

struct PageModels : HealthFixture {
  PageModels() {
    profile("home").local_path = temporary.path() / "repo-home";  // local, and never created
  }

  // The store behind the fixture's configuration services; runs and inventories written through it
  // are what the model loaders read back from configuration.
  const StateStore& store() const { return *configuration.services->store; }

  // A run of the collection saved as `status`; with `keep_lock` its run lock stays held, as a
  // live process holds it.
  std::int64_t run(const std::string& collection, RunStatus status, bool keep_lock = false,
                   const std::function<void(RunRecord&)>& change = nullptr) {
    auto guard = register_run(store(), collection, request::Backup{}, Trigger::Cli);
    EXPECT_TRUE(guard);
    guard->record.status = status;
    guard->record.label = "backup " + collection;
    // Only ended runs get a finish time; queued and running ones keep none.
    if (status != RunStatus::Queued && status != RunStatus::Running) guard->record.finished = at(5);
    // The caller's change runs last, so it can override the status, label and finish time set
    // above before the record is saved.
    if (change) change(guard->record);
    EXPECT_TRUE(save_run_record(store(), guard->record, guard->request));
    const std::int64_t id = guard->record.id;
    // Kept guards live until the fixture is destroyed, so their locks stay held for the whole
    // test; the other guards go to leave_run_behind.
    if (keep_lock) {
      guards.push_back(std::move(*guard));
    } else {
      leave_run_behind(std::move(*guard));
    }
    return id;
  }

  // Reads the status as of at(10), five units after each ended run's finish, from an empty ledger;
  // without a limit, both the finished and the unfinished runs come back.
  CollectionStatus status_of(const std::string& name, std::optional<std::uint64_t> limit = std::nullopt) {
    // Held in a local so its address can be passed; passing nullptr instead stands for a
    // collection no longer configured, as the next test does.
    const Collection found = collection(name);
    return collect_collection_statuses(configuration, listings, &found, evaluate(Ledger{}, at(10), name), limit,
                                       StatusDetail::Page, read_status_store(configuration, name));
  }

  ListingsInProgress listings;
  std::vector<RunGuard> guards;
};

// A run saved under a name with no profile still shows, while every field derived from
// configuration stays empty, false or unset.
TEST_F(PageModels, StatusOfAnEntryNoLongerConfiguredKeepsOnlyItsRuns) {
  const std::int64_t id = run("gone", RunStatus::Succeeded);
  CollectionHealth health;
  health.primary.name = "gone";
  // nullptr in place of the collection, with a hand-built health that names only the primary.
  const CollectionStatus status = collect_collection_statuses(configuration, listings, nullptr, health, std::nullopt,
                                                              StatusDetail::Page, read_status_store(configuration, "gone"));
  EXPECT_FALSE(status.configured);
  EXPECT_TRUE(status.inventory_states.empty());
  EXPECT_TRUE(status.sources.empty());
  EXPECT_TRUE(status.repos_not_missing.empty());
  EXPECT_FALSE(status.notify_configured);
  EXPECT_EQ(status.profile_path, std::nullopt);
  // With nothing configured to check, presence reads Present rather than Absent or NoTarget.
  EXPECT_EQ(status.primary_presence, PrimaryPresence::Present);
  ASSERT_EQ(status.runs.size(), 1u);
  EXPECT_EQ(status.runs[0].id, id);
  EXPECT_EQ(status.runs[0].collection_text, "gone");
}

TEST_F(PageModels, StatusTellsListingsPresenceAndRunsWithinTheLimit) {
  // usb's stored listing succeeded with no snapshots, while home's failed; usb also has a listing
  // in progress.
  ASSERT_TRUE(save_inventory(store(), "home", "usb", Inventory{at(0), RepoInfo{}, false}));
  ASSERT_TRUE(save_inventory(store(), "home", "home", Inventory{at(0), std::unexpected(std::string("offline")), false}));
  ASSERT_TRUE(listings.insert("home", "usb"));
  const std::int64_t finished = run("home", RunStatus::Succeeded);
  const std::int64_t queued = run("home", RunStatus::Queued, true);

  CollectionStatus status = status_of("home", 0);
  // For usb the listing in progress is reported instead of its stored inventory; home's failed
  // listing still shows as a SharedInventory.
  EXPECT_TRUE(std::holds_alternative<inventory_state::Listing>(status.inventory_states.at("usb")));
  EXPECT_TRUE(std::holds_alternative<SharedInventory>(status.inventory_states.at("home")));
  EXPECT_TRUE(status.primary_listed);
  EXPECT_TRUE(status.snapshots().empty());  // the primary's listing failed
  EXPECT_EQ(status.primary_presence, PrimaryPresence::Absent);
  EXPECT_EQ(status.repos_not_missing, (std::set<std::string>{"home", "usb"}));
  // home, whose profile has a local path, is not in remote_repos; usb is.
  EXPECT_EQ(status.remote_repos, (std::set<std::string>{"usb"}));
  ASSERT_EQ(status.runs.size(), 1u);  // a limit of 0 reads only the unfinished runs
  EXPECT_EQ(status.runs[0].id, queued);
  // Without a limit the finished run follows the queued one, so unfinished runs are listed first.
  EXPECT_EQ(status_of("home").runs.at(1).id, finished);

  add_profile("solo", {});
  profile("solo").local_path = temporary.path() / "repo-solo";
  // solo, added with an empty list and given its own local path, reads NoTarget rather than
  // Absent.
  EXPECT_EQ(status_of("solo").primary_presence, PrimaryPresence::NoTarget);
}

TEST_F(PageModels, QueuedRowsNameWhatHoldsThemAndWaitingRowsLinkTheirHolder) {
  const std::int64_t first = run("home", RunStatus::Queued, true);
  const std::int64_t second = run("home", RunStatus::Queued, true);
  // A run of another collection uses the repository; a run of home, elsewhere, waits for it.
  const std::int64_t holder = run("work", RunStatus::Running, true, [](RunRecord& record) {
    StepRecord step{.label = "backup", .status = RunStatus::Running};
    step.holds.in_use = {"repo:1f"};
    record.steps = {step};
  });
  const std::int64_t waiting = run("home", RunStatus::Running, true, [](RunRecord& record) {
    StepRecord step{.label = "copy", .status = RunStatus::Running};
    step.holds.waiting_for = "repo:1f";
    record.steps = {step};
  });

  // Queued rows come before the running one, newest queued first; the holder belongs to work, so
  // it is not among home's rows.
  const auto rows = status_of("home").runs;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, second);
  // Each queued row names the live runs ahead of it, by kind and collection, instead of the
  // stored text: the queued one and the running one read as one.
  EXPECT_EQ(rows[0].status_text, "waiting for the backup of home to end");
  EXPECT_EQ(rows[1].id, first);
  EXPECT_EQ(rows[1].status_text, "waiting for the backup of home to end");
  EXPECT_EQ(rows[2].id, waiting);
  // The running row whose step waits for repo:1f links to the run of work whose step holds that
  // same name in use.
  EXPECT_EQ(rows[2].link, "/collections/work/runs/" + std::to_string(holder));
}

TEST_F(PageModels, HomePageWithoutProfilesPointsAtRusticsFolder) {
  configuration.profiles.clear();
  configuration.profile_names.clear();
  // With no profiles, rustic's folder is derived as the platform's user config folder joined with
  // "rustic".
  platform.user_config = temporary.path() / "config";
  HomePageModel model = load_home_page_model(configuration, listings);
  EXPECT_TRUE(model.collections.empty());
  EXPECT_EQ(model.rustic_folder, (temporary.path() / "config" / "rustic").string());
  EXPECT_TRUE(model.rustic_folder_known);
  EXPECT_EQ(model.setup_state, 0);

  // One succeeded snapshot step of home applied to the ledger raises setup_state from 0 to 1, with
  // profiles still empty.
  const LedgerChange ended = StepEnded{std::nullopt, SnapshotStep{"home"}, ResultRecord{}, RunStatus::Succeeded, at(0), at(1)};
  ASSERT_TRUE(apply_ledger_change(store(), std::span(&ended, 1)));
  EXPECT_EQ(load_home_page_model(configuration, listings).setup_state, 1);
}

TEST_F(PageModels, HomePageKeepsTheTwentyNewestRunsQueuedFirst) {
  for (const char* name : {"a", "b"}) add_profile(name, {});
  std::vector<std::int64_t> ids;
  // Thirty finished runs, ten per collection and interleaved, so their ids alternate between home,
  // a and b.
  for (int i = 0; i < 10; ++i) {
    for (const char* name : {"home", "a", "b"}) ids.push_back(run(name, RunStatus::Succeeded));
  }
  // A queued run, newer than all the others, which must lead the list.
  const std::int64_t queued = run("a", RunStatus::Queued, true);
  // Both skip settings are on, and the platform reports battery and a metered network, so the home
  // page names a hold.
  environment.set("QUARRYTIDE_SKIP_ON_BATTERY", "true");
  environment.set("QUARRYTIDE_SKIP_ON_METERED", "true");
  platform.battery = true;
  platform.metered = true;

  const HomePageModel model = load_home_page_model(configuration, listings);
  ASSERT_EQ(model.recent_runs.size(), 20u);
  EXPECT_EQ(model.recent_runs[0].id, queued);
  std::ranges::sort(ids, std::greater<>());
  // After the queued run, the remaining 19 slots hold the 19 newest finished runs in descending id
  // order, so 11 of the 31 runs are dropped.
  for (std::size_t i = 1; i < 20; ++i) EXPECT_EQ(model.recent_runs[i].id, ids[i - 1]);
  EXPECT_EQ(model.collections.size(), 3u);  // usb is only a target
  EXPECT_TRUE(model.any_configured);
  EXPECT_EQ(model.rustic_folder, std::nullopt);
  EXPECT_EQ(model.setup_state, 2);
  // With both conditions true, the power supply is reported; once battery is off, the metered
  // network becomes the reason.
  EXPECT_EQ(model.held_for, WaitingReason::PowerSupply);
  platform.battery = false;
  EXPECT_EQ(load_home_page_model(configuration, listings).held_for, WaitingReason::UnmeteredNetwork);
}

TEST_F(PageModels, ANewerMinorRusticIsNamedAPatchIsNot) {
  const auto tested = tested_rustic_version();
  ASSERT_TRUE(tested);
  // One minor above the tested version is reported as newer; a patch five above on the tested
  // minor is not.
  configuration.rustic.binary.version = SemanticVersion{tested->major, tested->minor + 1, 0, {}, {}};
  EXPECT_EQ(load_home_page_model(configuration, listings).newer_rustic, configuration.rustic.binary.version);
  configuration.rustic.binary.version = SemanticVersion{tested->major, tested->minor, tested->patch + 5, {}, {}};
  EXPECT_EQ(load_home_page_model(configuration, listings).newer_rustic, std::nullopt);
}

TEST_F(PageModels, CollectionPageSelectsTheNewestRunThatIsNotQueued) {
  // older failed with one result line, and newest succeeded with one step from at(0) to at(3); the
  // queued run made after them is newer still but must not be selected.
  const std::int64_t older = run("home", RunStatus::Failed, false, [](RunRecord& record) {
    record.results = {{ResultLevel::Failure, "usb", "offline", {}}};
  });
  const std::int64_t newest = run("home", RunStatus::Succeeded, false, [](RunRecord& record) {
    StepRecord step{.label = "backup", .status = RunStatus::Succeeded, .started = at(0), .finished = at(3)};
    record.steps = {step};
  });
  run("home", RunStatus::Queued, true);

  // With no run id and no log hint, the newest run that is not queued is chosen.
  auto model = load_collection_page_model(configuration, listings, "home", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(model && model->run);
  EXPECT_EQ(model->run->id, newest);
  ASSERT_EQ(model->run->steps.size(), 1u);
  // The step's start at(0) and finish at(3) give the duration text "3 seconds", and its succeeded
  // status gives the class "success".
  EXPECT_EQ(model->run->steps[0].duration, "3 seconds");
  EXPECT_EQ(model->run->steps[0].step_class, "success");
  EXPECT_FALSE(model->run->log_given);
  EXPECT_EQ(std::ranges::count_if(model->rows, [](const RunRow& row) { return row.selected; }), 1);
  EXPECT_EQ(model->summary.repositories.size(), 2u);

  environment.set("DISPLAY", ":0");  // the folder buttons need a desktop besides a local browser
  platform.session_bus = true;
  // older is asked for by id with a log hint for that same run at position 77; the final true,
  // together with DISPLAY and the session bus, makes local_client true.
  model = load_collection_page_model(configuration, listings, "home", older, LogHint{older, 77}, true);
  ASSERT_TRUE(model && model->run);
  // The result's level becomes a lowercase class, and its repository and message are joined with
  // ": ".
  EXPECT_EQ(model->run->results, (std::vector<ResultLine>{{"failure", "usb: offline"}}));
  EXPECT_TRUE(model->run->log_given);
  EXPECT_EQ(model->run->log.position, 77u);
  EXPECT_TRUE(model->local_client);

  // An id that matches no stored run still gives a model, with no run and no row selected; an
  // unknown collection gives no model at all.
  model = load_collection_page_model(configuration, listings, "home", 12345, std::nullopt, false);
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->run);
  EXPECT_TRUE(std::ranges::none_of(model->rows, [](const RunRow& row) { return row.selected; }));
  EXPECT_FALSE(load_collection_page_model(configuration, listings, "nowhere", std::nullopt, std::nullopt, false));
}

}  // namespace
}  // namespace quarrytide
