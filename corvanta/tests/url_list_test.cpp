#include <corvanta/url_list.hpp>

#include <gtest/gtest.h>

#include <corvanta/redact.hpp>

namespace corvanta {
namespace {

using Pieces = std::vector<std::string>;

TEST(SplitUrlList, CutsBeforeEachNewScheme) {
  struct Case {
    std::string text;
    Pieces pieces;
  };
  const Case cases[] = {
      {"json://a, xml://b ;ntfy://c", {"json://a", "xml://b", "ntfy://c"}},
      {"json://a\nxml://b", {"json://a", "xml://b"}},
      {"json://a\n", {"json://a"}},
      {"json://a\n\nxyz", {"json://a", "xyz"}},
      {"xx json://a", {"json://a"}},
      {"json://a,", {"json://a,"}},
      {"json://a/x?y=1,2 slack://t/u/v", {"json://a/x?y=1,2", "slack://t/u/v"}},
      {"json://a" + std::string(40, ' ') + "xml://b", {"json://a" + std::string(8, ' '), "xml://b"}},
      {"no-scheme-here", {"no-scheme-here"}},
      {"a b;c", {"a", "b", "c"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_url_list(c.text), c.pieces) << c.text;
}

constexpr std::string_view later_schemes[] = {"later"};

TEST(ParseUrlList, ReportsEachUnusablePieceUnderItsRedactedForm) {
  // A service whose URL reader is not part of the build.
  const std::vector<CustomScheme> unbuilt = {
      {std::make_shared<const ServiceDescriptor>(
           ServiceDescriptor{.id = "later", .name = "Later", .schemes = later_schemes}),
       nullptr}};
  std::vector<DeliveryTarget> targets;
  const auto errors = parse_url_list(targets, unbuilt, "later://a, LATER://b ;later://c");
  EXPECT_TRUE(targets.empty());
  std::vector<std::string> texts;
  for (const Error& error : errors) texts.push_back(fmt_notify_error(error));
  EXPECT_EQ(texts, (Pieces{"later://a/...: unsupported: the Later service is not available in this build",
                           "LATER://b/...: unsupported: the Later service is not available in this build",
                           "later://c/...: unsupported: the Later service is not available in this build"}));

  const auto invalid = parse_url_list(targets, {}, "no-scheme-here");
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(fmt_notify_error(invalid[0]), "<url>: invalid URL: <url>");

  const auto unknown = parse_url_list(targets, {}, "gopher://user:secret@host/x");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(fmt_notify_error(unknown[0]), "gopher://host/...: unsupported URL scheme: gopher://");

  EXPECT_TRUE(parse_url_list(targets, {}, "").empty());
}

class RecordingService final : public Service {
 public:
  explicit RecordingService(std::string url) : url_(std::move(url)) {}
  std::string describe() const override { return url_; }
  Plan send(SendContext& /*context*/, const PieceContext& /*piece*/) const override { return Plan::done(); }

 private:
  std::string url_;
};

std::expected<std::unique_ptr<Service>, Error> parse_recording_url(const NotifyUrl& url) {
  return std::make_unique<RecordingService>(url.raw);
}

constexpr std::string_view custom_schemes_list[] = {"myhook", "windows"};

TEST(ParseUrlList, UsesRegisteredSchemesAfterBuiltInOnes) {
  const std::vector<CustomScheme> custom = {
      {std::make_shared<const ServiceDescriptor>(ServiceDescriptor{
           .id = "myhook", .name = "My Hook", .schemes = custom_schemes_list, .parse_url = parse_recording_url}),
       nullptr}};
  std::vector<DeliveryTarget> targets;
  const auto errors = parse_url_list(targets, custom, "MyHook://h/#general windows://taken");
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].service->describe(), "MyHook://h/%23general");
  EXPECT_EQ(targets[0].schema, "myhook");
  EXPECT_EQ(targets[1].descriptor->id, "windows");  // a built-in scheme cannot be taken over
}

TEST(BuildTargetFromText, OffersUnknownSchemesToNativeReaders) {
  const auto target = build_target_from_text("https://ntfy.sh/alerts", {});
  ASSERT_TRUE(target);
  EXPECT_EQ(target->descriptor->id, "ntfy");
  EXPECT_EQ(target->schema, "ntfys");
  const auto other = build_target_from_text("https://example.com/alerts", {});
  ASSERT_FALSE(other);
  EXPECT_EQ(fmt_notify_error(other.error()), "unsupported URL scheme: https://");
}

TEST(UrlSchemeOf, TakesAShortAlphanumericRunBeforeTheSeparator) {
  EXPECT_EQ(url_scheme_of("JSON://h"), "json");
  EXPECT_EQ(url_scheme_of("json:/h"), std::nullopt);
  EXPECT_EQ(url_scheme_of(std::string(33, 'a') + "://h"), std::nullopt);
  EXPECT_EQ(url_scheme_of(std::string(32, 'a') + "://h"), std::string(32, 'a'));
  EXPECT_EQ(url_scheme_of("://h"), std::nullopt);
  EXPECT_EQ(url_scheme_of("js-on://h"), std::nullopt);
}

TEST(FindBuiltinService, IgnoresAsciiCase) {
  const ServiceDescriptor* json = find_builtin_service("json");
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(json->id, "json");
  EXPECT_EQ(find_builtin_service("JSON"), json);
  EXPECT_EQ(find_builtin_service("JsonS"), json);
  EXPECT_EQ(find_builtin_service("KDE")->id, "dbus");
  EXPECT_EQ(find_builtin_service("tgram")->name, "Telegram");
  EXPECT_EQ(find_builtin_service("gopher"), nullptr);
}

TEST(Registry, HoldsSeventeenServicesSortedById) {
  const auto services = builtin_services();
  ASSERT_EQ(services.size(), 17u);
  for (std::size_t i = 1; i < services.size(); ++i) EXPECT_LT(services[i - 1].id, services[i].id);
  const ServiceDescriptor* slack = find_builtin_service("slack");
  EXPECT_EQ(slack->min_interval, Duration::from_millis(1200));
  EXPECT_EQ(slack->body_formats.front(), BodyFormat::Markdown);
  EXPECT_EQ(slack->body_max, 35000u);
  const ServiceDescriptor* signal = find_builtin_service("signals");
  EXPECT_EQ(signal->title_max, 0u);
  EXPECT_TRUE(signal->attachments);
  EXPECT_FALSE(find_builtin_service("gotify")->attachments);
  EXPECT_EQ(find_builtin_service("windows")->max_lines, 2u);
  EXPECT_EQ(find_builtin_service("hassio")->url_templates.size(), 12u);
  EXPECT_EQ(find_builtin_service("signal")->url_templates.size(), 12u);
}

TEST(RedactUrlForLog, HidesCredentialsPathsAndSecretHosts) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"no scheme", "<url>"},
      {"JSON://user:pass@host:8080/path?token=x", "JSON://host:8080/..."},
      {"slack://T000/B000/XXXX", "slack://***/..."},
      {"tgram://123:abc/chat", "tgram://***/..."},
      {"pover://userkey@apptoken", "pover://***/..."},
      {"ntfy://topic", "ntfy://topic/..."},
      {"json://user:pa/ss@host/x", "json://***/..."},
      {"json://[::1]:80/x", "json://[::1]:80/..."},
      {"gopher://a@b", "gopher://b/..."},
      {"json://user:pa@127.0.0.1@hooks.example.invalid:8443/x", "json://hooks.example.invalid:8443/..."},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url_for_log(c.text), c.redacted) << c.text;
}

}  // namespace
}  // namespace corvanta
