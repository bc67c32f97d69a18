// The setup page: the default form for this computer, its choices in the request's language, and
// the card shown once the profiles are saved.
#include "ui/setup_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/utf8_text.hpp"
#include "profiles/configuration.hpp"
#include "server/server_context.hpp"
#include "support/catalog_language.hpp"
#include "support/fake_platform.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_router.hpp"
#include "ui/page_checks.hpp"
#include "ui/page_routes.hpp"
#include "ui/setup_saved.hpp"
#include "web/in_process_exchange.hpp"
#include "web/router.hpp"

namespace quarrytide {
namespace {

// Every capture of `pattern` in `text`, in order.
std::vector<std::string> all_of(const std::string& text, const std::string& pattern) {
  // The pattern is compiled on every call; `(*at)[1]` takes the first capture group of each match,
  // so a pattern without a group gives an empty string per match.
  const std::regex expression(pattern);
  std::vector<std::string> found;
  // Matches do not overlap and come in the order they appear in the text, which lets tests compare
  // whole ordered lists.
  for (std::sregex_iterator at(text.begin(), text.end(), expression), end; at != end; ++at) found.push_back((*at)[1]);
  return found;
}

// The served page over a home folder with Documents and Pictures and a user configuration folder
// holding rustic's profiles.
struct SetupPageTest : testing::Test {
  // Members are built before this body runs, so `folder` already exists here; the profiles folder
  // "config/rustic" must exist, or the setup route redirects instead of serving the form.
  SetupPageTest() {
    std::filesystem::create_directories(folder.path() / "home" / "Documents");
    std::filesystem::create_directories(folder.path() / "home" / "Pictures");
    std::filesystem::create_directories(folder.path() / "config" / "rustic");
    platform.home = folder.path() / "home";
    platform.user_config = folder.path() / "config";
    // A raw pointer: `platform` is declared before `configuration`, so it is destroyed after it.
    configuration.services->platform = &platform;
    // The no-op deleter keeps the server from deleting the fixture's own member; the server must
    // not use this configuration after the fixture ends.
    server->configuration = std::shared_ptr<const Configuration>(&configuration, [](const Configuration*) {});
  }

  // A fresh router per call, built from the page routes over `server`; `pass_through` as the admin
  // guard lets the request reach the setup page without a login.
  WebResponse ask(std::vector<std::pair<std::string, std::string>> headers = {}) {
    const auto router = make_test_router(page_route_bindings(server), {.admin_guard = pass_through});
    return exchange_in_process(*router, "GET", "/setup", std::move(headers));
  }

