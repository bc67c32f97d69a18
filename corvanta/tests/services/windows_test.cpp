/*
 * Checks how the Windows notification service reads its URL options into a description, and that a
 * send through it is refused as unsupported before anything reaches the machine.
 */
#include "services/windows.hpp"

#include <gtest/gtest.h>

#include "support/delivery.hpp"
#include "support/fake_machine.hpp"

namespace corvanta {
namespace {

TEST(Windows, UrlsParseWhateverTheirOptions) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // A duration of zero, a negative one or one that is not a number falls back to 12. Any image
  // value other than the default, such as "perhaps", reads as false, just as "no" does.
  for (const Case& c : {Case{"windows://", "Windows { duration: 12, include_image: true }"},
                        Case{"windows://?duration=8&image=no", "Windows { duration: 8, include_image: false }"},
                        Case{"windows://?duration=0", "Windows { duration: 12, include_image: true }"},
                        Case{"windows://?duration=-3&image=perhaps", "Windows { duration: 12, include_image: false }"},
                        Case{"windows://?duration=abc", "Windows { duration: 12, include_image: true }"}}) {
    EXPECT_EQ(testing::parsed_description(parse_windows_url, c.url), c.expected) << c.url;
  }
}

TEST(Windows, SendingFailsAtOnceWithoutTouchingTheMachine) {
  auto machine = std::make_shared<testing::FakeMachine>();
  // The retry option is accepted without a URL error, yet the send still fails.
  const auto delivery = testing::deliver_with(machine, "windows://?retry=3", {.title = "T", .body = "B"});
  EXPECT_TRUE(delivery.url_errors.empty());
  EXPECT_EQ(delivery.summary(),
            "windows:// (Windows Notification): unsupported: Windows notifications are only "
            "available on Windows");
  // The refusal comes before any request, file operation or other call on the fake machine.
  EXPECT_TRUE(machine->calls.empty());
}

}  // namespace
}  // namespace corvanta
