// The restore and test-restore runners with a scripted rustic: where paths land, what is left
// alone or refused, what a dry run reports, and how a comparison is counted and cleaned up.
#include "engine/restore_step.hpp"
#include "engine/restore_road.hpp"
#include "engine/result_text.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"

namespace quarrytide {
namespace {

namespace r = run_result;

const SnapshotId full_id{"0123456789abcdef0123456789abcdef"};

// Answers like ScriptedRunner, and makes the folders of each restore's destination as rustic
// would while it compares.
class FolderMakingRunner final : public RusticRunner {
 public:
  std::expected<RusticOutput, RunnerError> run(const RusticInvocation& invocation, CallSink& sink,
                                               const ProgressCallback*) override {
    const std::string command = invocation.args.front();
    sink.finish_call(sink.push_call(Call{.args = command}), 0.1, "0");
    invocations.push_back(invocation.args);
    if (command == "restore") std::filesystem::create_directories(invocation.args.back());
    RusticOutput output{.command = command, .exit_code = 0, .success = true};
    if (command == "dump") output.stdout_bytes = 4096;
    if (command == "restore") output.stdout_text = files_line;
    return output;
  }
  std::vector<std::vector<std::string>> invocations;
  std::string files_line;
};

struct RestoreStep : EngineFixture {
  RunContext context() {
    return new_run_context(std::make_shared<RunScope>(RunScope{home(), request::Restore{}}), nullptr);
  }
  static Snapshot snapshot(std::vector<std::string> paths) {
    return Snapshot{.id = full_id, .time = Timestamp{1'700'000'000, 0}, .paths = std::move(paths)};
  }
  std::vector<std::vector<std::string>> restores() {
    std::vector<std::vector<std::string>> found;
    for (const auto& args : runner->invocations) {
      if (!args.empty() && args.front() == "restore") found.push_back(args);
    }
    return found;
  }
  std::filesystem::path folder(const std::string& name) { return temporary.path() / name; }
};

TEST(RestoreWords, CountBeforeWord) {
  const std::string_view line = " 3 to restore, 10 unchanged, 10 verified, 1 to modify, 2 additional";
  EXPECT_EQ(count_before_word(line, "to restore"), 3u);
  EXPECT_EQ(count_before_word(line, "unchanged") + count_before_word(line, "verified"), 20u);
  EXPECT_EQ(count_before_word(line, "to modify"), 1u);
  EXPECT_EQ(count_before_word(line, "additional"), 2u);
  EXPECT_EQ(count_before_word("5 to restore", "additional"), 0u);
  EXPECT_EQ(count_before_word("+7 to restore", "to restore"), 7u);
  EXPECT_EQ(count_before_word("x to restore, 99999999999999999999 to restore, 4 to restore", "to restore"), 4u);
}

TEST(RestoreWords, TargetsBelowAFolder) {
  struct Case {
    std::string path;
    bool last_only;
    std::string target;
  };
  for (const auto& [path, last_only, target] : std::vector<Case>{
           {"/home/owner", false, "/restored/home/owner"},
           {"/home/../owner/./x", false, "/restored/home/owner/x"},
           {"/home/owner", true, "/restored/owner"},
           {"/", true, "/restored"},
           {R"(C:\Users\owner)", false, "/restored/C/Users/owner"},
           {"C:/Users/owner", false, "/restored/C/Users/owner"},
           {R"(\\nas\photos\2024)", false, "/restored/nas/photos/2024"},
           {R"(\\..\..\etc)", false, "/restored/etc"},
           {R"(\\?\C:\data)", false, "/restored/C/data"},
       }) {
    EXPECT_EQ(restore_target_below("/restored", path, last_only).string(), target) << path;
  }
  EXPECT_TRUE(is_windows_form_path(R"(C:\x)"));
  EXPECT_TRUE(is_windows_form_path(R"(\\server\share)"));
  EXPECT_FALSE(is_windows_form_path("/home/owner"));
  EXPECT_FALSE(is_windows_form_path("C:x"));
}

TEST_F(RestoreStep, RestoresBelowAFolderAndInPlace) {
  const auto to = folder("restored");
  const Snapshot taken = snapshot({"/home/owner"});
  auto below = run_restore_step(configuration, context(), home().primary(), std::span(&taken, 1),
                                RestoreOptions{.to = to});
  ASSERT_TRUE(below);
  EXPECT_TRUE(*below);
  const std::string target = (to / "home/owner").string();
  ASSERT_EQ(restores().size(), 1u);
  EXPECT_EQ(restores()[0], (std::vector<std::string>{"restore", "--verify-existing", "--log-level", "debug", "--",
                                                     full_id.text + ":/home/owner", target}));
  EXPECT_TRUE(std::filesystem::is_directory(to / "home"));

  const RunContext in_place = context();
  ASSERT_TRUE(run_restore_step(configuration, in_place, home().primary(), std::span(&taken, 1), RestoreOptions{}));
  const std::vector<RunResult> restored{r::Restored{"/home/owner", "home", "01234567", taken.time, std::nullopt}};
  EXPECT_EQ(all_results(in_place), restored);
}

TEST_F(RestoreStep, MissingLeavesFilledTargetsAndADryRunOnlyCompares) {
  const auto to = folder("restored");
  std::filesystem::create_directories(to / "full");
  std::ofstream(to / "full" / "file") << "x";
  std::filesystem::create_directories(to / "empty");
  const Snapshot taken = snapshot({"/full", "/empty"});
  const RunContext missing = context();
  ASSERT_TRUE(run_restore_step(configuration, missing, home().primary(), std::span(&taken, 1),
                               RestoreOptions{.to = to, .missing = true}));
  const auto results = all_results(missing);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], RunResult{r::LeftAsItIs{"/full"}});
  EXPECT_TRUE(std::holds_alternative<r::Restored>(results[1]));
  EXPECT_EQ(restores().size(), 1u);

