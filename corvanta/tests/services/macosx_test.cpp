#include "services/macosx.hpp"

#include <gtest/gtest.h>

#include "support/delivery.hpp"
#include "support/fake_machine.hpp"

namespace corvanta {
namespace {

TEST(MacOsx, UrlReading) {
  const testing::UrlCase cases[] = {
      {"macosx://", "MacOSX { include_image: true, sound: None, click: None, sender: None, version: None }"},
      {"macosx://?version=3&sound=&click=https%3A%2F%2Fx.org%2F%3Fa%3D1&sender=com.apple.Terminal&image=no",
       "MacOSX { include_image: false, sound: None, click: Some(\"https://x.org/?a=1\"), sender: "
       "Some(\"com.apple.Terminal\"), version: Some(3) }"},
      {"macosx://?version=%202%20", "version: Some(2)"},
      {"macosx://?version=4", "MacOSX Notification: the terminal-notifier version specified is invalid"},
      {"macosx://?version=abc", "MacOSX Notification: the terminal-notifier version specified is invalid"},
  };
  testing::expect_descriptions(parse_macosx_url, cases);
}

TEST(MacOsx, SendingFailsAtOnceWithoutTouchingTheMachine) {
  auto machine = std::make_shared<testing::FakeMachine>();
  const auto delivery = testing::deliver_with(machine, "macosx://?retry=2", {.title = "T", .body = "B"});
  EXPECT_EQ(delivery.summary(),
            "macosx:// (MacOSX Notification): unsupported: macOS notifications are only "
            "available on macOS");
  EXPECT_EQ(failure_kind_name(failure_retry_class(*delivery.outcomes.at(0).records.at(0).error).kind),
            "invalid_target");
  EXPECT_TRUE(machine->calls.empty());
}

}  // namespace
}  // namespace corvanta
