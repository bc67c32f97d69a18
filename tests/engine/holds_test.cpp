/*
 * Checks holds, the named locks a run step takes before it uses repositories. build_hold_list
 * turns repositories and their uses into a list of keys sorted in byte order: repo keys from the
 * id and the location key, cpu on request, download and upload for remote or network locations,
 * and a disk key for a spinning or unknown disk found through a mount table and sysfs.
 * acquire_holds takes those keys for a step of a live run and shows what is held and awaited in
 * the step's record. It waits while another run or process holds a key, and gives up when the step
 * or run is stopped. The tests also cover wait announcements, precedence between run kinds, and
 * the power and network conditions of scheduled runs.
 */
#include "engine/holds.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "engine/engine_fixture.hpp"
#include "engine/holds_wait_log.hpp"
#include "state/repo_facts.hpp"
#include "state/run_rows.hpp"
#include "support/captured_streams.hpp"
#include "support/scoped_environment.hpp"
#include "support/scoped_style.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Keeps only the keys, in the order returned, so a whole sorted list can be compared at once.
std::vector<std::string> keys_of(const std::vector<Hold>& holds) {
  std::vector<std::string> keys;
  for (const Hold& hold : holds) keys.push_back(hold.key);
  return keys;
}

// A mount table and block devices under a temporary folder, over real folders of it.
struct VolumeFixture : testing::Test {
  VolumeFixture() {
    for (const char* folder : {"hdd", "ssd", "net", "odd", "dm"}) fs::create_directories(temporary.path() / folder);
    const std::string base = fs::canonical(temporary.path()).string();
    // Lines follow the /proc/self/mountinfo layout: mount id, parent, major:minor, root, mount
    // point, options, a dash, file system type and source. Mount points use the canonical
    // temporary path so that they match what at() returns.
    write_text_file(sources.mountinfo,
                    "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                    "30 22 8:1 / " + base + "/hdd rw - ext4 /dev/sda1 rw\n"
                    "31 22 259:2 / " + base + "/ssd rw shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                    "32 22 0:50 / " + base + "/net rw - nfs4 server:/export rw\n"
                    "33 22 99:9 / " + base + "/odd rw - xfs /dev/odd rw\n"
                    "34 22 253:0 / " + base + "/dm rw - ext4 /dev/mapper/x rw\n");
    // sda spins; nvme0n1 does not; dm-0 stands on the nvme partition.
    const fs::path devices = sources.sysfs / "devices";
    // sysfs keeps the rotational flag on the whole disk's queue, so a partition has to be traced
    // to its parent folder.
    device(devices / "sda/sda1", "8:1", true);
    write_text_file(devices / "sda/queue/rotational", "1\n");
    device(devices / "nvme0n1/nvme0n1p2", "259:2", true);
    write_text_file(devices / "nvme0n1/queue/rotational", "0\n");
    device(devices / "dm-0", "253:0", false);
    write_text_file(devices / "dm-0/queue/rotational", "1\n");  // what a stacked device claims is not asked
    fs::create_directories(devices / "dm-0/slaves");
    // The slaves link is how dm-0 leads to the nvme partition, whose disk does not spin.
    fs::create_directory_symlink(devices / "nvme0n1/nvme0n1p2", devices / "dm-0/slaves/nvme0n1p2");
  }
  // Creates a device folder, marks a partition with a partition file, and links
  // dev/block/<major:minor> to the folder.
  void device(const fs::path& folder, const std::string& numbers, bool partition) {
    fs::create_directories(folder);
    if (partition) write_text_file(folder / "partition", "1\n");
    fs::create_directories(sources.sysfs / "dev/block");
    fs::create_directory_symlink(folder, sources.sysfs / "dev/block" / numbers);
  }
  fs::path at(const char* relative) const { return fs::canonical(temporary.path()) / relative; }

  TemporaryFolder temporary;
  sys::VolumeSources sources{.mountinfo = temporary.path() / "mountinfo", .sysfs = temporary.path() / "sys"};
};

