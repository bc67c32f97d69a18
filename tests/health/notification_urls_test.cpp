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
            "InvalidUrls { urls: \"gopher://host/...: unsupported URL scheme: gopher://; telnet://other/...: unsupported URL scheme: telnet://\", others_reached: false }");
}

TEST(NotificationUrls, ProblemsNameEachUrlByItsPlaceWithoutItsSecret) {
  InLanguage english("en");
  EXPECT_TRUE(notification_url_problems("json://127.0.0.1/hook").empty());
  const auto problems = notification_url_problems("jsn://user:s3cret@host json://127.0.0.1/hook?format=pdf");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].index, 1u);
  EXPECT_TRUE(problems[0].unusable);
  EXPECT_EQ(problems[0].reason, "unsupported URL scheme: jsn://");
  EXPECT_EQ(problems[1].index, 2u);
  EXPECT_FALSE(problems[1].unusable);
  EXPECT_NE(problems[1].reason.find("pdf"), std::string::npos) << problems[1].reason;
  // Text that is no URL at all beside one that is: the split would drop it silently.
  const auto dropped = notification_url_problems("ntfy//s3cret json://127.0.0.1/hook");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].index, 1u);
  EXPECT_TRUE(dropped[0].unusable);
  for (const auto& problem : problems) EXPECT_EQ(problem.reason.find("s3cret"), std::string::npos);
  EXPECT_EQ(dropped[0].reason.find("s3cret"), std::string::npos) << dropped[0].reason;
}

TEST(NotificationUrls, ErrorTexts) {
  InLanguage italian("it");
  EXPECT_EQ(describe_notify_error({NotifyError::NoUrls{}}),
            "nessun URL di notifica: imposta QUARRYTIDE_NOTIFY_URLS");
  EXPECT_EQ(describe_notify_error({NotifyError::Failed{"as is"}}), "as is");
}

}  // namespace
}  // namespace quarrytide
