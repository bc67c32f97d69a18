/*
 * Checks what log_failed_service writes to the system log. When the flag marks the command as
 * running as a service, a failed serve leaves one entry equal to the error's long text. A restart
 * for an update, or a command that is not a service, leaves nothing.
 */
#include "cli/serve_command.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

// A system log that keeps each error text written to it, so the test can count entries and compare
// them.
class RecordingLog final : public sys::SystemLog {
 public:
  std::vector<std::string> entries;
  void write_error(std::string_view text) override { entries.emplace_back(text); }
};

TEST(ServeCommand, AFailedServiceLeavesOneEntryWithItsCauses) {
  const CliError failed{ServeError{std::make_error_code(std::errc::address_in_use)}};
  RecordingLog log;
  log_failed_service(failed, true, log);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0], to_long_text(failed));

  RecordingLog restarting;
  log_failed_service(CliError{ServeError{Restarting{}}}, true, restarting);
  EXPECT_TRUE(restarting.entries.empty()) << "an update's restart is no failure";

  RecordingLog not_a_service;
  log_failed_service(failed, false, not_a_service);
  EXPECT_TRUE(not_a_service.entries.empty());
}

}  // namespace
}  // namespace quarrytide
