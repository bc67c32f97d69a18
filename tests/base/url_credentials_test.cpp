#include "base/url_credentials.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

TEST(UrlCredentials, PasswordsNeverShowNorStay) {
  struct Case {
    const char* location;
    const char* masked;
    const char* without_password;
  };
  const Case cases[] = {
      {"rest:https://u:p@h:8000/x", "rest:https://u:***@h:8000/x", "rest:https://u@h:8000/x"},
      {"rest:https://u:p/w@h/x", "rest:https://u:***@h/x", "rest:https://u@h/x"},
      {"rest:https://u@h/x", "rest:https://u:***@h/x", "rest:https://u@h/x"},
      {"rest:https://h:8000/x", "rest:https://h:8000/x", "rest:https://h:8000/x"},
      {"/srv/backup/home", "/srv/backup/home", "/srv/backup/home"},
      {"opendal:s3://a:b@c@bucket/x", "opendal:s3://a:***@bucket/x", "opendal:s3://a@bucket/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_location(c.location), c.masked) << c.location;
    EXPECT_EQ(without_url_password(c.location), c.without_password) << c.location;
  }
}

}  // namespace
}  // namespace quarrytide
