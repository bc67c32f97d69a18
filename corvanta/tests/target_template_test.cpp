/*
 * Tests placeholder substitution, the resolution of template variables from given values, declared
 * defaults and the environment, and value checks. It also expands template URLs into targets
 * through a test service whose parse step records the URL it receives. The fixture gives each
 * template the nonce "n1", so the tokens read "an1t0z", "an1t1z" in declaration order. It also
 * covers a failed expansion turning into a send outcome, and path text expansion.
 */
#include <corvanta/target_template.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/fake_machine.hpp"
#include "support/test_service.hpp"
#include <corvanta/notify.hpp>

namespace corvanta {
namespace {

// In this set the token "aq7t0z" stands for host and "aq7t1z" for token, following the index order
// of the names.
const PlaceholderSet two{"q7", {"host", "token"}};

TEST(Placeholders, SubstitutesKnownTokensOnly) {
  const TemplateVariables values{{"host", "srv"}, {"token", "t0k"}};
  // Only tokens with this set's nonce and an index it holds are replaced. Index 2 is out of range,
  // another nonce is left alone, an overlong index is no token, and a token whose variable has no
  // value stays as written.
  EXPECT_EQ(substitute_placeholders(two, "https://aq7t0z/x/aq7t1z?y=1", values), "https://srv/x/t0k?y=1");
  EXPECT_EQ(substitute_placeholders(two, "aq7t2z aq7t0z", {{"token", "t"}}), "aq7t2z aq7t0z");
  EXPECT_EQ(substitute_placeholders(two, "aq8t0z aq7t12345678901z", values), "aq8t0z aq7t12345678901z");
  EXPECT_EQ(substitute_placeholders(PlaceholderSet{"q7", {}}, "aq7t0z", values), "aq7t0z");
  EXPECT_EQ(placeholder_name(two, "aq7t1z"), "token");
  // placeholder_name needs the whole token, including the closing z.
  EXPECT_EQ(placeholder_name(two, "aq7t1"), std::nullopt);
}

std::vector<TemplateVariable> host_declared() { return {{"host", std::nullopt}}; }

TEST(TemplateVariables, ResolvesFromValuesDefaultsAndEnvironment) {
  TemplateValues values{.environment = std::map<std::string, std::string, std::less<>>{}};
  // With no value and an empty environment, the error is the name of the missing variable.
  EXPECT_EQ(load_template_variables(values, host_declared(), std::nullopt).error(), "host");
  // The variable is read from CORVANTA_TEMPLATE_ plus the upper-cased name, and its value is
  // trimmed.
  values.environment->emplace("CORVANTA_TEMPLATE_HOST", "  env-host ");
  EXPECT_EQ(load_template_variables(values, host_declared(), std::nullopt)->at("host"), "env-host");
  // The given name HOST matches the variable host. A blank value falls through to the environment,
  // and a value for an undeclared name is dropped.
  values.values = {{"HOST", "  "}};
  EXPECT_EQ(load_template_variables(values, host_declared(), std::nullopt)->at("host"), "env-host") << "blank is not given";
  values.values = {{"HOST", "given"}, {"other", "ignored"}};
  const auto given = load_template_variables(values, host_declared(), std::nullopt);
  EXPECT_EQ(given->at("host"), "given");
  EXPECT_FALSE(given->contains("other"));
  // The last argument lists the variables wanted: an empty list requires none, while nullopt
  // requires every declared one, as the first call shows.
  EXPECT_TRUE(load_template_variables({.allow_environment = false}, host_declared(), std::vector<std::string>{})
                  ->empty()) << "a variable not wanted is not required";
  // A declared default fills in when nothing else gives a value.
  EXPECT_EQ(load_template_variables({.allow_environment = false}, {{"host", "dflt"}}, std::nullopt)->at("host"), "dflt");
}

TEST(TemplateVariables, RefusesLongOrControlValues) {
  // 1024 characters are accepted. 1025 characters, a newline or U+2028 are refused, with the
  // variable's name as the error.
  EXPECT_TRUE(check_template_value("v", std::string(1024, 'x')));
  for (const std::string& bad : {std::string(1025, 'x'), std::string("a\nb"), std::string("a\u2028b")}) {
    EXPECT_EQ(check_template_value("v", bad).error(), "v");
  }
}

// The URL the service was last asked to read.
std::optional<NotifyUrl> last_read;

class TemplateExpansion : public ::testing::Test {
 protected:
  // Each test gets its own descriptor, and make points its parse_url at the recording lambda.
  ServiceDescriptor descriptor = testing::test_descriptor();