  runner->invocations.clear();
  runner->outputs["restore"] = RusticOutput{
      .stdout_text = "Files:  1 to restore, 0 unchanged, 1 verified, 2 to modify, 0 additional\n",
      .errors = ErrorOutput{.to_modify = {"a.txt", "sub/b c.txt"}},
      .exit_code = 0,
      .success = true};
  const RunContext dry = context();
  ASSERT_TRUE(run_restore_step(configuration, dry, home().primary(), std::span(&taken, 1),
                               RestoreOptions{.to = to, .dry_run = true}));
  const RestoreCounts counts{.create = 1, .replace = 2, .keep = 1, .additional = 0};
  const RunResult would = r::WouldRestore{"/full", "home", "01234567", 0, 0, (to / "full").string(), counts,
                                          {(to / "full/a.txt").string(), (to / "full/sub/b c.txt").string()},
                                          taken.time};
  EXPECT_EQ(all_results(dry)[0], would);
  // Only comparisons, one a path, where each path would go.
  ASSERT_EQ(restores().size(), 2u);
  EXPECT_EQ(restores()[0], (std::vector<std::string>{"restore", "--dry-run", "--verify-existing", "--log-level-dryrun",
                                                     "debug", "--", full_id.text + ":/full", (to / "full").string()}));
  EXPECT_EQ(describe_run_result(would),
            "would restore 0 files, 0 B, from home 01234567 to " + (to / "full").string() + "; " +
                (to / "full").string() + ": would create 1 file, replace 2, keep 1 and leave 0 that are not in the snapshot");
  EXPECT_EQ(replaced_names_text(would), "would replace " + (to / "full/a.txt").string() + ", " +
                                            (to / "full/sub/b c.txt").string());
}

TEST_F(RestoreStep, RefusesRelativeFoldersAndPlacesOfAnotherSystem) {
  const Snapshot taken = snapshot({"/home/owner"});
  for (const auto& options : {RestoreOptions{.to = "-x"}, RestoreOptions{.path = "owner", .to = "/restored"}}) {
    auto refused = run_restore_step(configuration, context(), home().primary(), std::span(&taken, 1), options);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::holds_alternative<EngineError::NotAbsolute>(std::get<EngineError>(refused.error()).reason));
  }
  EXPECT_TRUE(runner->invocations.empty());

  auto& source = configuration.profiles.at("home").sources.at(0);
  source.sources = {R"(C:\Users\owner)"};
  source.snapshot_paths = {R"(C:\Users\owner)"};
  const Snapshot windows = snapshot({R"(C:\Users\owner)"});
  const RunContext in_place = context();
  auto placed = run_restore_step(configuration, in_place, home().primary(), std::span(&windows, 1), RestoreOptions{});
  ASSERT_TRUE(placed);
  EXPECT_FALSE(*placed);
  EXPECT_EQ(all_results(in_place), std::vector<RunResult>{r::NoPlace{R"(C:\Users\owner)"}});
  EXPECT_TRUE(restores().empty());

