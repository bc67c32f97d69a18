#include "engine/requests.hpp"

#include <gtest/gtest.h>

#include "profiles/selection_fixture.hpp"

namespace quarrytide {
namespace {

TEST_F(Selection, RequestsOfACollection) {
  RestoreOptions options{.from = "usb"};
  auto home = make_collection(configuration, configuration.profiles.at("home"));
  const auto* usb = &configuration.profiles.at("usb");
  struct Case { const char* label; SelectedCollection selected; RunKind kind; std::vector<Request> requests; };
  const Case cases[] = {
      {"backup", {home}, RunKind::Backup, {request::Backup{}}},
      {"copy to every target", {home}, RunKind::Copy, {request::Copy{"home"}}},
      {"copy to one", {home, usb}, RunKind::Copy, {request::Copy{"usb"}}},
      {"prune every repository", {home}, RunKind::Prune, {request::Prune{{"home", "usb"}}}},
      {"check one", {home, usb}, RunKind::Check, {request::Check{{{"usb", std::nullopt}}}}},
      {"re-create the primary", {home}, RunKind::Recreate, {request::Recreate{"home", "usb"}}},
      {"test restore", {home, usb}, RunKind::TestRestore, {request::TestRestore{"usb", {SnapshotPick::Newest{}}}}},
  };
  for (const auto& c : cases) {
    auto requests = collection_requests(c.selected, c.kind, options);
    ASSERT_TRUE(requests) << c.label << ": " << describe_engine_error(requests.error());
    EXPECT_EQ(*requests, c.requests) << c.label;
  }
  auto backup = collection_requests({home, usb}, RunKind::Backup, options);
  ASSERT_FALSE(backup);
  EXPECT_EQ(describe_engine_error(backup.error()), "a backup applies to a whole collection, not to one repository");
}

TEST_F(Selection, ACopyOfEveryCollectionSkipsTheOnesItCannotCopy) {
  configuration.profiles.emplace("solo", collection_profile("solo", {}));
  configuration.profiles.emplace("gone", collection_profile("gone", {"usb"}));
  configuration.profiles.at("gone").local_path = "/nonexistent/gone";
  testing::internal::CaptureStdout();
  auto targets = resolve_request_targets(configuration, {SelectionScope::All{}}, RunKind::Copy, {});
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 2u);
  EXPECT_EQ((*targets)[0].first, "home");
  EXPECT_EQ((*targets)[1].first, "work");
  EXPECT_EQ(log,
            "gone: not copied: the primary is missing: if its disk is unplugged, connect it; if it was deleted, "
            "re-create it\nsolo: not copied: no copy targets\n");

  auto alone = resolve_request_targets(configuration, {SelectionScope::WholeCollection{"solo"}}, RunKind::Copy, {});
  ASSERT_FALSE(alone);
  EXPECT_EQ(describe_engine_error(alone.error()), "no copy targets");
}

}  // namespace
}  // namespace quarrytide
