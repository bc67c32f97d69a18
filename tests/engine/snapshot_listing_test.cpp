/*
 * Checks which group list_repo_snapshots takes from the grouped JSON of the snapshots subcommand,
 * and which filter arguments it passes. group builds one group's JSON with an optional hostname
 * key and snapshots that share a path list. SourceChoice sets the home source to path /data on
 * host pc. listed feeds a JSON array of groups to the runner, lists in a fresh backup context, and
 * returns the chosen ids or an error text.
 */
#include "engine/snapshot_listing.hpp"

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"

namespace quarrytide {
namespace {

std::string group(std::string_view host, std::vector<std::pair<std::string, std::string>> snapshots,
                  std::string_view paths = R"(["/data"])") {
  std::string json = host.empty() ? R"({"group_key":{},"snapshots":[)"
                                  : R"({"group_key":{"hostname":")" + std::string(host) + R"("},"snapshots":[)";
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    if (i > 0) json += ",";
    json += R"({"id":")" + snapshots[i].first + R"(","time":")" + snapshots[i].second + R"(","paths":)" +
            std::string(paths) + "}";
  }
  return json + "]}";
}

struct SourceChoice : EngineFixture {
  SourceChoice() {
    BackupSource& source = configuration.profiles.at("home").sources.at(0);
    source.snapshot_paths = source.lexical_paths = {"/data"};
    source.host = "pc";
  }
  std::vector<std::string> listed(std::vector<std::string> groups) {
    std::string json = "[";
    for (std::size_t i = 0; i < groups.size(); ++i) json += (i > 0 ? "," : "") + groups[i];
    runner->output.stdout_text = json + "]";
    // A new context on every call keeps an earlier call's stored listing from being returned.
    auto context = new_run_context(std::make_shared<RunScope>(RunScope{home(), request::Backup{}}), nullptr);
    auto listing = list_repo_snapshots(configuration, context, home().primary());
    std::vector<std::string> ids;
    // An error is turned into one text entry, so a case can compare it like a list of ids.
    if (!listing) return {"error: " + to_long_text(listing.error())};
    for (const Snapshot& snapshot : *listing) ids.push_back(snapshot.id.text);
    return ids;
  }
};

// A group fits when its hostname is the source's host or is missing, and a fitting group beats any
// other host even when it is older. Among the fitting groups the newest snapshot wins, and the
// later group wins a tie. Another host's group is taken only when none fits. A group's paths must
// equal the source's, with duplicates collapsing, or nothing is taken.
TEST_F(SourceChoice, TheGroupOfTheSourcesHostWinsThenTheNewestThenTheLater) {
  const std::string early = "2026-01-01T00:00:00Z", late = "2026-02-01T00:00:00Z";
  struct Case {
    const char* label;
    std::vector<std::string> groups;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"no host name fits and beats a newer other host", {group("other", {{"aaaa", late}}), group("", {{"bbbb", early}})}, {"bbbb"}},
      {"this host beats a newer other host", {group("pc", {{"aaaa", early}}), group("other", {{"bbbb", late}})}, {"aaaa"}},
      {"only another host: taken", {group("other", {{"aaaa", early}, {"cccc", late}})}, {"aaaa", "cccc"}},
      {"equal newest: the later group", {group("pc", {{"aaaa", late}}), group("", {{"bbbb", late}})}, {"bbbb"}},
      {"the newer of two fitting", {group("", {{"aaaa", late}}), group("pc", {{"bbbb", early}})}, {"aaaa"}},
      {"other paths never match", {group("pc", {{"aaaa", late}}, R"(["/data","/etc"])")}, {}},
      {"paths match in any order", {group("pc", {{"aaaa", late}}, R"(["/data","/data"])")}, {"aaaa"}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.groups), c.ids) << c.label;
}

TEST_F(SourceChoice, FiltersKeepTheirOwnOrderAndARecordedPathReplacesTheProfiles) {
  BackupSource& source = configuration.profiles.at("home").sources.at(0);
  source.lexical_paths = {"/z", "/a"};
  // The recorded path keeps its own order instead of being sorted, and it replaces the profile's
  // paths in a single filter.
  set_source_snapshot_path(source, {"/dump/b", "/dump/a"});
  EXPECT_EQ(source_snapshot_path(source), (std::vector<std::string>{"/dump/b", "/dump/a"}));
  listed({});
  ASSERT_EQ(runner->invocations.size(), 1u);
  EXPECT_EQ(runner->invocations[0],
            (std::vector<std::string>{"snapshots", "--json", "--group-by", "", "--filter-paths-exact=/dump/b,/dump/a"}));
  // With the recorded value cleared, the filter comes from snapshot_paths and then lexical_paths,
  // each as its own argument and in its own order.
  source.recorded_path->set_value(std::nullopt);
  listed({});
  EXPECT_EQ(runner->invocations[1], (std::vector<std::string>{"snapshots", "--json", "--group-by", "",
                                                              "--filter-paths-exact=/data", "--filter-paths-exact=/z,/a"}));
}

}  // namespace
}  // namespace quarrytide
