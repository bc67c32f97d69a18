/*
 * Checks the login link: the UI base URL derived from the bound address, and one-use codes that
 * the state store keeps only as a digest and that expire by a hand-driven clock. It also covers
 * the owner-only HTML page handed to the desktop opener, and how xdg-open is run. LoginLinkTest
 * opens a state database in a temporary folder and drives codes through login_link and
 * take_login_link_code, with CountingRandom or FailingRandom supplying the bytes. DesktopTest puts
 * a fake xdg-open script alone on PATH and inspects what it received.
 */
#include "server/login_link.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/hex.hpp"
#include "login_page/login_page.hpp"
#include "server/desktop.hpp"
#include "state/logins.hpp"
#include "support/captured_streams.hpp"
#include "support/catalog_language.hpp"
#include "support/fake_random.hpp"
#include "support/manual_clock.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

TEST(UiBaseUrl, NamesTheBoundAddressWithLoopbackForTheUnspecifiedOne) {
  struct Case {
    const char* address;
    std::uint16_t port;
    const char* url;
  };
  const Case cases[] = {
      {"127.0.0.1", 32110, "http://127.0.0.1:32110/"}, {"0.0.0.0", 32110, "http://127.0.0.1:32110/"},
      {"::", 32110, "http://[::1]:32110/"},            {"::1", 8080, "http://[::1]:8080/"},
      {"192.168.1.4", 80, "http://192.168.1.4:80/"},   {"fe80::1", 1, "http://[fe80::1]:1/"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.address);
    EXPECT_EQ(ui_base_url(test.address, test.port), test.url);
  }
}

class LoginLinkTest : public ::testing::Test {
 protected:
  LoginLinkTest() {
    environment_.unset("XDG_RUNTIME_DIR");  // the login pages go to the state folder
    auto opened = open_state_database(folder_.path());
    EXPECT_TRUE(opened);
    store_ = std::move(*opened);
    // The store reads time from the manual clock, so code lifetimes pass only when the clock is
    // advanced.
    store_.clock = clock_;
  }
  // The code is everything after '#', the URL fragment, which a browser does not send in its
  // request.
  std::string code_of(const std::string& link) { return link.substr(link.find('#') + 1); }

  ScopedEnvironment environment_;
  TemporaryFolder folder_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(Timestamp{1'772'330'413, 0});
  StateStore store_;
  CountingRandom random_;
};

TEST_F(LoginLinkTest, EachLinkCarriesANewCodeThatLogsInOnceAndIsKeptOnlyAsItsDigest) {
  auto first = login_link("http://127.0.0.1:32110/", store_, random_);
  auto second = login_link("http://127.0.0.1:32110/", store_, random_);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->substr(0, 29), "http://127.0.0.1:32110/login#");
  EXPECT_EQ(code_of(*first).size(), 64u);
  // CountingRandom yields different bytes on each call, so two links never share a code.
  EXPECT_NE(code_of(*first), code_of(*second));

  // The code itself is not a key of the store: a stolen copy of the state file holds no code.
  EXPECT_EQ(take_login_code(store_, code_of(*first)), false);
  EXPECT_EQ(take_login_link_code(store_, code_of(*first)), true);
  // A code logs in only once, and an empty code never does.
  EXPECT_EQ(take_login_link_code(store_, code_of(*first)), false);
  EXPECT_EQ(take_login_link_code(store_, ""), false);

  // Two minutes later the second code is refused.
  clock_->advance(login_code_lifetime);
  EXPECT_EQ(take_login_link_code(store_, code_of(*second)), false);
}

TEST_F(LoginLinkTest, LinkWithinTheLifetimeStillLogsIn) {
  auto link = login_link("http://[::1]:1/", store_, random_);
  ASSERT_TRUE(link);
  clock_->advance(login_code_lifetime - std::chrono::milliseconds(1));
  EXPECT_EQ(take_login_link_code(store_, code_of(*link)), true);
}

TEST_F(LoginLinkTest, NoRandomBytesIsNoToken) {
  FailingRandom failing;
  auto link = login_link("http://127.0.0.1:32110/", store_, failing);
  ASSERT_FALSE(link);
  // Without random bytes no link is made, and the error is NoToken.
  EXPECT_EQ(debug_text(link.error()), "NoToken");
}

TEST_F(LoginLinkTest, StartAnnouncesAnOpenedBrowserOrHowToLogIn) {
  InLanguage english("en");
  const Tokens tokens{.admin_token = "the-admin-token", .admin_token_file = "/state/admin-token"};
  std::vector<std::string> opened;
  auto accepting = [&](std::string_view link) {
    opened.emplace_back(link);
    return true;
  };
  auto refusing = [&](std::string_view link) {
    opened.emplace_back(link);
    return false;
  };
  // Text lines begin with a capital letter; the checks below skip the first one.
  CapturedStreams streams;

  // With --open and an accepting opener, the opener receives a page path, not the link. The page
  // carries the link but never the admin token.
  open_ui_logged_in("http://127.0.0.1:5/", tokens, true, store_, accepting, random_);
  ASSERT_EQ(opened.size(), 1u);
  const std::string page = read_text_file(opened[0]);
  EXPECT_EQ(page.find("the-admin-token"), std::string::npos);
  const auto link_at = page.find("url=http://127.0.0.1:5/login#");
  ASSERT_NE(link_at, std::string::npos) << page;
  EXPECT_EQ(take_login_link_code(store_, page.substr(link_at + 29, 64)), true);
  std::string logged = streams.take_out() + streams.take_err();
  EXPECT_NE(logged.find("eb UI on http://127.0.0.1:5/, opened in the browser"), std::string::npos) << logged;

  open_ui_logged_in("http://127.0.0.1:5/", tokens, true, store_, refusing, random_);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_FALSE(fs::exists(opened[1])) << "a page the opener did not take is removed";
  open_ui_logged_in("http://127.0.0.1:5/", tokens, false, store_, refusing, random_);
  // A refused opener and a run without --open both log the same instruction, so it is found twice.
  // The token itself never appears in the log, only the file holding it.
  EXPECT_EQ(opened.size(), 2u) << "without --open nothing is opened";
  logged = streams.take_out() + streams.take_err();
  const std::string saved =
      "eb UI on http://127.0.0.1:5/. Log in with the token in /state/admin-token or start with --open";
  const auto first = logged.find(saved);
  ASSERT_NE(first, std::string::npos) << logged;
  EXPECT_NE(logged.find(saved, first + 1), std::string::npos) << logged;
  EXPECT_EQ(logged.find("the-admin-token"), std::string::npos) << logged;
}

TEST_F(LoginLinkTest, TheOpenerGetsAPageOnlyTheOwnerReadsThatLeadsToTheLink) {
  std::string target;
  const auto opened = open_login_page("http://[::1]:7/", store_, [&](std::string_view path) {
    target = path;
    return true;
  }, random_);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened);
  // The page's file name ends in the 64-character digest of its code.
  const std::string code_digest = target.substr(target.rfind('-') + 1, 64);
  EXPECT_EQ(target, (folder_ / ("quarrytide-login-" + code_digest + ".html")).string());
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  // The 07777 mask keeps the special bits too, so 0600 means owner read and write with nothing
  // else set.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const std::string page = read_text_file(target);
  const auto at = page.find("http://[::1]:7/login#");
  ASSERT_NE(at, std::string::npos) << page;
  const std::string code = page.substr(at + 21, 64);
  // Only the digest appears in the file name, matching how the store keeps codes.
  EXPECT_EQ(sha256_hex(code), code_digest);
  EXPECT_EQ(page, login_page_html("http://[::1]:7/login#" + code));
  // The page redirects with a zero-delay meta refresh and carries no script.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0;url=http://[::1]:7/login#" + code + "\">"), std::string::npos);