TEST_F(VolumeFixture, OnlySpinningOrUnknownDisksAreHeldAndNetworkMountsAreNetworkPaths) {
  // A path that does not exist yet still belongs to the mount above it, and "/" belongs to the
  // root mount.
  EXPECT_EQ(sys::volume_of_path(at("ssd/not/yet/made"), sources), at("ssd").string());
  EXPECT_EQ(sys::volume_of_path("/", sources), "/");
  EXPECT_TRUE(sys::is_network_path(at("net/repo"), sources));
  EXPECT_FALSE(sys::is_network_path(at("hdd"), sources));

  EXPECT_EQ(disk_hold(at("ssd/repo"), sources), std::nullopt);
  EXPECT_EQ(disk_hold(at("dm/repo"), sources), std::nullopt) << "a stacked device on a solid-state disk";
  const std::string hdd = at("hdd").string();
  // A held disk's key is "disk:" plus the FNV-1a 64-bit hash of its mount folder. The hold is
  // exclusive and labelled with the folder itself.
  EXPECT_EQ(disk_hold(at("hdd/repo"), sources),
            (Hold{"disk:" + std::to_string(fnv1a_64(hdd)), sys::LockMode::Exclusive, "disk:" + hdd}));
  // odd's device numbers have no sysfs entry, so its kind is unknown and the disk is held.
  EXPECT_EQ(disk_hold(at("odd/repo"), sources)->label, "disk:" + at("odd").string()) << "no device facts: held";
  EXPECT_EQ(mount_folder(at("hdd/a/b"), sources), at("hdd"));

  const sys::VolumeSources unreadable{.mountinfo = temporary.path() / "none", .sysfs = sources.sysfs};
  // Without a readable mount table, the repository path itself serves as both key and label,
  // unhashed.
  EXPECT_EQ(disk_hold(at("hdd/repo"), unreadable),
            (Hold{"disk:" + at("hdd/repo").string(), sys::LockMode::Exclusive, "disk:" + at("hdd/repo").string()}));
}

