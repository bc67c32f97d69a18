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

TEST(UrlCredentials, PasswordsInFreeTextAreMasked) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"Backend `rest:https://u:pass/word@h:8000/repo` cannot be reached.",
       "Backend `rest:https://u:***@h:8000/repo` cannot be reached."},
      {"at rest:https://u:p@ss@h/x now", "at rest:https://u:***@h/x now"},
      {"open https://u:a:b:c@h/x", "open https://u:***@h/x"},
      {"open rest:https://h:8000/x and /srv/x, mail me@example.org",
       "open rest:https://h:8000/x and /srv/x, mail me@example.org"},
      {"copy rest:https://a:one@h/x to opendal:s3://b:two@bucket/y\tdone",
       "copy rest:https://a:***@h/x to opendal:s3://b:***@bucket/y\tdone"},
      {"\"https://u:p@h/x\" and 'sftp://v:q@host:22/y'", "\"https://u:***@h/x\" and 'sftp://v:***@host:22/y'"},
      {"trailing https://u:p@h", "trailing https://u:***@h"},
      {"https://u:p@h/a,https://v:q@h/b", "https://u:***@h/b"},
      {"no url here: ://", "no url here: ://"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_url_passwords(c.text), c.masked) << c.text;
}

}  // namespace
}  // namespace quarrytide
