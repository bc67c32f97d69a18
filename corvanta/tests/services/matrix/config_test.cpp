#include "services/matrix/config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "services/matrix/matrix.hpp"
#include <corvanta/url.hpp>

namespace corvanta::matrix {
namespace {

const std::string t2bot_id = std::string(60, 'a') + "Z019";  // 64 letters and digits

std::expected<Config, Error> parse(const std::string& text) {
  const auto url = parse_common_url_options(text, false);
  if (!url) return std::unexpected(Error(Error::InvalidUrl{text}));
  return parse_matrix_config(*url);
}

std::string error_of(const std::string& text) {
  const auto parsed = parse(text);
  return parsed ? "parsed" : fmt_notify_error(parsed.error());
}

TEST(MatrixConfig, UrlForms) {
  struct Case {
    std::string url;
    MatrixWebhookMode mode;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::vector<std::string> rooms;
    std::vector<std::string> users;
  };
  using enum MatrixWebhookMode;
  const Case cases[] = {
      {"matrix://" + t2bot_id, T2bot, std::nullopt, t2bot_id, {}, {}},
      {"matrix://bob:pw@hs.example/%23room", Off, "bob", "pw", {"#room"}, {}},
      {"matrixs://bob:pw@hs.example/!r?mode=", Empty, "bob", "pw", {"!r"}, {}},
      {"matrixs://bob:pw@hs.example/!r?mode=OFF", Off, "bob", "pw", {"!r"}, {}},
      {"matrix://tok@hs.example/!r", Off, std::nullopt, "tok", {"!r"}, {}},
      {"matrix://bob:pw@hs.example/!r?token=t0k", Off, "bob", "t0k", {"!r"}, {}},
      {"matrix://bob:@hs.example/!r", Off, std::nullopt, "bob", {"!r"}, {}},
      {"matrix://t@hs.example/@alice:example/%40bob/%23room:example/!id:example/room", Off, std::nullopt, "t",
       {"#room:example", "!id:example", "room"}, {"@alice:example", "@bob"}},
      {"matrix://t@hs.example/!r?to=%23b,@c%3B%23a", Off, std::nullopt, "t", {"!r", "#a", "#b"}, {"@c"}},
      {"matrix://u:p@hs.example/?mode=hookshot", Hookshot, "u", "p", {}, {}},
  };
  for (const Case& c : cases) {
    const auto config = parse(c.url);
    ASSERT_TRUE(config) << c.url << ": " << fmt_notify_error(config.error());
    EXPECT_EQ(config->mode, c.mode) << c.url;
    EXPECT_EQ(config->user, c.user) << c.url;
    EXPECT_EQ(config->password, c.password) << c.url;
    EXPECT_EQ(config->rooms, c.rooms) << c.url;
    EXPECT_EQ(config->users, c.users) << c.url;
  }
}

TEST(MatrixConfig, OptionsAndTheirDefaults) {
  const auto plain = parse("matrix://t@hs.example/!r");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->version, MatrixVersion::V3);
  EXPECT_EQ(plain->msgtype, "text");
  EXPECT_EQ(plain->webhook_path, "/webhook");
  EXPECT_TRUE(plain->discovery && plain->hsreq && plain->e2ee);
  EXPECT_FALSE(plain->include_image || plain->autoverify);

  const auto set = parse("matrix://t@hs.example:8448/!r?v=2&msgtype=Notice&path=hooks/&image=yes&hsreq=no&e2ee=maybe"
                         "&keystore=/var/lib/k");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->version, MatrixVersion::V2);
  EXPECT_EQ(set->msgtype, "notice");
  EXPECT_EQ(set->webhook_path, "/hooks");
  EXPECT_EQ(set->port, 8448);
  EXPECT_TRUE(set->include_image);
  EXPECT_FALSE(set->hsreq);
  EXPECT_FALSE(set->e2ee);  // an unknown word is no
  EXPECT_EQ(set->keystore, "/var/lib/k");

  EXPECT_EQ(parse("matrix://t@hs.example/!r?path=/")->webhook_path, "/");
  EXPECT_FALSE(parse("matrix://u:p@hs.example/?mode=matrix&discovery=yes")->discovery);
}