  // A snapshot of no configured source, taken on another system, has no place here either.
  const Snapshot other = snapshot({"/srv/photos", R"(\\nas\photos)"});
  const RunContext unsourced = context();
  auto refused = run_restore_step(configuration, unsourced, home().primary(), std::span(&other, 1), RestoreOptions{});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(all_results(unsourced), std::vector<RunResult>{r::NoPlace{R"(/srv/photos, \\nas\photos)"}});
  EXPECT_TRUE(restores().empty());
}

TEST_F(RestoreStep, AFailedRestoreIsNotRestored) {
  runner->outputs["restore"] = RusticOutput{.exit_code = 1, .success = false};
  const Snapshot taken = snapshot({"/home/owner"});
  auto failed = run_restore_step(configuration, context(), home().primary(), std::span(&taken, 1),
                                 RestoreOptions{.to = folder("restored")});
  ASSERT_FALSE(failed);
  const auto* error = std::get_if<EngineError::NotRestored>(&std::get<EngineError>(failed.error()).reason);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->path, "/home/owner");
}

TEST_F(RestoreStep, ATestRestoreCountsTheDumpAndComparesEachPath) {
  auto folders = std::make_shared<FolderMakingRunner>();
  folders->files_line = "Files: 3 to restore, 10 unchanged, 10 verified, 1 to modify, 2 additional\n";
  configuration.services->runner = folders;
  const auto existing = folder("data");
  std::filesystem::create_directories(existing);
  const std::string absent = (existing / "new" / "deeper").string();
  const Snapshot taken = snapshot({existing.string(), absent});
  const RunContext tested = context();
  ASSERT_TRUE(run_test_restore_step(configuration, tested, home().primary(), std::span(&taken, 1)));
  const RestoreCounts counts{.create = 3, .replace = 1, .keep = 20, .additional = 2};
  const std::vector<RunResult> expected{
      r::TestRestored{"home", "01234567", 4096, {{existing.string(), counts}, {absent, counts}}}};
  EXPECT_EQ(all_results(tested), expected);
  // The folders that the comparison made below the existing one are gone; that one stays.
  EXPECT_TRUE(std::filesystem::is_directory(existing));
  EXPECT_FALSE(std::filesystem::exists(existing / "new"));
  std::vector<std::string> commands;
  for (const auto& args : folders->invocations) commands.push_back(args.front());
  EXPECT_EQ(std::ranges::count(commands, "dump"), 1);
  const auto dump = std::ranges::find(folders->invocations, "dump", [](const auto& args) { return args.front(); });
  ASSERT_NE(dump, folders->invocations.end());
  EXPECT_EQ(*dump, (std::vector<std::string>{"dump", "--archive", "tar", "--", taken.id.text}));
  EXPECT_EQ(std::ranges::count(commands, "restore"), 2);
}

TEST_F(RestoreStep, EveryRepositoryUnreadableNamesThemWithPasswordsMasked) {
  configuration.profiles.at("home").location = "rest:https://owner:secret@nas.example/home";
  runner->output = RusticOutput{.exit_code = 1, .success = false};
  const RunContext searching = context();
  auto found = find_restore_snapshots(configuration, searching, std::nullopt, {{"/home/owner"}}, RestoreOptions{});
  ASSERT_FALSE(found);
  const auto* unreadable = found.error().get<EngineError::Unreadable>();
  ASSERT_NE(unreadable, nullptr);
  EXPECT_EQ(unreadable->repos.find("secret"), std::string::npos) << unreadable->repos;
  EXPECT_TRUE(unreadable->repos.starts_with("home at ")) << unreadable->repos;
  EXPECT_NE(unreadable->repos.find("; a at /r/a: "), std::string::npos) << unreadable->repos;
  // The targets that cannot be listed are reported; the primary is not.
  std::vector<std::string> unavailable;
  for (const auto& result : all_results(searching)) {
    if (const auto* entry = std::get_if<run_result::Unavailable>(&result)) unavailable.push_back(entry->repo);
  }
  EXPECT_EQ(unavailable, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quarrytide
