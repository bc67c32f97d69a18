// The pure parts of the repository steps, and the steps that must not run rustic.
#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "engine/forget_step.hpp"
#include "engine/maintenance_step.hpp"
#include "engine/repo_creation.hpp"
#include "engine/result_text.hpp"
#include "engine/rustic_steps.hpp"

namespace quarrytide {
namespace {

namespace r = run_result;
using Args = std::vector<std::string>;

// Each path key becomes its own `--filter-paths-exact` option before `forget`, with commas kept as
// they are; then `--json`, then one `--keep-id` pair per id. The `--log-level` seen in logged
// calls is not part of this list.
TEST(ForgetArguments, EachKeptIdHasItsOwnOption) {
  EXPECT_EQ(forget_arguments({"/a,/b"}, {"X", "Y"}),
            (Args{"--filter-paths-exact=/a,/b", "forget", "--json", "--keep-id", "X", "--keep-id", "Y"}));
  EXPECT_EQ(forget_arguments({"/a", "/c"}, {}),
            (Args{"--filter-paths-exact=/a", "--filter-paths-exact=/c", "forget", "--json"}));
  // A value that begins with "-" stays one.
  EXPECT_EQ(forget_arguments({"-a"}, {}), (Args{"--filter-paths-exact=-a", "forget", "--json"}));
}

// Builds a snapshot with one path and no hostname or summary.
Snapshot snapshot(std::string id, std::int64_t time, std::string path) {
  return Snapshot{.id = {std::move(id)}, .time = {time, 0}, .paths = {std::move(path)}};
}

TEST(HeldForCopies, ASnapshotIsHeldAsSoonAsOneTargetLacksIt) {
  const std::vector<Snapshot> primary{snapshot("aa01", 1, "/h"), snapshot("aa02", 2, "/h"),
                                      snapshot("aa03", 3, "/h"), snapshot("aa04", 1, "/e")};
  RunState state;
  // With no stored copy watermarks, no snapshot is held.
  EXPECT_TRUE(held_for_copies(state, primary).empty());  // no copy stored watermarks
  // Target a has /h copied up to time 3 and /e up to time 1; target b has /h only up to time 1 and
  // no /e entry.
  state.copy_watermarks["a"] = {{"/h", {3, 0}}, {"/e", {1, 0}}};
  state.copy_watermarks["b"] = {{"/h", {1, 0}}};
  const auto held = held_for_copies(state, primary);
  ASSERT_EQ(held.size(), 3u);  // "/e" is missing in b: all of its snapshots lack too
  // aa01 at time 1 is within both watermarks, so it is not held; aa02 and aa03 are later than b's
  // 1, so they are; the result keeps the primary's order.
  EXPECT_EQ(held[0].id.text, "aa02");
  EXPECT_EQ(held[1].id.text, "aa03");
  EXPECT_EQ(held[2].id.text, "aa04");
}

TEST(PruneFigures, SizesComeAfterTheBlobCount) {
  const std::vector<std::string> lines{"to delete:          0 packs,         3 blobs,     1.0 KiB",
                                       "total prune:                          3 blobs,     1.0 KiB",
                                       "remaining:                           12 blobs,   2.5 MiB, more",
                                       "unused size after prune:        0 B (0.00% of remaining size)"};
  // The freed figure, the remaining text after the blob count and the unused size before its
  // parenthesis make up `Freed`.
  const auto freed = read_prune_figures(lines);
  ASSERT_TRUE(freed);
  EXPECT_EQ(*freed, (Freed{"1.0 KiB", "2.5 MiB, more", "0 B"}));
  // Without the line giving the unused size, no figures are returned.
  EXPECT_FALSE(read_prune_figures(std::span(lines).first(3)));
}

// Percent counts in hundredths of a percent, so 550 prints as "5.5%" and 10001 is over 100%. A
// subset needs 1 ≤ part ≤ total, with total above zero, and zero bytes is refused.
TEST(CheckArguments, ReadingsGiveTheirSubsetAndEmptyOnesAreRefused) {
  using Sample = CheckReading::Sample;
  struct Case {
    CheckReading reading;
    std::optional<Args> args;
  } cases[] = {
      {{CheckReading::Structure{}}, Args{"check"}},
      {{CheckReading::Subset{3, 10}}, Args{"check", "--read-data", "--read-data-subset", "3/10"}},
      {{Sample{{SampleSize::Percent{550}}}}, Args{"check", "--read-data", "--read-data-subset", "5.5%"}},
      {{Sample{{SampleSize::Bytes{1048576}}}}, Args{"check", "--read-data", "--read-data-subset", "1048576"}},
      {{Sample{{SampleSize::All{}}}}, Args{"check", "--read-data", "--read-data-subset", "all"}},
      {{CheckReading::Subset{0, 10}}, std::nullopt},
      {{CheckReading::Subset{1, 0}}, std::nullopt},
      {{CheckReading::Subset{11, 10}}, std::nullopt},
      {{Sample{{SampleSize::Percent{0}}}}, std::nullopt},
      {{Sample{{SampleSize::Percent{10001}}}}, std::nullopt},
      {{Sample{{SampleSize::Bytes{0}}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto args = check_arguments("nas", c.reading);
    // An empty result is compared as `nullopt`; the reading's text labels any case that fails.
    EXPECT_EQ(args ? std::optional(*args) : std::nullopt, c.args) << check_reading_text(c.reading);
  }
}

struct RepoStepRules : EngineFixture {};

// Without a keep rule, forget has nothing to do, so it reports that it keeps everything and calls
// no rustic.
TEST_F(RepoStepRules, AForgetWithoutAKeepRuleRunsNoRustic) {
  configuration.profiles.at("a").has_keep_rule = false;
  auto scope = std::make_shared<RunScope>(RunScope{home(), request::Backup{}});
  const RunContext context = new_run_context(scope, nullptr);
  run_forget_step(configuration, context, Repository{&configuration.profiles.at("a")}, {});
  EXPECT_TRUE(runner->invocations.empty());
  EXPECT_EQ(step_results(context, std::nullopt), (std::vector<RunResult>{r::KeepsEverything{"a"}}));
}

// The fixture's profile has no source paths, so forget cannot choose snapshots and fails before
// any invocation.
TEST_F(RepoStepRules, AForgetWithoutSourcePathsFailsBeforeRustic) {
  auto scope = std::make_shared<RunScope>(RunScope{home(), request::Backup{}});
  const RunContext context = new_run_context(scope, nullptr);
  run_forget_step(configuration, context, Repository{&configuration.profiles.at("a")}, {});
  EXPECT_TRUE(runner->invocations.empty());
  const auto results = step_results(context, std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  const auto* failed = std::get_if<r::Failed>(&results[0]);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, "cannot forget in a: the collection has no source paths to choose its snapshots by");
}

// `--` ends the options, so an id or path that starts with "-" cannot be read as an option; the
// path follows the id after ":" with its space intact.
TEST_F(RepoStepRules, ADumpNamesItsTargetAfterTheEndOfOptions) {
  const Repository repository{&configuration.profiles.at("a")};
  const std::string id(64, 'c');
  const struct {
    std::optional<std::string> path;
    DumpArchive archive;
    Args tail;
  } cases[] = {
      {std::nullopt, DumpArchive::Zip, {"dump", "--archive", "zip", "--", id}},
      {"/-x/a b", DumpArchive::Content, {"dump", "--archive", "content", "--", id + ":/-x/a b"}},
  };
  for (const auto& c : cases) {
    const auto invocation = dump_invocation(repository, id, c.path, c.archive);
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->args, c.tail);
    EXPECT_EQ(invocation->profile, "a");
  }
  EXPECT_EQ(dump_arguments(DumpArchive::Tar, "ab12"), (Args{"dump", "--archive", "tar", "--", "ab12"}));
  // A text led by a dash, a three-character text and "latest" are each refused as a snapshot id.
  for (const char* refused : {"-Pother", "abc", "latest"}) {
    EXPECT_FALSE(dump_invocation(repository, refused, std::nullopt, DumpArchive::Zip)) << refused;
  }
}

TEST_F(RepoStepRules, OnlyAMissingRepositoryMayBeCreated) {
  const auto folder = temporary.path() / "repo";
  ProfileModel local{.name = "l", .location = folder.string(), .local_path = folder};
  ProfileModel remote{.name = "r", .location = "rest:http://nas/r"};
  // The error text reports that no repository config file was found.
  const RunnerError no_config{RusticError{RusticError::Failed{
      Failure{"snapshots", "exit 1", "No repository config file found for `rest:http://nas/r`. Please check"}}}};
  const RunnerError password{RusticError{RusticError::Failed{Failure{"snapshots", "exit 1", "wrong password"}}}};

  // With no local folder, creation is allowed whatever the error says.
  EXPECT_EQ(may_create_repository(configuration, {&local}, password), Creatable::Yes);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "config") << "{}";
  // A local folder with a config file is an existing repository and must not be created.
  EXPECT_EQ(may_create_repository(configuration, {&local}, no_config), Creatable::No);
  // A remote location can only be judged by its error: "no config file found" allows creation, and
  // a wrong password does not.
  EXPECT_EQ(may_create_repository(configuration, {&remote}, no_config), Creatable::Yes);
  EXPECT_EQ(may_create_repository(configuration, {&remote}, password), Creatable::No);

  std::filesystem::remove(folder / "config");
  // The mount table makes the temporary folder an unmounted mount point, so the repository's disk
  // is away.
  platform.mounts = {"LABEL=usb " + temporary.path().string() + " ext4 noauto 0 2\n", "22 1 8:1 / / rw - ext4 x rw\n"};
  EXPECT_EQ(may_create_repository(configuration, {&local}, no_config), Creatable::No);
  // The repository's location is reported as being under this unmounted mount point.
  EXPECT_EQ(repository_disk_away(configuration, {&local}), temporary.path());
}

}  // namespace
}  // namespace quarrytide