TEST(MatrixConfig, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"matrix://bob:pw@hs.example/!r?mode=bogus", "Matrix: the mode specified is invalid"},
      {"matrix://bob:pw@hs.example/!r?version=v3", "Matrix: the version specified is invalid"},
      {"matrix://bob:pw@hs.example/!r?version=33", "Matrix: the version specified is invalid"},
      {"matrix://bob:pw@hs.example/!r?msgtype=image", "Matrix: the msgtype specified is invalid"},
      {"matrix://" + t2bot_id.substr(1), "Matrix: an invalid T2Bot/Matrix Webhook ID was specified"},
      {"matrix://" + t2bot_id.substr(1) + "_", "Matrix: an invalid T2Bot/Matrix Webhook ID was specified"},
      {"matrix://bob:pw@bad!host/!r", "Matrix: an invalid Matrix hostname was specified"},
      {"matrix://bob:pw@hs.example:0/!r", "Matrix: an invalid Matrix port was specified"},
      {"matrix://bob:pw@hs.example:99999/!r", "Matrix: an invalid Matrix port was specified"},
      {"matrix://bob:pw@hs.example/!r?keystore=keys", "Matrix: the keystore specified is invalid"},
      {"matrix://bob:pw@hs.example/!r?keystore=/var/../etc", "Matrix: the keystore specified is invalid"},
  };
  for (const auto& [url, error] : cases) EXPECT_EQ(error_of(url), error) << url;
  // In T2bot mode neither the host nor the port is read as such.
  EXPECT_EQ(error_of("matrix://" + t2bot_id + ":0"), "parsed");
}

TEST(MatrixConfig, NativeT2BotAddresses) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://webhooks.t2bot.io/api/v1/matrix/hook/abc_D-1", "matrixs://abc_D-1/?mode=t2bot"},
      {"http://WEBHOOKS.t2bot.io/api/v12/matrix/hook/abc/", "matrixs://abc/?mode=t2bot"},
      {"https://webhooks.t2bot.io/api/v1/matrix/hook/abc?x=1", "matrixs://abc/?x=1&mode=t2bot"},
      {"https://webhooks.t2bot.io/api/v1/matrix/hook/abc/?", std::nullopt},
      {"https://example.com/api/v1/matrix/hook/abc", std::nullopt},
      {"https://webhooks.t2bot.io/api/vx/matrix/hook/abc", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(matrix_native_url(text), expected) << text;
}

TEST(MatrixConfig, IdentityPartsKeepWebhookSecretsApart) {
  const auto t2bot = parse("matrix://" + t2bot_id + "?user=x");
  ASSERT_TRUE(t2bot);
  EXPECT_EQ(matrix_identity_parts(*t2bot),
            (std::vector<std::string>{"matrix", "t2bot", t2bot_id, "80", "", "", ""}));
  const auto hookshot = parse("matrixs://u:p@hs.example:8443/?mode=hookshot&path=/h/");
  EXPECT_EQ(matrix_identity_parts(*hookshot),
            (std::vector<std::string>{"matrixs", "hookshot", "hs.example", "8443", "/h", "u", "p"}));
  const auto off = parse("matrixs://u:p@hs.example/!r?mode=");
  EXPECT_EQ(matrix_identity_parts(*off), (std::vector<std::string>{"matrixs", "", "hs.example", "443", "", "u", "p"}));
}

TEST(MatrixConfig, KeyStoreNamespace) {
  Config config{.secure = true, .host = "hs", .user = "u", .mode = MatrixWebhookMode::Matrix, .webhook_path = ""};
  EXPECT_EQ(url_store_namespace(config), "876472213aab8d8f");
}

TEST(MatrixConfig, DescriptionRedactsSecrets) {
  const auto url = parse_common_url_options("matrixs://bob:SECRETPW@hs.example/%23ops?keystore=/k", false);
  const auto service = parse_matrix_url(*url);
  ASSERT_TRUE(service);
  const std::string text = (*service)->describe();
  EXPECT_EQ(text.find("SECRETPW"), std::string::npos) << text;
  EXPECT_NE(text.find("user: Some(\"bob\"), password: Some(\"***\"), rooms: [\"#ops\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("keystore: Some(\"/k\") }, keystore: None }"), std::string::npos) << text;

  const auto t2bot = parse_matrix_url(*parse_common_url_options("matrix://" + t2bot_id, false));
  const std::string t2bot_text = (*t2bot)->describe();
  EXPECT_EQ(t2bot_text.find(t2bot_id), std::string::npos) << t2bot_text;
}

TEST(MatrixConfig, PlainHttpCredentialsOnlyToOtherMachines) {
  EXPECT_TRUE(credentials_in_clear(*parse("matrix://bob:pw@hs.example/!r")));
  EXPECT_FALSE(credentials_in_clear(*parse("matrixs://bob:pw@hs.example/!r")));
  EXPECT_FALSE(credentials_in_clear(*parse("matrix://bob:pw@localhost/!r")));
  EXPECT_FALSE(credentials_in_clear(*parse("matrix://bob:pw@127.0.0.1/!r")));
  EXPECT_FALSE(credentials_in_clear(*parse("matrix://" + t2bot_id)));
}

}  // namespace
}  // namespace corvanta::matrix