  TargetTemplate make(std::string_view url_text, std::vector<TemplateVariable> declarations) {
    auto spec = std::make_shared<TemplateSpec>();
    spec->placeholders.nonce = "n1";
    for (const TemplateVariable& d : declarations) spec->placeholders.names.push_back(d.name);
    spec->declarations = std::move(declarations);
    // The lambda captures nothing, so unary plus turns it into a plain function pointer for
    // parse_url; it reaches last_read only because that is a global.
    static const auto parse = [](const NotifyUrl& url) -> std::expected<std::unique_ptr<Service>, Error> {
      last_read = url;
      return std::make_unique<testing::TestService>();
    };
    descriptor.parse_url = +parse;
    return TargetTemplate{.url = *parse_common_url_options(url_text, false), .descriptor = &descriptor, .spec = spec};
  }
  static TemplateValues given(std::vector<std::pair<std::string, std::string>> values) {
    return {.environment = std::map<std::string, std::string, std::less<>>{}, .values = std::move(values)};
  }
};

TEST_F(TemplateExpansion, HostVariablesCarryPortsAndCredentials) {
  const TargetTemplate t = make("test://an1t0z/path?tz=an1t1z&retry=an1t1z", {{"host", {}}, {"zone", {}}});
  // The substituted host text "srv:8443" is split into host and port. "srv:abc" has no numeric
  // port, so it stays whole as the host.
  auto ported = expand_target_templates(t, given({{"host", "srv:8443"}, {"zone", "UTC"}}));
  ASSERT_TRUE(ported);
  EXPECT_EQ(last_read->host, "srv");
  EXPECT_EQ(last_read->port, 8443);
  EXPECT_TRUE(ported->time_zone);
  EXPECT_EQ(ported->retry, 0U) << "options other than tz keep the template's reading";
  ASSERT_TRUE(expand_target_templates(t, given({{"host", "srv:abc"}, {"zone", "UTC"}})));
  EXPECT_EQ(last_read->host, "srv:abc");
  EXPECT_EQ(last_read->port, std::nullopt);

  const TargetTemplate creds = make("test://an1t0z", {{"host", {}}});
  // A user:password@ prefix in the host value becomes credentials, split at the last '@': "p@w"
  // stays the password, and "@srv" with an empty user part stays the host.
  ASSERT_TRUE(expand_target_templates(creds, given({{"host", "bob:pw@srv"}})));
  EXPECT_EQ(last_read->user, "bob");
  EXPECT_EQ(last_read->password, "pw");
  EXPECT_EQ(last_read->host, "srv");
  ASSERT_TRUE(expand_target_templates(creds, given({{"host", "bob:p@w@srv"}})));
  EXPECT_EQ(last_read->password, "p@w");
  EXPECT_EQ(last_read->host, "srv");
  ASSERT_TRUE(expand_target_templates(creds, given({{"host", "@srv"}})));
  EXPECT_EQ(last_read->host, "@srv");
  EXPECT_EQ(last_read->user, std::nullopt);

  // Leaving out the required variable gives a Config error naming the service and the variable.
  auto failed = expand_target_templates(creds, given({}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt_notify_error(failed.error()),
            fmt_notify_error(Error::Config{"Test", "template variable 'host' is not available; entry skipped"}));
}

TEST_F(TemplateExpansion, FailedTemplateBecomesAnOutcome) {
  auto machine = std::make_shared<testing::FakeMachine>();
  Notifier notifier = notifier_with_machine(machine);
  notifier.target_templates.push_back(make("test://an1t0z", {{"host", {}}}));
  // The failed template still yields one outcome, labelled from the template's scheme and the
  // service name, with no attempts and a failing summary. Once the variable is given, the same
  // notifier delivers.
  const auto outcomes = notifier_send(notifier, {.body = "x"}, {.template_values = given({})});
  ASSERT_EQ(outcomes.size(), 1U);
  EXPECT_EQ(outcomes[0].label, "test:// (Test)");
  EXPECT_TRUE(outcomes[0].attempts.empty());
  EXPECT_FALSE(outcome_summary(outcomes));

  const auto delivered = notifier_send(notifier, {.body = "x"}, {.template_values = given({{"host", "srv"}})});
  ASSERT_EQ(delivered.size(), 1U);
  EXPECT_TRUE(outcome_summary(delivered));
}

TEST(ExpandPathText, ReplacesEnvironmentReferences) {
  ::setenv("CORVANTA_PATH_TEST", "/data", 1);
  ::unsetenv("CORVANTA_PATH_UNSET");
  // These rows use the process environment. %NAME%, ${NAME} and $NAME are expanded, single quotes
  // keep text literal, %% and $$ give one sign, and an unset name or a lone $ stays as written.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"%CORVANTA_PATH_TEST%/x", "/data/x"},
      {"${CORVANTA_PATH_TEST}/y", "/data/y"},
      {"$CORVANTA_PATH_TEST/z", "/data/z"},
      {"/a'$CORVANTA_PATH_TEST'", "/a'$CORVANTA_PATH_TEST'"},
      {"/50%%", "/50%"},
      {"/$$", "/$"},
      {"/%CORVANTA_PATH_UNSET%", "/%CORVANTA_PATH_UNSET%"},
      {"/$", "/$"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_path_text(c.text), c.expected) << c.text;
  // A relative path is made absolute against the current folder.
  EXPECT_EQ(expand_path_text("relative/dir"), (std::filesystem::current_path() / "relative/dir").string());
}

}  // namespace
}  // namespace corvanta
