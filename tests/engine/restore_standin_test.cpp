// Restore and test-restore runs (and a stopped check) through the rustic stand-in, after a backup of "home".
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/repo_steps_fixture.hpp"
#include "state/ledger_store.hpp"
#include "support/process.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

namespace r = run_result;
using Args = std::vector<std::string>;

struct RestoreRuns : RepoStepsFixture {
  void backed_up() {
    load();
    const RunReport backup = run(request::Backup{});
    ASSERT_EQ(backup.status, RunStatus::Succeeded) << testing::PrintToString(texts(backup));
    clock->advance(std::chrono::minutes(1));
  }
};

TEST_F(RestoreRuns, ARestoreBelowAFolderLandsUnderTheSourcesFullPath) {
  backed_up();
  const auto to = root / "restored";
  const RunReport report = run(request::Restore{RestoreOptions{.to = to}});
  ASSERT_EQ(report.status, RunStatus::Succeeded) << testing::PrintToString(texts(report));
  const auto* restored = find<r::Restored>(report);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->path, (root / "src").string());
  const std::string target = (to / std::filesystem::path(root / "src").relative_path()).string();
  EXPECT_EQ(restored->to, target);
  const auto restores = subcommands("restore");
  ASSERT_EQ(restores.size(), 1u);
  ASSERT_GE(restores[0].size(), 4u);
  EXPECT_EQ((Args{restores[0].end() - 3, restores[0].end() - 2}), Args{"--"});
  EXPECT_EQ(restores[0].back(), target);
  EXPECT_TRUE(std::filesystem::is_directory(target));
}

TEST_F(RestoreRuns, RefusedBeforeAnyCall) {
  backed_up();
  const auto before = calls("restore").size() + calls("cat").size();
  const RunReport relative = run(request::Restore{RestoreOptions{.to = "-x"}});
  EXPECT_EQ(relative.status, RunStatus::Failed);
  const RunReport bad_id = run(request::Restore{RestoreOptions{.snapshot = SnapshotId{"abc"}}});
  EXPECT_EQ(bad_id.status, RunStatus::Failed);
  const auto all = texts(bad_id);
  EXPECT_TRUE(std::ranges::any_of(all, [](const std::string& text) {
    return text.find("abc is not a snapshot id") != std::string::npos;
  })) << testing::PrintToString(all);
  EXPECT_EQ(calls("restore").size() + calls("cat").size(), before);
}

TEST_F(RestoreRuns, ADryRunWouldRestoreAndATestRestoreCountsTheDump) {
  backed_up();
  const auto before = calls("restore").size();
  const RunReport dry = run(request::Restore{RestoreOptions{.to = root / "restored", .dry_run = true}});
  ASSERT_EQ(dry.status, RunStatus::Succeeded) << testing::PrintToString(texts(dry));
  const auto* would = find<r::WouldRestore>(dry);
  ASSERT_NE(would, nullptr);
  EXPECT_EQ(would->counts, (RestoreCounts{.create = 1, .replace = 0, .keep = 0, .additional = 0}));
  // It only compared, and took away the folders that the comparison made.
  const auto restores = calls("restore");
  ASSERT_EQ(restores.size(), before + 1);
  EXPECT_NE(std::ranges::find(restores.back(), "--dry-run"), restores.back().end());
  EXPECT_FALSE(std::filesystem::exists(root / "restored"));

  const RunReport tested = run(request::TestRestore{std::nullopt, SnapshotPick{SnapshotPick::Newest{}}});
  ASSERT_EQ(tested.status, RunStatus::Succeeded) << testing::PrintToString(texts(tested));
  const auto* test = find<r::TestRestored>(tested);
  ASSERT_NE(test, nullptr);
  EXPECT_GT(test->bytes, 0u);
  ASSERT_EQ(test->plans.size(), 1u);
}