TEST_F(VolumeFixture, HoldListsAreSortedByKeyWithOneEntryAKey) {
  ProfileModel remote{.name = "cloud", .location = "rest:http://h/r"};
  ProfileModel ssd{.name = "fast", .location = "x", .local_path = at("ssd/repo")};
  ProfileModel hdd{.name = "slow", .location = "y", .local_path = at("hdd/repo")};
  ProfileModel share{.name = "share", .location = "z", .local_path = at("net/repo")};
  ProfileModel twin{.name = "twin", .location = "y2", .local_path = at("hdd/repo")};
  struct Case {
    const char* label;
    CpuHold cpu;
    std::vector<IdentifiedRepo> repos;
    std::vector<std::string> keys;
  };
  const std::string hdd_disk = "disk:" + std::to_string(fnv1a_64(at("hdd").string()));
  // Reads take download, writes take upload, ExclusiveBoth takes both and Exclusive neither, and
  // only remote or network locations take them at all. Keys sort in byte order, so "cpu", "disk:"
  // and "download" come before "repo:".
  const std::vector<Case> cases{
      {"remote, both directions and cpu", CpuHold::Yes, {{"1f", {&remote}, RepoUse::ExclusiveBoth}},
       {"cpu", "download", "repo:1f", "upload"}},
      {"exclusive takes no transfer", CpuHold::No, {{"1f", {&remote}, RepoUse::Exclusive}}, {"repo:1f"}},
      {"solid-state disk: no disk hold", CpuHold::No, {{"2a", {&ssd}, RepoUse::Write}}, {"repo:2a"}},
      {"spinning disk", CpuHold::No, {{"3b", {&hdd}, RepoUse::Read}}, {hdd_disk, "repo:3b"}},
      {"network share: transfers", CpuHold::No, {{"4c", {&share}, RepoUse::Read}}, {"download", "repo:4c"}},
      {"a copy from the share to the spinning disk", CpuHold::No,
       {{"4c", {&share}, RepoUse::Read}, {"3b", {&hdd}, RepoUse::Write}}, {hdd_disk, "download", "repo:3b", "repo:4c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(build_hold_list(c.cpu, c.repos, sources)), c.keys) << c.label;

  // Two profiles of one repository share its hold: the first entry stays, shared.
  const auto holds = build_hold_list(CpuHold::No, std::vector<IdentifiedRepo>{{"3b", {&hdd}, RepoUse::Read},
                                                                               {"3b", {&twin}, RepoUse::Write}},
                                     sources);
  ASSERT_EQ(holds.size(), 2u);
  // The repo hold is shared, for the write as well as the read.
  EXPECT_EQ(holds[1], (Hold{"repo:3b", sys::LockMode::Shared, "repo:slow"}));

  // A repository whose location key is known is held by that key as well, in the same mode.
  ProfileModel keyed{.name = "keyed", .repository_key = "rest:http://h/k", .location = "rest:http://h/k"};
  // The id and the location key each give a repo key, both shared and labelled repo:keyed; the
  // write to a remote location adds an exclusive upload.
  EXPECT_EQ(build_hold_list(CpuHold::No, std::vector<IdentifiedRepo>{{"5e", {&keyed}, RepoUse::Write}}, sources),
            (std::vector<Hold>{{"repo:5e", sys::LockMode::Shared, "repo:keyed"},
                               {"repo:rest:http://h/k", sys::LockMode::Shared, "repo:keyed"},
                               {"upload", sys::LockMode::Exclusive, "upload"}}));
  // When the id given is the location key itself, the two keys coincide and yield a single hold.
  EXPECT_EQ(keys_of(build_hold_list(CpuHold::No, std::vector<IdentifiedRepo>{{"rest:http://h/k", {&keyed}, RepoUse::Exclusive}}, sources)),
            (std::vector<std::string>{"repo:rest:http://h/k"}))
      << "the location standing in for the id is one hold";
}

TEST(HoldsWait, AWaitIsAnnouncedOnceForTheRunUntilItsHolderChanges) {
  CapturedStreams streams;
  ScopedStyleFlags style({.json_lines = true});
  // Builds an activity that waits for "repo", held by a command-line backup of collection c<pid>.
  const auto waiting_for = [](std::uint32_t pid) {
    // Each holder a run of a collection of its own, so that the two read apart.
    return RunActivity{run_activity::WaitingFor{
        "repo", {LockHolder{.trigger = Trigger::Cli, .pid = pid, .locks = {"repo"}, .collection = "c" + std::to_string(pid),
                            .kind = RunKind::Backup}}}};
  };
  // Two steps of one run wait for the same holder, each through a call of its own.
  RunState run, later_run;
  ReportedWait first_step, second_step, later_step;
  // The return value says whether the holder is new to the step, while printing happens once per
  // run and holder. The first step prints holder 7. The second step's first call is new to that
  // step, but 7 was already announced for the run, and its repeat returns false. Holder 8 prints,
  // and the later run prints 8 again, so three lines in all.
  EXPECT_TRUE(log_holds_wait(first_step, "announced-once", waiting_for(7), &run));
  EXPECT_TRUE(log_holds_wait(second_step, "announced-once", waiting_for(7), &run));
  EXPECT_FALSE(log_holds_wait(second_step, "announced-once", waiting_for(7), &run));
  EXPECT_TRUE(log_holds_wait(second_step, "announced-once", waiting_for(8), &run));
  // A later run of a resident process that waits for the same holder says so again.
  EXPECT_TRUE(log_holds_wait(later_step, "announced-once", waiting_for(8), &later_run));
  const std::string out = streams.take_out();
  EXPECT_EQ(std::ranges::count(out, '\n'), 3) << out;
}

TEST(HoldPrecedence, MaintenanceGivesWayToEveryOtherKind) {
  struct Case {
    RunKind mine;
    std::int64_t my_id;
    RunKind other;
    std::int64_t other_id;
    bool gives_way;
  };
  // A check gives way to a backup whatever the ids. Check against prune and backup against copy
  // are settled by id, with the larger id giving way. A backup never gives way to a check.
  const Case cases[] = {
      {RunKind::Check, 1, RunKind::Backup, 9, true},   {RunKind::Check, 5, RunKind::Prune, 3, true},
      {RunKind::Check, 3, RunKind::Prune, 5, false},   {RunKind::Backup, 5, RunKind::Copy, 3, true},
      {RunKind::Backup, 3, RunKind::Copy, 5, false},   {RunKind::Backup, 9, RunKind::Check, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gives_way(c.mine, c.my_id, c.other, c.other_id), c.gives_way)
        << static_cast<int>(c.mine) << " " << c.my_id << " / " << static_cast<int>(c.other) << " " << c.other_id;
  }
}

struct HoldsTest : EngineFixture {
  HoldsTest() {
    // Makes the repository remote, with its id 1f already stored under its location key /r/home.
    configuration.profiles.at("home").repository_key = "/r/home";
    configuration.profiles.at("home").local_path.reset();  // remote: no disk of this machine is held
    EXPECT_TRUE(record_repo_id(*configuration.services->store, "/r/home", std::string("1f")));
  }
  // A registered run whose step 0 is running.
  std::shared_ptr<LiveRun> live(Trigger trigger = Trigger::Cli, Request request = request::Backup{}) {
    auto guard = register_run(*configuration.services->store, "home", request, trigger);
    EXPECT_TRUE(guard);
    auto run = std::make_shared<LiveRun>(std::move(*guard), run_registry(*configuration.services)->observer());
    run->set_run_steps({StepRecord{.label = "step", .status = RunStatus::Running}});
    return run;
  }
  RunContext step_of(const std::shared_ptr<LiveRun>& run) {
    return new_run_context(std::make_shared<RunScope>(RunScope{home(), run->request()}), run).for_step(0);
  }
  // Holds home's primary repository in the given use, without the cpu hold.
  std::expected<HoldsGuard, StateError> acquire(const RunContext& context, RepoUse use = RepoUse::Exclusive) {
    const RepoHold holds[] = {{home().primary(), use}};
    return acquire_holds(configuration, context, CpuHold::No, holds);
  }
  static Holds holds_of(const LiveRun& run) { return run.record().steps.at(0).holds; }
  // Waits (in real time: another thread is at work) until the run's step waits for something.
  static bool wait_until_waiting(const LiveRun& run) {
    // At most 500 polls, 10 ms apart, which is about five seconds.
    for (int i = 0; i < 500; ++i) {
      if (holds_of(run).waiting_for) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  ScopedEnvironment environment;
};

TEST_F(HoldsTest, TheRepositoryIdComesFromTheStoreElseFromCatConfigElseTheLocation) {
  const auto context = new_run_context(std::make_shared<RunScope>(RunScope{home(), request::Backup{}}), nullptr);
  // The stored id is used, so rustic is not run.
  EXPECT_EQ(repository_hold_id(configuration, context, home().primary()), "1f");
  EXPECT_TRUE(runner->invocations.empty());

  ProfileModel& other = configuration.profiles.at("a");
  other.repository_key = "/r/a";
  runner->output.stdout_text = "no configuration here\n";
  // cat config gives no JSON, so the location key is used and nothing is stored.
  EXPECT_EQ(repository_hold_id(configuration, context, {&other}), "/r/a");
  EXPECT_EQ(read_repo_ids(*configuration.services->store, "/r/a"), std::nullopt) << "asked again next time";

  // Lines before the JSON record are skipped, and the id found is stored for later calls.
  runner->output.stdout_text = "[WARN] a note\n{\"version\":2,\"id\":\"5e\",\"chunker_polynomial\":\"1\"}\n";
  EXPECT_EQ(repository_hold_id(configuration, context, {&other}), "5e");
  EXPECT_EQ(read_repo_ids(*configuration.services->store, "/r/a"), "5e");
  EXPECT_EQ(runner->invocations.back(), (std::vector<std::string>{"cat", "config"}));
}

TEST_F(HoldsTest, ASecondRunWaitsForTheHolderAndTakesItsHoldsWhenTheFirstLetsGo) {
  auto first = live();
  auto second = live();
  auto taken = acquire(step_of(first));
  ASSERT_TRUE(taken) << describe_state_error(taken.error());
  // Holds lists labels, here repo:home for the keys repo:1f and repo:/r/home. An exclusive use of
  // a remote repository takes no transfer hold.
  EXPECT_EQ(holds_of(*first), (Holds{{"repo:home"}, std::nullopt}));

  testing::internal::CaptureStdout();
  // Runs a read on another thread, where it waits for the first run's exclusive hold, so the main
  // thread can watch and then release.
  auto waiting = std::async(std::launch::async, [&] { return acquire(step_of(second), RepoUse::Read); });
  ASSERT_TRUE(wait_until_waiting(*second));
  EXPECT_EQ(holds_of(*second).waiting_for, "repo:home");
  // The step shows who holds it once it has looked: a run by its collection and kind, not by the
  // pid that both share.
  const RunActivity shown = run_activity::WaitingFor{"repo:home",
                                                     {LockHolder{.trigger = Trigger::Cli,
                                                                 .pid = std::uint32_t(getpid()),
                                                                 .locks = {"repo:home"},
                                                                 .collection = "home",
                                                                 .kind = RunKind::Backup}}};
  // Polls until the step's single activity row names the holder, so the wait has been seen before
  // the release.
  for (int i = 0; i < 500 && !(copy_step_rows(*second).size() == 1 && copy_step_rows(*second)[0].activity == shown); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // 2700 ms of fake clock time spent waiting appear as waited = 2 in the second run's step; the
  // first run never waited and shows 0.
  clock->advance(2700ms);
  { auto released = std::move(*taken); }
  EXPECT_EQ(holds_of(*first), Holds{});
  auto second_taken = waiting.get();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(second_taken) << describe_state_error(second_taken.error());
  EXPECT_NE(out.find("waiting for the backup of home to end"), std::string::npos) << out;
  // The read of a remote repository adds the download hold.
  EXPECT_EQ(holds_of(*second), (Holds{{"download", "repo:home"}, std::nullopt}));
  EXPECT_EQ(second->record().steps.at(0).waited, 2u);
  EXPECT_EQ(first->record().steps.at(0).waited, 0u);
}

// Two repositories of one run on one hold: the second waits for the hold, never for its own run.
TEST_F(HoldsTest, AStepItemWaitingForItsOwnRunsHoldWaitsForTheHoldInWords) {
  auto run = live();
  run->set_run_steps({StepRecord{.label = "one", .status = RunStatus::Running},
                      StepRecord{.label = "two", .status = RunStatus::Running}});
  const RunContext first = new_run_context(std::make_shared<RunScope>(RunScope{home(), run->request()}), run).for_step(0);
  const RunContext second = new_run_context(std::make_shared<RunScope>(RunScope{home(), run->request()}), run).for_step(1);
  // Step 0 holds the repository exclusively, then step 1 of the same run asks for it from another
  // thread.
  auto taken = acquire(first);
  ASSERT_TRUE(taken) << describe_state_error(taken.error());
  testing::internal::CaptureStdout();
  auto waiting = std::async(std::launch::async, [&] { return acquire(second); });
  // No holder is listed, because the holder is this run itself.
  const RunActivity shown = run_activity::WaitingFor{"repo:home", {}};
  const auto shows = [&] {
    for (const ActivityEntry& row : copy_step_rows(*run)) {
      if (row.step == 1 && row.activity == shown) return true;
    }
    return false;
  };
  for (int i = 0; i < 500 && !shows(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(shows());
  { auto released = std::move(*taken); }
  ASSERT_TRUE(waiting.get());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("waiting for the repository home to be free"), std::string::npos) << out;
  EXPECT_EQ(out.find("another run"), std::string::npos) << out;
}

TEST_F(HoldsTest, HoldsTakenBeforeAndAfterTheIdIsKnownExcludeEachOther) {
  // Before the repository exists its id cannot be read and the location stands in for it; once
  // it exists the id is stored. Either way round, the later step waits for the earlier one.
  for (const bool id_first : {false, true}) {
    SCOPED_TRACE(id_first ? "held by id first" : "held by location first");
    // With the id known the keys are repo:1f and repo:/r/home; without it only repo:/r/home.
    // Either way the two acquisitions share a key.
    const auto know_id = [&](bool known) {
      EXPECT_TRUE(record_repo_id(*configuration.services->store, "/r/home",
                                 known ? std::optional<std::string>("1f") : std::nullopt));
    };
    // cat config yields no id, so an id that is not stored stays unknown.
    runner->output.stdout_text = "no configuration here\n";
    know_id(id_first);
    auto first = live();
    auto taken = acquire(step_of(first));
    ASSERT_TRUE(taken) << describe_state_error(taken.error());
    EXPECT_EQ(holds_of(*first), (Holds{{"repo:home"}, std::nullopt})) << "one label for both keys";

    know_id(!id_first);
    auto second = live();
    auto waiting = std::async(std::launch::async, [&] { return acquire(step_of(second), RepoUse::Read); });
    ASSERT_TRUE(wait_until_waiting(*second));
    EXPECT_EQ(holds_of(*second).waiting_for, "repo:home");
    { auto released = std::move(*taken); }
    EXPECT_TRUE(waiting.get());
  }
}

TEST_F(HoldsTest, ALockHeldByAnotherProcessIsWaitedForAndAStopEndsTheWait) {
  auto first = live();
  auto taken = acquire(step_of(first));
  ASSERT_TRUE(taken);
  int pipe_ends[2];
  // The pipe keeps the child alive until the parent writes a byte.
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The child shares the parent's locked open file: the lock lives until both let go.
    char byte;
    close(pipe_ends[1]);
    [[maybe_unused]] auto ignored = read(pipe_ends[0], &byte, 1);
    _exit(0);
  }
  close(pipe_ends[0]);
  { auto released = std::move(*taken); }

  // A stop while waiting ends the call quickly with the stop's words.
  auto stopped = live();
  auto cancelled = std::async(std::launch::async, [&] { return acquire(step_of(stopped)); });
  ASSERT_TRUE(wait_until_waiting(*stopped));
  // mark_step stops the waiting step. The wait must then end within 1.5 s and leave no holds in
  // the record.
  const auto asked = std::chrono::steady_clock::now();
  stopped->mark_step(0);
  auto outcome = cancelled.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(describe_state_error(outcome.error()), "cancelled while waiting");
  EXPECT_EQ(holds_of(*stopped), Holds{});

  auto second = live();
  auto waiting = std::async(std::launch::async, [&] { return acquire(step_of(second)); });
  ASSERT_TRUE(wait_until_waiting(*second));
  // The byte lets the child exit. Once it is reaped the lock is free, and the waiting acquisition
  // succeeds.
  ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);
  close(pipe_ends[1]);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(waiting.get());
}

TEST_F(HoldsTest, AScheduledRunWaitsForMainsPowerAndAnUnmeteredNetwork) {
  // With both skips set and the fake platform on battery, a scheduled read waits for "power" until
  // its step is stopped.
  environment.set("QUARRYTIDE_SKIP_ON_BATTERY", "true");
  environment.set("QUARRYTIDE_SKIP_ON_METERED", "true");
  platform.battery = true;
  auto scheduled = live(Trigger::Schedule);
  auto waiting = std::async(std::launch::async, [&] { return acquire(step_of(scheduled), RepoUse::Read); });
  ASSERT_TRUE(wait_until_waiting(*scheduled));
  EXPECT_EQ(holds_of(*scheduled).waiting_for, "power");
  scheduled->mark_step(0);
  auto outcome = waiting.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(describe_state_error(outcome.error()), "cancelled while waiting");

  // A command-line run never waits.
  EXPECT_TRUE(acquire(step_of(live()), RepoUse::Read));

  platform.battery = false;
  platform.metered = true;
  // A forget takes no transfer hold, so it never waits for the network.
  EXPECT_TRUE(acquire(step_of(live(Trigger::Schedule)), RepoUse::Exclusive));
  auto metered = live(Trigger::Schedule);
  // On mains power but a metered network, a scheduled read waits for "unmetered", and stopping the
  // whole run with mark_run ends it with an error.
  auto read = std::async(std::launch::async, [&] { return acquire(step_of(metered), RepoUse::Read); });
  ASSERT_TRUE(wait_until_waiting(*metered));
  EXPECT_EQ(holds_of(*metered).waiting_for, "unmetered");
  metered->mark_run();
  EXPECT_FALSE(read.get());
}

}  // namespace
}  // namespace quarrytide