  // In the runtime folder when there is one; taken or old pages go, others stay.
  TemporaryFolder runtime;
  environment_.set("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_EQ(login_page_path(folder_.path(), "ab"), runtime / "quarrytide-login-ab.html");
  for (const char* name : {"quarrytide-login-ab.html", "quarrytide-login-old.html", "quarrytide-login-new.html", "other.html"}) {
    write_text_file(runtime / name, "x");
  }
  // Pages older than the lifetime by a second count as old. Removal takes the named page and old
  // quarrytide-login pages; a newer one and a file of another name stay, however old.
  const auto old = fs::file_time_type::clock::now() - login_code_lifetime - std::chrono::seconds(1);
  fs::last_write_time(runtime / "quarrytide-login-old.html", old);
  fs::last_write_time(runtime / "other.html", old);
  remove_login_pages(folder_.path(), "ab");
  EXPECT_FALSE(fs::exists(runtime / "quarrytide-login-ab.html"));
  EXPECT_FALSE(fs::exists(runtime / "quarrytide-login-old.html"));
  EXPECT_TRUE(fs::exists(runtime / "quarrytide-login-new.html"));
  EXPECT_TRUE(fs::exists(runtime / "other.html"));
}

class DesktopTest : public ::testing::Test {
 protected:
  // PATH holds only the temporary folder, so xdg-open is found only after fake_opener writes it.
  // Before that, starting it fails with "No such file or directory".
  DesktopTest() { environment_.set("PATH", folder_.path().string()); }
  void fake_opener(const std::string& body) {
    const auto script = folder_ / "xdg-open";
    write_text_file(script, "#!/bin/sh\n" + body);
    ::chmod(script.c_str(), 0755);
  }

  TemporaryFolder folder_;
  ScopedEnvironment environment_;
};

TEST_F(DesktopTest, TheOpenerGetsTheTargetAsOneArgument) {
  // The script records its argument count and its first argument, each followed by '|'.
  fake_opener("printf '%s|' \"$#\" \"$1\" > '" + (folder_ / "got").string() + "'\n");
  // The target contains ';' and a command. "1|" with the whole text shows it arrives as a single
  // argument, not parsed by a shell.
  EXPECT_TRUE(open_on_desktop("http://127.0.0.1:5/login#abc; rm -rf x"));
  EXPECT_EQ(read_text_file(folder_ / "got"), "1|http://127.0.0.1:5/login#abc; rm -rf x|");
}

TEST_F(DesktopTest, AFailingOrMissingOpenerIsLoggedAsNotOpened) {
  InLanguage english("en");
  CapturedStreams streams;
  EXPECT_FALSE(open_on_desktop("/some/folder"));
  // The fake opener writes two lines to stderr and exits with status 3.
  fake_opener("echo '/usr/bin/xdg-open: 882: www-browser: not found' >&2\necho 'no method available' >&2\nexit 3\n");
  EXPECT_FALSE(open_on_desktop("/some/folder"));
  const std::string logged = streams.take_out() + streams.take_err();
  EXPECT_NE(logged.find("annot open it on the desktop: xdg-open: No such file or directory"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("annot open it on the desktop: xdg-open: exit 3 (no method available)"), std::string::npos)
      << logged;
  // Only the last stderr line is quoted after the exit status; the earlier line naming www-browser
  // is left out of the log.
  EXPECT_EQ(logged.find("www-browser"), std::string::npos) << logged;
}

}  // namespace
}  // namespace quarrytide