TEST_F(RestoreRuns, APathDryRunCountsTheFilesBelowThePathFromTheLongListing) {
  write_text_file(root / "src/sub/a.txt", "abc");
  write_text_file(root / "src/sub/deep/b.txt", "hello!");
  std::filesystem::create_symlink("a.txt", root / "src/sub/link");
  // A fifo is listed with its own letter and counts as no file.
  ASSERT_EQ(mkfifo((root / "src/sub/pipe").c_str(), 0644), 0);
  backed_up();
  const std::string id = std::filesystem::directory_iterator(root / "repo-home/snapshots")->path().filename().string();
  const std::string path = (root / "src/sub").string();
  const RunReport dry = run(request::Restore{
      RestoreOptions{.snapshot = SnapshotId{id}, .path = path, .to = root / "restored", .dry_run = true}});
  ASSERT_EQ(dry.status, RunStatus::Succeeded) << testing::PrintToString(texts(dry));
  const auto* would = find<r::WouldRestore>(dry);
  ASSERT_NE(would, nullptr);
  EXPECT_EQ(would->files, 2U);
  EXPECT_EQ(would->bytes, 9U);
  const auto lists = subcommands("ls");
  ASSERT_EQ(lists.size(), 1U);
  EXPECT_EQ(Args(lists[0].begin(), lists[0].end() - 1), (Args{"ls", "--long", "--recursive", "--"}));
}

