// Requests of profiles loaded through the rustic stand-in.
#include <gtest/gtest.h>

#include "engine/requests.hpp"
#include "profiles/standin_profiles_fixture.hpp"

namespace quarrytide {
namespace {

TEST_F(StandinProfiles, ABackupOfOneRepositoryIsRefused) {
  auto configuration = prepare();
  ASSERT_TRUE(configuration) << to_text(configuration.error());

  auto backup = resolve_request_targets(*configuration, {SelectionScope::OneRepository{"home", "home"}},
                                        RunKind::Backup, {});
  ASSERT_FALSE(backup);
  EXPECT_EQ(describe_engine_error(backup.error()), "a backup applies to a whole collection, not to one repository");
}

}  // namespace
}  // namespace quarrytide
