/*
 * Tests how hooked sources of the "home" profile learn their snapshot paths from the primary
 * repository's listing. hooked() fills "home" with hooked sources and learn() scripts the runner's
 * JSON answer. learn() then calls learn_hooked_source_paths and reads back each source's recorded
 * path. The cases cover which snapshots count as candidates: their host, path sets already backed
 * up by other profiles, and whether there are enough distinct path sets for the sources. The
 * runner's invocation log shows when no rustic command runs at all.
 */
#include "engine/hooked_sources.hpp"

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "engine/snapshot_listing.hpp"
#include "state/repo_facts.hpp"

namespace quarrytide {
namespace {

// Puts the configured path in sources, snapshot paths and lexical paths, on host "pc", with a
// previous run but no present sources.
BackupSource hooked_source(std::string configured) {
  BackupSource source{.sources = {configured}, .snapshot_paths = {configured}, .lexical_paths = {configured}};
  source.host = "pc";
  source.has_run_before = true;
  source.sources_present = false;
  return source;
}

// `paths` is inserted as raw JSON. `day` follows a fixed prefix ending in 0, so only single digits
// give a well-formed timestamp.
std::string snapshot_json(std::string id, int day, std::string paths, std::string host = "pc") {
  return R"({"id":")" + id + R"(","time":"2026-01-0)" + std::to_string(day) + R"(T00:00:00Z","paths":)" + paths +
         R"(,"hostname":")" + host + R"("})";
}

struct HookedSources : EngineFixture {
  HookedSources() {
    platform.user_config = temporary.path() / "config";
    for (const char* name : {"home", "a", "b"}) {
      write_text_file(temporary.path() / "config/rustic" / (std::string(name) + ".toml"), "");
    }
    // Profile "a" backs up /etc, so a snapshot of ["/etc"] is a known path set rather than a
    // candidate.
    configuration.profiles.at("a").sources = {BackupSource{.snapshot_paths = {"/etc"}, .lexical_paths = {"/etc"}}};
  }
  // Clears "home" first, so each call leaves exactly `count` sources, at /dump/0 up to
  // /dump/{count-1}.
  void hooked(std::size_t count) {
    auto& sources = configuration.profiles.at("home").sources;
    sources.clear();
    for (std::size_t i = 0; i < count; ++i) sources.push_back(hooked_source("/dump/" + std::to_string(i)));
  }
  // Learns from the primary, with rustic answering the given snapshots in one group.
  std::vector<std::optional<std::vector<std::string>>> learn(const std::vector<std::string>& snapshots) {
    // Wraps every given snapshot in one group for host "pc". An empty list yields an empty
    // snapshots array.
    std::string json = R"([{"group_key":{"hostname":"pc"},"snapshots":[)";
    for (std::size_t i = 0; i < snapshots.size(); ++i) json += (i > 0 ? "," : "") + snapshots[i];
    runner->output.stdout_text = json + "]}]";
    auto context = new_run_context(std::make_shared<RunScope>(RunScope{home(), request::Restore{}}), nullptr);
    auto learned = learn_hooked_source_paths(configuration, context, home().primary());
    EXPECT_TRUE(learned);
    std::vector<std::optional<std::vector<std::string>>> paths;
    for (const BackupSource& source : configuration.profiles.at("home").sources) {
      paths.push_back(source.recorded_path->value());
    }
    return paths;
  }
  using Paths = std::vector<std::optional<std::vector<std::string>>>;
  using List = std::vector<std::string>;
};

TEST_F(HookedSources, TheNewestUnknownPathSetsOfThisHostAreAssignedOldestFirst) {
  hooked(1);
  // With one source, only the newest of the two unknown path sets, /tmp/y, is assigned.
  EXPECT_EQ(learn({snapshot_json("aaaa", 1, R"(["/tmp/x"])"), snapshot_json("bbbb", 2, R"(["/tmp/y"])")}),
            (Paths{List{"/tmp/y"}}));
  // Recorded in the store too, under the collection and the configured sources.
  EXPECT_EQ(read_hooked_paths(*configuration.services->store, "home", std::vector<std::string>{"/dump/0"}),
            List{"/tmp/y"});
  // A learned source is not learned again.
  runner->invocations.clear();
  // The source already has a recorded path, so learning again must not call rustic.
  learn({});
  EXPECT_TRUE(runner->invocations.empty());

  hooked(2);
  // The two newest sets are /p3 (day 3) and /p2 (day 2). Assigning oldest first gives /dump/0 the
  // set /p2 and /dump/1 the set /p3.
  EXPECT_EQ(learn({snapshot_json("aaaa", 1, R"(["/p1"])"), snapshot_json("bbbb", 3, R"(["/p3"])"),
                   snapshot_json("cccc", 2, R"(["/p2"])")}),
            (Paths{List{"/p2"}, List{"/p3"}}));
}

TEST_F(HookedSources, SourcesOfProfilesAddedAfterLoadingAreKnownToo) {
  hooked(1);
  write_text_file(temporary.path() / "config/rustic/late.toml", "");
  RusticOutput late = runner->output;
  late.stdout_text = "[repository]\nrepository = \"/r/late\"\n\n[[backup.snapshots]]\nsources = [\"/late/data\"]\n";
  // The late profile's shown config backs up /late/data. That set is therefore known, leaving
  // /tmp/y as the only candidate.
  runner->outputs["show-config"] = late;
  EXPECT_EQ(learn({snapshot_json("aaaa", 1, R"(["/tmp/y"])"), snapshot_json("bbbb", 2, R"(["/late/data"])")}),
            (Paths{List{"/tmp/y"}}));
}

TEST_F(HookedSources, KnownPathSetsOtherHostsAndTooFewCandidatesRecordNothing) {
  hooked(1);
  // /etc is known and /var belongs to another host, so no candidate remains.
  EXPECT_EQ(learn({snapshot_json("aaaa", 1, R"(["/etc"])"), snapshot_json("bbbb", 2, R"(["/var"])", "elsewhere")}),
            (Paths{std::nullopt}));
  hooked(2);
  // Both snapshots share one path set, which cannot be split over two sources.
  EXPECT_EQ(learn({snapshot_json("aaaa", 1, R"(["/x"])"), snapshot_json("bbbb", 2, R"(["/x"])")}),
            (Paths{std::nullopt, std::nullopt}))
      << "one path set for two sources";
  // The unfiltered listing ran with the collection's group-by value and nothing else.
  EXPECT_EQ(runner->invocations.back(), (List{"snapshots", "--json", "--group-by", ""}));

  // A source without the hooked flags, so learn() has nothing to do.
  configuration.profiles.at("home").sources = {BackupSource{.snapshot_paths = {"/data"}}};
  runner->invocations.clear();
  learn({});
  EXPECT_TRUE(runner->invocations.empty()) << "no hooked source: no rustic command";
}

}  // namespace
}  // namespace quarrytide
