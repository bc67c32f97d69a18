#include <corvanta/target.hpp>

#include <gtest/gtest.h>

#include "warnings.hpp"

namespace corvanta {
namespace {

class FakeService final : public Service {
 public:
  explicit FakeService(AccountIdentity identity) : identity_(std::move(identity)) {}
  std::string describe() const override { return "FakeService"; }
  Plan send(SendContext& /*context*/, const PieceContext& /*piece*/) const override { return Plan::done(); }
  AccountIdentity account_identity() const override { return identity_; }

 private:
  AccountIdentity identity_;
};

std::expected<std::unique_ptr<Service>, Error> parse_fake_url(const NotifyUrl& url) {
  if (url.host == "refuse") return std::unexpected(Error::Config{"Fake", "no such host"});
  if (url.host == "anonymous") return std::make_unique<FakeService>(AccountIdentity::none());
  return std::make_unique<FakeService>(AccountIdentity::no_answer());
}

constexpr std::string_view fake_schemes[] = {"fake", "fakes"};
const ServiceDescriptor fake_descriptor{
    .min_interval = Duration::from_millis(1200), .id = "fake", .name = "Fake", .schemes = fake_schemes,
    .parse_url = parse_fake_url};
const ServiceDescriptor unbuilt_descriptor{.id = "unbuilt", .name = "Unbuilt", .schemes = fake_schemes};

DeliveryTarget must_build(std::string_view text) {
  auto target = build_target(text, fake_descriptor, {});
  EXPECT_TRUE(target) << text << ": " << (target ? "" : fmt_notify_error(target.error()));
  return target ? std::move(*target) : DeliveryTarget{};
}

std::string key_of(std::string_view text) { return *must_build(text).identity->key; }

TEST(UrlIdentityKey, JoinsTheUrlPartsWithoutSeparators) {
  using namespace std::string_literals;
  EXPECT_EQ(url_identity_key(*parse_common_url_options("json://u:p@h:8/x/", false)), "jsonpuh8/xi");
  EXPECT_EQ(url_identity_key(*parse_common_url_options("json://h", false)), "json\0\0h\0i"s);
  EXPECT_EQ(key_of("fake://u:p@h:8/x/"), "fakepuh8/xi");
  EXPECT_EQ(key_of("fake://h"), "fake\0\0h\0i"s);
  EXPECT_EQ(key_of("fake://:@h"), "fakeh\0i"s);  // present but empty user and password add nothing
  EXPECT_EQ(key_of("fake://h%41/a%20b"), "fake\0\0hA\0/a bi"s);
  EXPECT_EQ(key_of("fake://host"), key_of("fake://host/"));
  EXPECT_EQ(key_of("fake://host"), key_of("fake://host//"));
  EXPECT_NE(key_of("fake://host"), key_of("fakes://host"));
  EXPECT_NE(key_of("fake://host:80"), key_of("fake://host"));
}

TEST(BuildTarget, TakesTheServiceAnswerForTheIdentity) {
  EXPECT_FALSE(must_build("fake://anonymous").identity->key);
  const NotifyUrl url = *parse_common_url_options("fake://h", false);
  const DeliveryTarget named =
      make_target(fake_descriptor, std::make_unique<FakeService>(AccountIdentity::of({"tgram", "123:abc"})), url);
  EXPECT_EQ(named.identity->key, "tgram123:abc");
}

TEST(BuildTarget, ReadsOptionsIntoTheTarget) {
  struct Case {
    const char* label;
    const char* text;
    std::function<void(const DeliveryTarget&)> check;
  };
  const Case cases[] = {
      {"defaults", "fake://h",
       [](const DeliveryTarget& t) {
         EXPECT_EQ(t.schema, "fake");
         EXPECT_EQ(t.raw_url, "fake://h");
         EXPECT_EQ(t.retry, 0u);
         EXPECT_EQ(t.retry_delay, Duration::from_millis(500));
         EXPECT_FALSE(t.redirect_given);
         EXPECT_FALSE(t.connect_timeout);
         EXPECT_TRUE(t.identity->store_enabled);
         EXPECT_FALSE(t.optional);
         EXPECT_FALSE(t.emojis);
         EXPECT_TRUE(t.tags.empty());
         EXPECT_EQ(t.min_interval, Duration::from_millis(1200));
         EXPECT_EQ(t.overflow, OverflowMode::Upstream);
       }},
      {"retry capped", "fake://h?retry=25", [](const DeliveryTarget& t) { EXPECT_EQ(t.retry, 10u); }},
      {"unusable retry", "fake://h?retry=-1", [](const DeliveryTarget& t) { EXPECT_EQ(t.retry, 0u); }},
      {"long wait", "fake://h?wait=45", [](const DeliveryTarget& t) { EXPECT_EQ(t.retry_delay, Duration::from_seconds(20)); }},
      {"negative wait", "fake://h?wait=-3", [](const DeliveryTarget& t) { EXPECT_EQ(t.retry_delay, Duration::zero()); }},
      {"nan wait", "fake://h?wait=nan", [](const DeliveryTarget& t) { EXPECT_EQ(t.retry_delay, Duration::from_millis(500)); }},
      {"zero cto", "fake://h?cto=0", [](const DeliveryTarget& t) { EXPECT_FALSE(t.connect_timeout); }},
      {"cto", "fake://h?cto=2.5&rto=inf",
       [](const DeliveryTarget& t) {
         EXPECT_EQ(t.connect_timeout, Duration::from_millis(2500));
         EXPECT_FALSE(t.read_timeout);
       }},
      {"huge time-outs are cut", "fake://h?cto=1e10&rto=1e308",
       [](const DeliveryTarget& t) {
         EXPECT_EQ(t.connect_timeout, max_url_timeout);
         EXPECT_EQ(t.read_timeout, max_url_timeout);
       }},
      {"redirect given", "fake://h?redirect=no",
       [](const DeliveryTarget& t) { EXPECT_TRUE(t.redirect_given); EXPECT_FALSE(t.redirect); }},
      {"store off", "fake://h?store=no", [](const DeliveryTarget& t) { EXPECT_FALSE(t.identity->store_enabled); }},
      {"store maybe", "fake://h?store=maybe", [](const DeliveryTarget& t) { EXPECT_TRUE(t.identity->store_enabled); }},
      {"emojis", "fake://h?emojis=maybe", [](const DeliveryTarget& t) { EXPECT_EQ(t.emojis, false); }},
      {"tags", "fake://h?tag=a,b,,A,2:ops",
       [](const DeliveryTarget& t) {
         EXPECT_EQ(t.tags, (std::vector<Tag>{{"a", {}, {}}, {"b", {}, {}}, {"ops", 2, {}}}));
       }},
      {"optional carried", "fake://h?optional=yes", [](const DeliveryTarget& t) { EXPECT_TRUE(t.optional); }},
      {"utc zone", "fake://h?tz=z", [](const DeliveryTarget& t) { EXPECT_TRUE(t.time_zone); }},
      {"format", "fake://h?format=markdown", [](const DeliveryTarget& t) { EXPECT_EQ(t.format, BodyFormat::Markdown); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.check(must_build(c.text));
  }
}

TEST(BuildTarget, RefusesWhatItCannotHonour) {
  struct Case {
    const char* label;
    const ServiceDescriptor* descriptor;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"service refuses", &fake_descriptor, "fake://refuse", "Fake: no such host"},
      {"no parser in this build", &unbuilt_descriptor, "fake://h",
       "unsupported: the Unbuilt service is not available in this build"},
      {"unreadable", &fake_descriptor, "fake://h?a=1\nb", "invalid URL: fake://..."},
      {"zone", &fake_descriptor, "fake://h?tz=Europe/Rome",
       "Fake: An invalid notification timezone (Europe/Rome) was specified."},
  };
  for (const auto& c : cases) {
    auto collector = std::make_shared<WarningCollector>();
    WarningScope scope(collector);
    const auto target = build_target(c.text, *c.descriptor, {});
    ASSERT_FALSE(target) << c.label;
    EXPECT_EQ(fmt_notify_error(target.error()), c.error) << c.label;
  }
}

TEST(CheckTargetTimeZone, RefusesOtherZonesForAnyRoadToATarget) {
  // Template targets reach make_target without build_target, so they check the zone themselves.
  auto url = *parse_common_url_options("fake://h?tz=Europe/Paris", false);
  const auto refused = check_target_time_zone(url, fake_descriptor);
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_notify_error(refused.error()), "Fake: An invalid notification timezone (Europe/Paris) was specified.");
  url.time_zone = " gmt ";
  EXPECT_TRUE(check_target_time_zone(url, fake_descriptor));
  url.time_zone.reset();
  EXPECT_TRUE(check_target_time_zone(url, fake_descriptor));
}

TEST(TargetUid, HashesSaltAndKey) {
  DeliveryTarget target = must_build("fake://h");
  target.identity->key = "bc";
  Asset asset = default_app_identity();
  asset.storage_salt = "a";  // SHA-256 of "abc"
  EXPECT_EQ(target_uid(target, asset), "ba7816bf");
  asset.storage_id_length = 0;
  EXPECT_EQ(target_uid(target, asset), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  asset.storage_id_length = 64;
  EXPECT_EQ(target_uid(target, asset)->size(), 64u);
  asset = default_app_identity();
  target.identity->key = "Key";
  const auto upper = target_uid(target, asset);
  target.identity->key = "key";
  EXPECT_NE(target_uid(target, asset), upper);
  target.identity->key.reset();
  EXPECT_EQ(target_uid(target, asset), std::nullopt);
}

TEST(AssetWithOverrides, AppliesKnownKeysOfTheRightKind) {
  const Asset base = default_app_identity();
  const std::vector<AssetOverride> overrides = {
      {"app_id", std::string("x")},      {"app_id", std::string("y")},
      {"app_desc", true},                {"pgp_autogen", std::string("no")},
      {"image_url_mask", std::string()}, {"image_path_mask", std::string()},
      {"unknown", std::string("z")},     {"storage_path", std::string("~/cache")},
  };
  const Asset asset = asset_with_overrides(base, overrides, [](std::string_view text) {
    return "/home/u" + std::string(text.substr(1));
  });
  EXPECT_EQ(asset.app_id, "y");
  EXPECT_EQ(asset.app_desc, base.app_desc);
  EXPECT_TRUE(asset.pgp_autogen);
  EXPECT_EQ(asset.image_url_mask, std::nullopt);
  EXPECT_EQ(asset.image_path_mask, "");
  EXPECT_EQ(asset.storage_path, "/home/u/cache");
  const std::vector<AssetOverride> flag = {{"pgp_autogen", false}, {"storage_path", std::string()}};
  EXPECT_FALSE(asset_with_overrides(base, flag).pgp_autogen);
  EXPECT_EQ(asset_with_overrides(base, flag).storage_path, std::nullopt);
}

TEST(SetAssetOverrides, EmptyListRemovesThem) {
  DeliveryTarget target = must_build("fake://h");
  set_asset_overrides(target, {{"theme", std::string("dark")}});
  ASSERT_TRUE(target.asset_overrides);
  EXPECT_EQ(target.asset_overrides->size(), 1u);
  set_asset_overrides(target, {});
  EXPECT_FALSE(target.asset_overrides);
}

}  // namespace
}  // namespace corvanta
