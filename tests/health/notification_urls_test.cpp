// The check of notification URLs: every refused URL is named, with its secrets left out, and a
// valid text passes without anything being sent.
#include <gtest/gtest.h>

#include "health/notification_urls.hpp"
#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

TEST(NotificationUrls, CheckNamesEveryRefusedUrl) {
  InLanguage english("en");
  EXPECT_TRUE(check_notification_urls(""));
  EXPECT_TRUE(check_notification_urls("ntfy://ntfy.example.com/backups"));

  const auto one = check_notification_urls("ntfy://ntfy.example.com/backups gopher://user:secret@host/x");
  ASSERT_FALSE(one);
  EXPECT_EQ(describe_notify_error(one.error()),
            "invalid notification URL: gopher://host/...: unsupported URL scheme: gopher://");

  const auto two = check_notification_urls("gopher://host/x; telnet://other/y");
  ASSERT_FALSE(two);
  EXPECT_EQ(debug_notify_error(two.error()),
            "InvalidUrls { urls: \"gopher://host/...: unsupported URL scheme: gopher://; telnet://other/...: unsupported URL scheme: telnet://\" }");
}

TEST(NotificationUrls, ErrorTexts) {
  InLanguage italian("it");
  EXPECT_EQ(describe_notify_error({NotifyError::NoUrls{}}),
            "nessun URL di notifica: imposta QUARRYTIDE_NOTIFY_URLS");
  EXPECT_EQ(describe_notify_error({NotifyError::Failed{"as is"}}), "as is");
}

}  // namespace
}  // namespace quarrytide
