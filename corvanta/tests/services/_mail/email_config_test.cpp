#include "services/_mail/email_config.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include <corvanta/url.hpp>

namespace corvanta {
namespace {

std::expected<Email, Error> parse(std::string_view text) {
  const auto url = parse_common_url_options(text, false);
  if (!url) return std::unexpected(Error::InvalidUrl{std::string(text)});
  return parse_email_url(*url);
}

// Server, security, login, sender and To recipients in one line.
std::string summary(const std::expected<Email, Error>& email) {
  if (!email) return fmt_notify_error(email.error());
  std::string targets;
  for (const EmailTarget& target : email->targets) {
    targets += (targets.empty() ? "" : ", ") + name_source_debug(target.name) + " " + target.address;
  }
  return fmt::format("{}:{} {} user={} from={} {} to=[{}]", email->smtp_host, email->port, secure_mode_debug(email->mode),
                     email->user.value_or("-"), email->from_addr, name_source_debug(email->from_name), targets);
}

}  // namespace

void PrintTo(const AddressName& entry, std::ostream* out) {
  *out << entry.address << " " << name_source_debug(entry.name);
}

namespace {

struct UrlCase {
  const char* url;
  const char* expected;
};

void check(std::initializer_list<UrlCase> cases) {
  for (const UrlCase& c : cases) EXPECT_EQ(summary(parse(c.url)), c.expected) << c.url;
}

TEST(EmailUrl, ProviderPresets) {
  check({
      {"mailto://alice:pw@gmail.com",
       "smtp.gmail.com:587 StartTls user=alice@gmail.com from=alice@gmail.com AppId to=[None alice@gmail.com]"},
      {"mailto://bob%40googlemail.com:pw@gmail.com",
       "smtp.gmail.com:587 StartTls user=bob@googlemail.com from=bob@googlemail.com AppId to=[None bob@googlemail.com]"},
      {"mailto://alice:pw@gmail.com:2525?mode=ssl",
       "smtp.gmail.com:2525 Ssl user=alice@gmail.com from=alice@gmail.com AppId to=[None alice@gmail.com]"},
      {"mailto://alice:pw@yandex.ru", "smtp.yandex.ru:465 Ssl user=alice from=alice@yandex.ru AppId to=[None alice@yandex.ru]"},
      {"mailto://alice%40yandex.ru:pw@yandex.ru",
       "smtp.yandex.ru:465 Ssl user=alice from=alice@yandex.ru AppId to=[None alice@yandex.ru]"},
      {"mailto://localhost", "localhost:25 Insecure user=- from=root@localhost None to=[None root@localhost]"},
      {"mailto://bob:pw@example.org", "example.org:25 Insecure user=bob from=bob@example.org AppId to=[None bob@example.org]"},
      {"mailtos://bob:pw@example.org",
       "example.org:587 StartTls user=bob from=bob@example.org AppId to=[None bob@example.org]"},
      // The smtp option skips the presets: the port then follows the secure mode.
      {"mailto://alice:pw@gmail.com?smtp=mail.example.org",
       "mail.example.org:25 Insecure user=alice from=alice@gmail.com AppId to=[None alice@gmail.com]"},
  });
}

TEST(EmailUrl, SenderAndRecipients) {
  check({
      {"mailto://ops%40example.org?from=bot@example.org",
       ":25 Insecure user=- from=bot@example.org None to=[None ops@example.org]"},
      {"mailto://example.org", "E-Mail: an invalid ~From~ email was specified"},
      {"mailto://example.org?name=Bot", "E-Mail: an invalid ~From~ email was specified"},
      {"mailto://bob:pw@example.org?from=bot@example.org&name=Backup%20Bot",
       "example.org:25 Insecure user=bob from=bot@example.org Text(\"Backup Bot\") to=[None bot@example.org]"},
      {"mailto://bob:pw@example.org?name=Backup%20Bot",
       "example.org:25 Insecure user=bob from=bob@example.org Text(\"Backup Bot\") to=[None bob@example.org]"},
      {"mailto://bob:pw@example.org?from=bot@example.org",
       "example.org:25 Insecure user=bob from=bot@example.org None to=[None bot@example.org]"},
      {"mailto://bob:pw@example.org?from=Night%20Bot%20<bot@example.org>",
       "example.org:25 Insecure user=bob from=bot@example.org Text(\"Night Bot\") to=[None bot@example.org]"},
      {"mailto://bob:pw@example.org/ops@x.org/Dev%20Team%20<dev@x.org>?to=ops@x.org",
       "example.org:25 Insecure user=bob from=bob@example.org AppId "
       "to=[None ops@x.org, Text(\"Dev Team\") dev@x.org, None ops@x.org]"},
      // A name never changes the address beside it, however long or foreign.
      {"mailto://bob:pw@example.org?from=bot@example.org&name=Zo%C3%AB%20Backup%20Bot%20Of%20The%20Night%20Shift",
       "example.org:25 Insecure user=bob from=bot@example.org Text(\"Zoë Backup Bot Of The Night Shift\") "
       "to=[None bot@example.org]"},
  });
  const std::string long_name(200, 'n');
  const auto email = parse("mailto://bob:pw@example.org?from=bot@example.org&name=" + long_name);
  ASSERT_TRUE(email);
  EXPECT_EQ(email->from_addr, "bot@example.org");
  EXPECT_EQ(email->from_name, NameSource::of(long_name));
}

TEST(EmailUrl, AddressesNeverCarryCommandText) {
  check({
      // The login taken whole as the sender must be nothing but an address.
      {"mailto://a%40b.org%0D%0ARCPT%20TO%3A%3Cx%40y.org%3E:pw@ops%40example.org",
       "E-Mail: an invalid ~From~ email was specified"},
      {"mailto://a%40b.org:pw@ops%40example.org", "b.org:25 Insecure user=a@b.org from=a@b.org AppId to=[None ops@example.org]"},
      {"mailto://bob:pw@example.org?to=a>b%2Bc@x.org,ok@x.org",
       "example.org:25 Insecure user=bob from=bob@example.org AppId to=[None ok@x.org]"},
      {"mailto://bob:pw@example.org?smtp=bad%20host", "E-Mail: an invalid SMTP server was specified"},
      {"mailto://bob:pw@example.org?smtp=mail.example.org.",
       "mail.example.org:25 Insecure user=bob from=bob@example.org AppId to=[None bob@example.org]"},
  });
}

TEST(EmailUrl, ModesAndPgp) {
  struct Case {
    const char* query;
    const char* expected;
  };
  for (const Case& c : {Case{"mode=SSL", "Ssl 465 None"}, Case{"mode=", "Insecure 25 None"},
                        Case{"mode=tls", "E-Mail: the secure mode specified (tls) is invalid"},
                        Case{"pgp=E", "Insecure 25 Encrypt"}, Case{"pgp=Si", "Insecure 25 Sign"},
                        Case{"pgp=n", "Insecure 25 None"}, Case{"pgp=NONE", "Insecure 25 None"},
                        Case{"pgp=yes", "E-Mail: the Email PGP mode specified (yes) is invalid"},
                        Case{"wkd=yes", "Insecure 25 Encrypt"}, Case{"wkd=yes&pgp=no", "Insecure 25 None"}}) {
    const auto email = parse(std::string("mailto://bob:pw@example.org?") + c.query);
    const std::string seen = email ? fmt::format("{} {} {}", secure_mode_debug(email->mode), email->port,
                                                 pgp_mode_debug(email->pgp))
                                   : fmt_notify_error(email.error());
    EXPECT_EQ(seen, c.expected) << c.query;
  }
  EXPECT_EQ(parse("mailto://bob:pw@example.org")->mode_source, ModeSource::Default);
  EXPECT_EQ(parse("mailto://bob:pw@example.org?mode=insecure")->mode_source, ModeSource::Chosen);
  EXPECT_EQ(parse("mailto://alice:pw@gmail.com")->mode_source, ModeSource::Chosen);
}

TEST(EmailUrl, AddressLists) {
  const auto email = parse(
      "mailto://bob:pw@example.org?from=a@x.org&name=Bot"
      "&cc=a@x.org,b@x.org,B%20One%20<b@x.org>,%22Doe,%20John%22%20<john@x.org>,B%20Two%20<b@x.org>"
      "&bcc=c@x.org&reply=nobody");
  ASSERT_TRUE(email) << fmt_notify_error(email.error());
  EXPECT_EQ(email->cc, (std::vector<std::string>{"a@x.org", "b@x.org", "john@x.org"}));
  EXPECT_EQ(email->bcc, (std::vector<std::string>{"c@x.org"}));
  EXPECT_TRUE(email->reply_to.empty());
  // The last name given wins, and the sender's entry wins over the lists'.
  EXPECT_EQ(email->names, (std::vector<AddressName>{{"a@x.org", NameSource::of("Bot")},
                                                    {"b@x.org", NameSource::of("B Two")},
                                                    {"john@x.org", NameSource::of("Doe, John")},
                                                    {"c@x.org", NameSource::none()}}));
}

TEST(EmailUrl, SmallReaders) {
  EXPECT_EQ(user_head("john doe@x"), "john");
  EXPECT_EQ(user_head("john@x"), "john");
  EXPECT_EQ(user_head("john"), "john");
  EXPECT_EQ(parse_pgp_mode("ENC"), PgpMode::Encrypt);
  EXPECT_EQ(parse_pgp_mode("encrypts"), std::nullopt);
  EXPECT_EQ(parse_pgp_mode("x"), std::nullopt);
  std::vector<AddressName> names{{"a@x.org", NameSource::none()}};
  set_address_name(names, "a@x.org", NameSource::app_id());
  set_address_name(names, "b@x.org", NameSource::of("B"));
  EXPECT_EQ(names, (std::vector<AddressName>{{"a@x.org", NameSource::app_id()}, {"b@x.org", NameSource::of("B")}}));
}

TEST(EmailUrl, DebugTextHidesSecrets) {
  const auto email = parse("mailtos://bob:s3cr3t-marker@example.org?+X-Token=tok-marker&pgpprv=/keys/prv.asc");
  ASSERT_TRUE(email);
  const std::string text = email_config_debug(*email);
  EXPECT_EQ(text,
            "Email { flavor: Email, user: Some(\"bob\"), password: Some(\"***\"), smtp_host: \"example.org\", port: 587, "
            "mode: StartTls, from_name: AppId, from_addr: \"bob@example.org\", targets: [(None, \"bob@example.org\")], "
            "cc: [], bcc: [], reply_to: [], names: [(\"bob@example.org\", AppId)], headers: [(\"X-Token\", \"***\")], "
            "pgp: None, pgp_prv: Some(\"***\"), pgp_pub: None, use_wkd: false, inline: false }");
}

}  // namespace
}  // namespace corvanta