TEST_F(RestoreRuns, AStopSignalThatReachesRusticEndsACheckOrARestoreUnfinished) {
  // A service manager that signals every process of the service reaches rustic, which then ends
  // with 0: neither step may count as done.
  // rustic logs its stop at info level: a profile that logs errors only must not hide it.
  backed_up();
  const Request requests[] = {request::Check{{{"home", CheckReading{CheckReading::Structure{}}}}},
                              request::Restore{RestoreOptions{.to = root / "restored"}}};
  for (const bool quiet : {false, true}) {
    if (quiet) {
      home_at((root / "repo-home").string(), "[copy]\ntargets = [\"home-usb\"]\n\n[global]\nlog-level = \"error\"\n");
      write_text_file(user / "home-usb.toml", "[global]\nlog-level = \"error\"\n\n" + read_text_file(user / "home-usb.toml"));
      load();
    }
    for (const Request& request : requests) {
      const std::string subcommand = std::holds_alternative<request::Check>(request) ? "check" : "restore";
      SCOPED_TRACE(quiet ? "at log level error" : "at the default log level");
      ScopedEnvironment stalled;
      stalled.set(subcommand == "check" ? "RUSTIC_STANDIN_STALL_CHECK" : "RUSTIC_STANDIN_STALL_RESTORE", "forever");
      const std::size_t before = calls(subcommand).size();
      // Every rustic the step starts is signalled, the fallback to the target's repository too, as a
      // service manager signals every process of the service.
      std::size_t signalled = 0;
      std::jthread stopper([&](std::stop_token stop) {
        std::size_t seen = 0;
        while (!stop.stop_requested()) {
          std::ifstream in(root / "calls.log");
          std::size_t index = 0;
          for (std::string line; std::getline(in, line);) {
            const auto call = nlohmann::json::parse(line, nullptr, false);
            if (!call.is_object() || call["subcommand"] != subcommand || ++index <= before + seen) continue;
            ::kill(call["pid"].get<int>(), SIGTERM);
            ++seen;
          }
          signalled = seen;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      const RunReport report = run(request);
      stopper.request_stop();
      stopper.join();
      EXPECT_GE(signalled, 1u) << subcommand;
      EXPECT_NE(report.status, RunStatus::Succeeded) << subcommand;
      EXPECT_EQ(find<r::Verified>(report), nullptr) << subcommand;
      EXPECT_EQ(find<r::Restored>(report), nullptr) << subcommand;
      const auto all = texts(report);
      EXPECT_TRUE(std::ranges::any_of(all, [](const std::string& text) { return text.find("interrupted") != std::string::npos; }))
          << subcommand << testing::PrintToString(all);
    }
  }
}

TEST_F(RestoreRuns, ATestRestoreThatFindsNoSnapshotOfTheSourcesFails) {
  backed_up();
  std::filesystem::create_directories(root / "other");
  write_text_file(user / "home.toml", "[repository]\nrepository = \"" + (root / "repo-home").string() +
                                          "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                                          (root / "other").string() + "\"]\n\n[copy]\ntargets = [\"home-usb\"]\n");
  load();
  const RunReport report = run(request::TestRestore{std::nullopt, SnapshotPick{SnapshotPick::Newest{}}});
  EXPECT_EQ(report.status, RunStatus::Failed) << testing::PrintToString(texts(report));
  const auto all = texts(report);
  EXPECT_TRUE(std::ranges::any_of(all, [](const std::string& text) {
    return text.find("no matching snapshot in home") != std::string::npos;
  })) << testing::PrintToString(all);
  EXPECT_TRUE(calls("dump").empty());
}

TEST_F(RestoreRuns, AFailingRestoreFallsBackToTheTarget) {
  backed_up();
  environment.set("RUSTIC_STANDIN_FAIL_RESTORE", "1");
  environment.set("RUSTIC_STANDIN_FAIL_RESTORE_FOR", "home");
  const RunReport report = run(request::Restore{RestoreOptions{.to = root / "restored"}});
  ASSERT_NE(report.status, RunStatus::Failed) << testing::PrintToString(texts(report));
  const auto* falling = find<r::FallingBack>(report);
  ASSERT_NE(falling, nullptr) << testing::PrintToString(texts(report));
  EXPECT_EQ(falling->repo, "home");
  EXPECT_EQ(falling->to, "home-usb");
  const auto* restored = find<r::Restored>(report);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->repo, "home-usb");
  EXPECT_EQ(read_text_file(root / "restored" / (root / "src/file.txt").relative_path()), "hello");
}

// rustic names each file it would write over bare, to the line's end: names with spaces and
// letters beyond ASCII come back whole on every road, the dry run, the test restore (the whole
// collection's dry run) and the restore in place itself.
TEST_F(RestoreRuns, EveryRoadNamesTheFilesARestoreInPlaceReplaces) {
  const std::string name = "two  words \u00e9t\u00e9 .txt";
  write_text_file(root / "src" / name, "as it was");
  backed_up();
  write_text_file(root / "src" / name, "changed here");
  write_text_file(root / "src/file.txt", "changed too");
  const std::vector<std::string> expected{(root / "src" / name).string(), (root / "src/file.txt").string()};
  const auto sorted = [](std::vector<std::string> names) {
    std::ranges::sort(names);
    return names;
  };

  const RunReport dry = run(request::Restore{RestoreOptions{.dry_run = true}});
  ASSERT_EQ(dry.status, RunStatus::Succeeded) << testing::PrintToString(texts(dry));
  const auto* would = find<r::WouldRestore>(dry);
  ASSERT_NE(would, nullptr);
  ASSERT_TRUE(would->counts);
  EXPECT_EQ(would->counts->replace, 2U);
  EXPECT_EQ(sorted(would->replaced), sorted(expected));

  const RunReport tested = run(request::TestRestore{std::nullopt, SnapshotPick{SnapshotPick::Newest{}}});
  ASSERT_EQ(tested.status, RunStatus::Succeeded) << testing::PrintToString(texts(tested));
  const auto* test = find<r::TestRestored>(tested);
  ASSERT_NE(test, nullptr);
  ASSERT_EQ(test->plans.size(), 1U);
  EXPECT_EQ(sorted(test->plans[0].replaced), sorted(expected));
  const auto told = replaced_names_text(RunResult{*test});
  ASSERT_TRUE(told) << testing::PrintToString(texts(tested));
  EXPECT_NE(told->find(expected[0]), std::string::npos) << *told;

  const RunReport restored = run(request::Restore{RestoreOptions{}});
  ASSERT_EQ(restored.status, RunStatus::Succeeded) << testing::PrintToString(texts(restored));
  const auto* done = find<r::Restored>(restored);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->replace, 2U);
  EXPECT_EQ(sorted(done->replaced), sorted(expected));
  EXPECT_EQ(read_text_file(root / "src" / name), "as it was");
}

TEST_F(RestoreRuns, InPlaceWithMissingLeavesAFilledFolderAlone) {
  backed_up();
  write_text_file(root / "src/file.txt", "changed");
  const auto before = calls("restore").size();
  const RunReport report = run(request::Restore{RestoreOptions{.missing = true}});
  ASSERT_EQ(report.status, RunStatus::Succeeded) << testing::PrintToString(texts(report));
  const auto* left = find<r::LeftAsItIs>(report);
  ASSERT_NE(left, nullptr) << testing::PrintToString(texts(report));
  EXPECT_EQ(left->path, (root / "src").string());
  EXPECT_EQ(calls("restore").size(), before);
  EXPECT_EQ(read_text_file(root / "src/file.txt"), "changed");
}

TEST_F(RestoreRuns, AWindowsSourceHasNoPlaceOnThisComputer) {
  // A folder named like a Windows path, beside the profile, backed up as a relative source.
  const std::string windows = R"(C:\Users\owner)";
  write_text_file(user / R"(C:\Users\owner)" / "notes.txt", "remote");
  write_text_file(user / "home.toml", "[repository]\nrepository = \"" + (root / "repo-home").string() +
                                          "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                                          (root / "src").string() + "\"]\n\n[[backup.snapshots]]\nsources = ['" +
                                          windows + "']\n\n[copy]\ntargets = [\"home-usb\"]\n");
  backed_up();
  const RunReport report = run(request::Restore{RestoreOptions{}});
  ASSERT_NE(report.status, RunStatus::Failed) << testing::PrintToString(texts(report));
  const auto* refused = find<r::NoPlace>(report);
  ASSERT_NE(refused, nullptr) << testing::PrintToString(texts(report));
  EXPECT_EQ(refused->source, windows);
  const auto restores = subcommands("restore");
  ASSERT_EQ(restores.size(), 1u);
  EXPECT_EQ(restores[0].back(), (root / "src").string());
}

// A restore in place of the whole collection whose primary cannot be listed brings it back from
// the copy target first when its folder is there, and restores from the target when the folder
// is gone, is a link, or is the mount point of a disk that is away.
TEST_F(RestoreRuns, AMissingPrimaryIsRecreatedBeforeARestoreInPlace) {
  enum class Folder { Empty, Gone, Link, DiskAway };
  struct Case {
    std::string name;
    Folder folder;
    std::string restored_from;
  };
  backed_up();
  const auto folder = root / "repo-home";
  const auto elsewhere = root / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  for (const auto& [name, state, restored_from] : std::vector<Case>{{"emptied folder", Folder::Empty, "home"},
                                                                    {"folder gone", Folder::Gone, "home-usb"},
                                                                    {"folder a link", Folder::Link, "home-usb"},
                                                                    {"disk away", Folder::DiskAway, "home-usb"}}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(folder);
    if (state == Folder::Empty || state == Folder::DiskAway) std::filesystem::create_directory(folder);
    if (state == Folder::Link) std::filesystem::create_directory_symlink(elsewhere, folder);
    if (state == Folder::DiskAway) {
      platform.mounts = {"LABEL=usb " + folder.string() + " ext4 noauto 0 2\n", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"};
    }
    const RunReport report = run(request::Restore{RestoreOptions{}});
    ASSERT_NE(report.status, RunStatus::Failed) << testing::PrintToString(texts(report));
    const auto* recreated = find<r::Recreated>(report);
    const auto* not_recreated = find<r::NotRecreated>(report);
    if (state == Folder::Empty) {
      ASSERT_NE(recreated, nullptr) << testing::PrintToString(texts(report));
      EXPECT_EQ(*recreated, (r::Recreated{"home", "home-usb", 1}));
      EXPECT_TRUE(rustic("home", {"snapshots", "--json"}));
    } else {
      ASSERT_NE(not_recreated, nullptr) << testing::PrintToString(texts(report));
      EXPECT_EQ(not_recreated->repo, "home");
      EXPECT_EQ(not_recreated->from, "home-usb");
      EXPECT_NE(not_recreated->error.find("the folder of home, is missing"), std::string::npos) << not_recreated->error;
      EXPECT_FALSE(std::filesystem::exists(folder / "config"));
    }
    const auto* restored = find<r::Restored>(report);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->repo, restored_from);
    EXPECT_EQ(restored->to, std::nullopt);
  }
}

}  // namespace
}  // namespace quarrytide