  // Uses EXPECT rather than ASSERT so the body is still returned and later checks can report on
  // it; each served page must be a 200 HTML answer that parses as HTML5 and holds no inline code.
  std::string page(std::vector<std::pair<std::string, std::string>> headers = {}) {
    const WebResponse answer = ask(std::move(headers));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.headers.get("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(html5_parse_error(answer.body), "");
    EXPECT_EQ(inline_code_in(answer.body), "");
    return answer.body;
  }

  // Renders the form directly from `answers` and the fake platform, skipping the route, with an
  // empty base prefix.
  std::string form(SetupForm answers) {
    std::string out;
    EXPECT_TRUE(render_setup_form(page_data(std::move(answers), platform), "", out));
    return out;
  }

  // Declared first, so English holds for the texts made while the fixture lives; a request's
  // accept-language header can still choose another language for the served page.
  InLanguage english{"en"};
  TemporaryFolder folder;
  FakePlatform platform;
  Configuration configuration;
  std::shared_ptr<ServerContext> server = std::make_shared<ServerContext>();
};

// The order of the storage kinds depends on the language: in Italian nfs and smb come first.
TEST_F(SetupPageTest, OffersTheKindsOfEachRoleInTheRequestsLanguage) {
  const struct {
    const char* language;
    std::vector<std::string> primary;
    std::vector<std::string> groups;
    const char* title;
  } cases[] = {
      {"en",
       {"local", "nfs", "smb", "pcloud", "rest", "s3", "webdav", "dropbox", "gdrive", "onedrive", "rclone"},
       {"Local", "OpenDAL services", "Rclone services"},
       "<title>Set up a backup | Quarrytide</title>"},
      {"it",
       {"nfs", "smb", "local", "s3", "pcloud", "rest", "webdav", "rclone", "dropbox", "gdrive", "onedrive"},
       {"Locale", "Servizi OpenDAL", "Servizi Rclone"},
       "<html lang=\"it\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const std::string body = page({{"accept-language", c.language}});
    EXPECT_TRUE(has(body, c.title));
    // Only lowercase letters and digits are captured, which every kind's value here is.
    EXPECT_EQ(all_of(body, R"re(name="primary" value="([a-z0-9]+)")re"), c.primary);
    std::vector<std::string> target{"none"};
    // The copy target offers "none" first and then the same kinds in the same order, e.g. none,
    // local, nfs, smb for English.
    target.insert(target.end(), c.primary.begin(), c.primary.end());
    EXPECT_EQ(all_of(body, R"re(name="target" value="([a-z0-9]+)")re"), target);
    const auto titles = all_of(body, R"re(<span class="muted">([^<]*)</span><div class="choices">)re");
    // ASSERT, so the slice below never reads past the end; only the first three titles are
    // compared.
    ASSERT_EQ(titles.size(), 6u);
    EXPECT_EQ(std::vector(titles.begin(), titles.begin() + 3), c.groups);
  }
}

TEST_F(SetupPageTest, ProposesTheFirstFreePersonalFolderWithALocalDrive) {
  // With a Documents profile saved already, Documents is taken and the form proposes the next
  // personal folder, Pictures.
  std::ofstream(folder.path() / "config" / "rustic" / "Documents-local.toml") << "";
  const std::string body = page();
  const std::string home = (folder.path() / "home").string();
  EXPECT_TRUE(has(body, "name=\"name\" id=\"setup-name\" value=\"Pictures\" required>"));
  EXPECT_TRUE(has(body, "name=\"source.0\" id=\"setup-source-0\" value=\"" + home + "/Pictures\""));
  EXPECT_TRUE(has(body, "name=\"primary\" value=\"local\" checked>"));
  EXPECT_TRUE(has(body, "name=\"target\" value=\"none\" checked>"));
  // The primary's local panel shows while the target's local panel stays hidden, since the target
  // defaults to none.
  EXPECT_TRUE(has(body, "<div class=\"form-grid\" data-choice=\"primary\" data-value=\"local\">"));
  EXPECT_TRUE(has(body, "<div class=\"form-grid\" data-choice=\"target\" data-value=\"local\" hidden>"));
  // The default drive folder is the home folder's backup folder plus the proposed name.
  EXPECT_TRUE(has(body, "value=\"" + home + "/backup/Pictures\" placeholder=\"/media/backup-disk/backup\""));
  // Fresh passwords, shown as typed.
  EXPECT_EQ(all_of(body, R"re(name="(?:primary|target)\.password" id="[a-z-]+" value="([0-9a-f]{64})")re").size(), 2u);
  EXPECT_TRUE(has(body, "<option value=\"daily\" selected>Daily at midnight</option>"));
  EXPECT_TRUE(has(body, "<section class=\"card\" data-keep>"));  // an external drive forgets old snapshots
  // The custom schedule input stays hidden while daily is chosen.
  EXPECT_TRUE(has(body, "data-value=\"custom\" hidden>"));
  // sftp is accepted when posted, yet the page offers it nowhere, not even in a hidden panel.
  EXPECT_FALSE(has(body, "sftp"));
}

TEST_F(SetupPageTest, OffersTheDesktopOnlyToAUserWithASessionBus) {
  const struct {
    const char* label;
    bool elevated;
    bool session_bus;
    bool desktop;
  } cases[] = {{"user with a session bus", false, true, true},
               {"user without one", false, false, false},
               {"root", true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform.elevated = c.elevated;
    platform.session_bus = c.session_bus;
    // Creating the folder on every pass is harmless: create_directories does nothing when it
    // exists already.
    platform.machine_config = folder.path() / "etc";
    std::filesystem::create_directories(folder.path() / "etc" / "rustic");
    const std::string body = page();
    const auto templates = all_of(body, R"re(data-template="([^"]*)")re");
    // More than five templates, so `front()` and the slice below have something to look at.
    ASSERT_GT(templates.size(), 5u);
    // The desktop template is offered only when it is first; a user without a session bus and root
    // both go without it.
    EXPECT_EQ(templates.front() == "dbus://", c.desktop);
    EXPECT_EQ(has(body, "checked>Desktop</label>"), c.desktop);  // the default form notifies there
    EXPECT_FALSE(has(body, "windows://"));
    // The services follow by name; the desktop stays in front.
    const auto names = all_of(body, R"re(data-template="[^"]*"(?: checked)?>([^<]*)</label>)re");
    // Skips the desktop label when present, since it stays in front out of order.
    std::vector<std::string> services(names.begin() + (c.desktop ? 1 : 0), names.end());
    // Sorted by the lowercased name, so capital letters do not change the order.
    EXPECT_TRUE(std::ranges::is_sorted(services, {}, [](const std::string& name) { return ascii_lower(name); }));
  }
}

// With no user configuration folder there is nowhere to save; the answer is a 303 to the overview
// under the forwarded prefix, "/sub" plus "/".
TEST_F(SetupPageTest, WithoutAProfilesFolderSendsTheBrowserToTheOverview) {
  platform.user_config.reset();
  const WebResponse answer = ask({{"x-forwarded-prefix", "/sub"}});
  EXPECT_EQ(answer.status, 303u);
  EXPECT_EQ(answer.headers.get("location"), "/sub/");
  EXPECT_EQ(answer.body, "");
}

TEST_F(SetupPageTest, TheFormShowsWhatItsAnswersSay) {
  SetupForm answers;
  // Source indices are renumbered from 0 by their order: source.2 becomes field 0 and source.7
  // field 1.
  answers.fields = {{"source.7", "/srv/seven"},
                    {"source.2", "/srv/two"},
                    {"primary.s3.immutable", "on"},
                    {"primary.s3.bucket", "b\"<x>"}};
  answers.primary = StorageKind::S3;
  answers.every = ScheduleChoice::Custom;
  answers.notify = "DISCORD://id/token";
  const std::string out = form(answers);
  // The backreference makes each id carry the same number as its name; only that number is
  // captured.
  EXPECT_EQ(all_of(out, R"re(name="source\.(\d+)" id="setup-source-\1" value="([^"]*))re"),
            (std::vector<std::string>{"0", "1"}));
  EXPECT_TRUE(has(out, "id=\"setup-source-0\" value=\"/srv/two\""));
  EXPECT_TRUE(has(out, "id=\"setup-source-1\" value=\"/srv/seven\""));
  EXPECT_TRUE(has(out, "<label for=\"setup-source-0\">Folders</label>"));
  // An object-locked primary and no copy target forget nothing: no retention to ask for.
  EXPECT_TRUE(has(out, "<section class=\"card\" data-keep hidden>"));
  EXPECT_TRUE(has(out, "<input type=\"checkbox\" name=\"primary.s3.immutable\" value=\"on\" checked>"));
  // The posted bucket comes back with its quote and angle brackets as numeric entities, so it
  // cannot close the attribute.
  EXPECT_TRUE(has(out, "name=\"primary.s3.bucket\" id=\"setup-primary-s3-bucket\" value=\"b&#34;&#60;x&#62;\""));
  EXPECT_TRUE(has(out, "<input type=\"password\" name=\"primary.s3.secret_access_key\""));
  // A field that was not posted shows its default, here the region "auto".
  EXPECT_TRUE(has(out, "name=\"primary.s3.region\" id=\"setup-primary-s3-region\" value=\"auto\""));
  // With the custom schedule chosen its panel loses `hidden` and shows the text input.
  EXPECT_TRUE(has(out, "data-value=\"custom\"><input type=\"text\" name=\"every.custom\" placeholder"));
  EXPECT_TRUE(has(out, "checked>Discord</label>"));
  // Only the external drive asks for free space; the rclone kinds say how to set them up.
  EXPECT_EQ(all_of(out, R"re(hx-get="(/setup/free)")re").size(), 2u);
  EXPECT_EQ(all_of(out, R"re(<p class="muted hint">(Configure the remote with rclone first) <a)re").size(), 8u);
}

TEST_F(SetupPageTest, ASelectionFieldNamesItsChoices) {
  // An unknown choice has no label and gives an empty string.
  EXPECT_EQ(field_choice_label("add"), "Remember first key");
  EXPECT_EQ(field_choice_label("nope"), "");
  InLanguage italian{"it"};
  // The label follows the language set by the most recent InLanguage, here Italian.
  EXPECT_EQ(field_choice_label("strict"), "Solo chiavi conosciute");
}

TEST(SetupSaved, OpensTheFolderHereAndCopiesItsPathElsewhere) {
  InLanguage english{"en"};
  for (const bool here : {true, false}) {
    SCOPED_TRACE(here);
    std::string out;
    ASSERT_TRUE(render_setup_saved(saved_card("/home/ann/.config/rustic", "docs", {"docs.toml"}, true, here), "/sub", out));
    EXPECT_EQ(html5_parse_error("<!DOCTYPE html><title>t</title>" + out), "");
    EXPECT_EQ(has(out, "<button type=\"button\" class=\"btn\" hx-post=\"/sub/setup/folder\" hx-swap=\"none\">"), here);
    EXPECT_EQ(has(out, "data-copy=\"/home/ann/.config/rustic\" title=\"/home/ann/.config/rustic\">"
                       "<svg class=\"i\" aria-hidden=\"true\"><use href=\"#folder\"/></svg>Copy folder path</button>"),
              !here);
    EXPECT_TRUE(has(out, "readonly value=\"quarrytide restore --all\""));
    EXPECT_TRUE(has(out, "aria-label=\"Copy quarrytide install --auto-update\""));
    EXPECT_TRUE(has(out, "<li>Put your profiles in /home/ann/.config/rustic or another folder</li>"));
    EXPECT_TRUE(has(out, "<a class=\"btn primary\" href=\"/sub/\">Back to collections</a>"));
  }
}

TEST(SetupSaved, NamesTheCollectionItsFilesAndOnlyTheInstallThatWorksHere) {
  InLanguage english{"en"};
  for (const bool updates : {true, false}) {
    SCOPED_TRACE(updates);
    std::string out;
    const auto card = saved_card("/home/ann/.config/rustic", "photos-local",
                                 {"photos-local.toml", "photos-local-copy.toml"}, updates, false);
    ASSERT_TRUE(render_setup_saved(card, "", out));
    EXPECT_EQ(html5_parse_error("<!DOCTYPE html><title>t</title>" + out), "");
    EXPECT_TRUE(has(out, "Quarrytide knows your collection as photos-local, from photos-local.toml, "
                         "photos-local-copy.toml in /home/ann/.config/rustic."))
        << out;
    EXPECT_TRUE(has(out, "give this name to -c:</p>")) << out;
    EXPECT_TRUE(has(out, "readonly value=\"quarrytide backup -c photos-local\""));
    EXPECT_EQ(has(out, "readonly value=\"quarrytide install --auto-update\""), updates);
    EXPECT_EQ(has(out, "readonly value=\"quarrytide install\""), !updates);
    // No address to follow: the steps say in words what to do.
    EXPECT_FALSE(has(out, "<a href=\"http")) << out;
  }
}

}  // namespace
}  // namespace quarrytide
