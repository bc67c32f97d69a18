// The setup form's submission and the desktop's folder buttons of a served instance, over
// loopback with curl: what is saved and refused, and which clients may open folders.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "e2e/serve_fixture.hpp"
#include "support/system_bus.hpp"
#include "support/web_login.hpp"
#include "ui/page_checks.hpp"

namespace quarrytide {
namespace {

// Name-value pairs are encoded as a urlencoded form body, which ServeSetupTest posts with its
// login cookie through --data-binary. write_collections lays out a home collection that copies to
// offsite, plus a photos collection with its own source folder. DesktopTest starts a private bus
// with a file manager that records what it is asked to show, before start_on_desktop serves. A
// test must call take_session before post, because post dereferences the cookie.
std::string form_encoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string body;
  for (const auto& [name, value] : pairs) {
    // An & goes only between pairs, so a single pair has none.
    if (!body.empty()) body += '&';
    body += name + '=';
    for (const unsigned char c : value) {
      // Letters, digits and -._ stay as they are. Every other byte, including space, / and each
      // byte of UTF-8, becomes % with two upper-case hex digits, so "/a b" gives "%2Fa%20b". Names
      // are appended without encoding.
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
        body += static_cast<char>(c);
      } else {
        // Four chars hold the %, two hex digits and the terminating NUL.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        body += hex;
      }
    }
  }
  return body;
}

struct ServeSetupTest : ServeTest {
  std::optional<std::string> cookie;

  void take_session() {
    cookie = ServeTest::log_in();
    ASSERT_TRUE(cookie);
  }

  WireAnswer post(const std::string& target, const std::string& body, std::vector<std::string> more = {}) const {
    // --data-binary sends the body unchanged, but a body starting with @ makes curl read that file
    // instead, which the large-form case relies on.
    more.insert(more.end(), {"--cookie", *cookie, "--data-binary", body});
    return curl(target, std::move(more));
  }

  // A home collection with the copy target offsite, and a photos collection.
  void write_collections() {
    write_profile();
    // The copy target is appended to the home profile that write_profile wrote.
    write_text_file(root / "config/rustic/home.toml",
                    read_text_file(root / "config/rustic/home.toml") + "\n[copy]\ntargets = [\"offsite\"]\n");
    write_text_file(root / "config/rustic/offsite.toml",
                    "[repository]\nrepository = \"" + (root / "repos/offsite").string() + "\"\npassword = \"secret\"\n");
    fs::create_directories(root / "src/photos");
    write_text_file(root / "config/rustic/photos.toml",
                    "[repository]\nrepository = \"" + (root / "repos/photos").string() +
                        "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" + (root / "src/photos").string() +
                        "\"]\n");
    hand_over();
  }
};

TEST_F(ServeSetupTest, TheSetupFormSavesProfilesOrSaysWhyNot) {
  write_profile();
  fs::create_directories(root / "home/Letters");
  hand_over();
  auto server = start();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  take_session();
  const std::string source = (root / "home/Letters").string();
  const std::vector<std::pair<std::string, std::string>> letters = {
      {"name", "letters"},
      {"source.0", source},
      {"primary", "local"},
      {"primary.local.repository", (root / "repos/letters").string()},
      {"primary.password", "a-password"},
      {"target", "none"}};
  // Each given name removes every pair of that name and appends the new pair at the end. For
  // example, with({{"every", "daily"}}) gives the letters fields followed by every=daily.
  const auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    auto pairs = letters;
    for (auto& [name, value] : more) {
      std::erase_if(pairs, [&](const auto& pair) { return pair.first == name; });
      pairs.emplace_back(name, value);
    }
    return form_encoded(pairs);
  };

  // Refusals: the form reader's, then the profile writer's as flashes.
  const struct {
    std::string body;
    std::vector<std::string> more;
    std::string text;
  } refused[] = {
      {with({{"every", "Daily"}}), {}, "no choice Daily"},
      {with({{"every", "<b>x</b>"}}), {"-H", "hx-request: true"}, "no choice &#60;b&#62;x&#60;/b&#62;"},
      {with({{"primary", "none"}}), {}, "not saved: no primary location"},
      {with({{"name", "../x"}}), {}, "not saved: the name must start with a letter or a digit"},
      {"name=a&name=b", {}, "duplicate field `name`"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.body);
    const auto answer = post("/setup", r.body, r.more);
    EXPECT_EQ(answer.status, 422u) << answer.body;
    EXPECT_TRUE(has(answer.body, r.text)) << answer.body;
    // Only HTML answers are checked as fragments; plain text refusals have no markup to parse.
    if (answer.header("content-type") && answer.header("content-type")->starts_with("text/html")) {
      EXPECT_EQ(html5_fragment_parse_error(answer.body), "") << answer.body;
    }
  }
  // The same refused htmx request again, this time for its retarget header.
  const auto htmx = post("/setup", with({{"every", "<b>x</b>"}}), {"-H", "hx-request: true"});
  EXPECT_EQ(htmx.header("hx-retarget"), "#flash");

  // Too large, and from another site: refused before the form is read, nothing written.
  write_text_file(root / "large-form", "name=" + std::string(2 * 1024 * 1024, 'a'));
  // The leading @ makes curl send the 2 MiB file.
  EXPECT_EQ(post("/setup", "@" + (root / "large-form").string()).status, 413u);
  EXPECT_EQ(post("/setup", with({{"name", "elsewhere"}}), {"-H", "Sec-Fetch-Site: cross-site"}).status, 403u);
  EXPECT_EQ(post("/setup", with({{"name", "elsewhere"}}), {"-H", "Origin: http://127.0.0.1:1"}).status, 403u);
  // Neither refused submission wrote a profile.
  EXPECT_FALSE(fs::exists(root / "config/rustic/elsewhere.toml"));

  // Saved: the card, a private profile that reads back, and the collection loaded.
  const auto saved = post("/setup", with({{"every", "daily"}}));
  ASSERT_EQ(saved.status, 200u) << saved.body;
  EXPECT_EQ(saved.header("content-type"), "text/html; charset=utf-8");
  // No release source here: the card offers the install that works without one.
  for (const std::string& part : {std::string("quarrytide restore --all"), std::string("value=\"quarrytide install\""),
                                 std::string("value=\"quarrytide backup -c letters\""),
                                 std::string("knows your collection as letters, from letters.toml in"),
                                 (root / "config/rustic").string()}) {
    EXPECT_TRUE(has(saved.body, part)) << part << "\n" << saved.body;
  }
  EXPECT_EQ(html5_fragment_parse_error(saved.body), "");
  const fs::path profile = root / "config/rustic/letters.toml";
  struct stat info{};
  ASSERT_EQ(::stat(profile.c_str(), &info), 0);
  // 0600 means the profile, which holds the password, can be read and written by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto table = toml::parse_file(profile.string());
  EXPECT_EQ(table["repository"]["repository"].value_or(std::string()), (root / "repos/letters").string());
  EXPECT_EQ(table["repository"]["password"].value_or(std::string()), "a-password");
  // every=daily is stored as the cron value @daily in the global env table.
  EXPECT_EQ(table["global"]["env"]["QUARRYTIDE_BACKUP_CRON"].value_or(std::string()), "@daily");
  EXPECT_EQ(table["backup"]["snapshots"][0]["sources"][0].value_or(std::string()), source);
  // The new collection's link must show on the home page within 15 s, without restarting the
  // server.
  EXPECT_TRUE(eventually([&] { return has(curl("/", {"--cookie", *cookie}).body, "/collections/letters"); },
                         seconds(15)));

  const auto again = post("/setup", with({{"every", "daily"}}));
  EXPECT_EQ(again.status, 422u);
  // A second save under the same name is refused, and the answer names the existing file.
  EXPECT_TRUE(has(again.body, "not saved: " + profile.string() + " already exists")) << again.body;

  // The files of a folder the server may list but not search count, with no bytes.
  fs::create_directories(root / "src/locked");
  write_text_file(root / "src/locked/one", std::string(100, 'x'));
  write_text_file(root / "src/locked/two", std::string(100, 'x'));
  hand_over();
  // A 0644 directory can be read but not searched, so its two names are counted but neither file
  // can be measured: 2 files and 0 B.
  fs::permissions(root / "src/locked", fs::perms(0644));
  // An empty name gives "=" followed by the encoded path, and substr(1) drops the "=".
  const auto locked = curl("/setup/size?source.0=" + form_encoded({{"", (root / "src/locked").string()}}).substr(1),
                           {"--cookie", *cookie});
  EXPECT_EQ(locked.body, R"(<span data-bytes="0">0 B in 2 files</span>)");
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(ServeSetupTest, WithoutADesktopTheFolderButtonsAreNotThere) {
  write_collections();
  // Both display variables are given no value, so the server starts with no desktop.
  auto server = start({"serve"}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  take_session();
  EXPECT_EQ(post("/setup/folder", "").status, 404u);
  const auto answer = post("/collections/home/folder", "source=0/0");
  EXPECT_EQ(answer.status, 404u);
  EXPECT_EQ(answer.body, "page not found\n");
  // The opener never ran, because run/opened.txt was never written.
  EXPECT_FALSE(fs::exists(root / "run/opened.txt"));
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

// A desktop: a display, a session bus with a file manager that records what it is asked to show,
// and a recording opener.
struct DesktopTest : ServeSetupTest {
  void SetUp() override {
    // The skip comes before the base SetUp, so nothing is created for a skipped test.
    if (!dbusmock_installed()) GTEST_SKIP() << "python3-dbusmock is not installed (scripts/setup installs it)";
    ServeSetupTest::SetUp();
    fs::create_directories(root / "bus");
    bus = std::make_unique<BusDaemon>(root / "bus");
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    ::chmod((root / "bus/system_bus").c_str(), 0777);
    file_manager = std::make_unique<MockService>(bus->address(), name, std::vector<std::string>{name, object, name});
    ASSERT_TRUE(file_manager->ready());
    // ShowItems appends the first item of its first argument, plus a newline, to shown.txt, so
    // each request shown leaves one line.
    answer_show_items("open('" + shown.string() + "', 'a').write(args[0][0] + '\\n')");
  }

  void answer_show_items(const std::string& code) const {
    ASSERT_TRUE(add_mock_method(bus->address(), name, object, name, "ShowItems", "ass", "", code));
  }

  std::unique_ptr<RunningProgram> start_on_desktop() const {
    return start({"serve"}, {{"DISPLAY", ":99"}, {"DBUS_SESSION_BUS_ADDRESS", bus->address()}});
  }

  static constexpr const char* name = "org.freedesktop.FileManager1";
  static constexpr const char* object = "/org/freedesktop/FileManager1";
  fs::path shown = root / "shown.txt";
  std::unique_ptr<BusDaemon> bus;
  std::unique_ptr<MockService> file_manager;
};

TEST_F(DesktopTest, ALocalBrowserShowsFoldersAndProfilesOthersFindNothing) {
  write_collections();
  auto server = start_on_desktop();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  take_session();

  // "source=0/0" and its "+0/+0" form both show home's first source folder. With repo=offsite, the
  // offsite profile file is shown, and the source=9/9 beside it has no effect.
  EXPECT_EQ(post("/collections/home/folder", "source=0/0").status, 204u);
  EXPECT_EQ(post("/collections/home/folder", "source=%2B0/%2B0").status, 204u);
  EXPECT_EQ(post("/collections/home/folder", "repo=offsite&source=9/9").status, 204u);
  EXPECT_EQ(read_text_file(shown), "file://" + (root / "src/home").string() + "\nfile://" +
                                       (root / "src/home").string() + "\nfile://" +
                                       (root / "config/rustic/offsite.toml").string() + "\n");

  const std::string token = read_text_file(root / "state/admin-token");
  // Each refusal answers with the same 404 as an unknown page. The cases cover indices out of
  // range, a path, a parent step, a negative or missing part, a sign alone, photos, which is not
  // home's target, an empty body, and a forwarded-for header that makes the client look remote.
  const struct {
    std::string body;
    std::vector<std::string> more;
  } refused[] = {
      {"source=0/9", {}},
      {"source=1/0", {}},
      {"source=/etc", {}},
      {"source=../0", {}},
      {"source=%2B0/-1", {}},
      {"source=0/", {}},
      {"source=%2B/0", {}},
      {"repo=photos", {}},
      {"", {}},
      {"source=0/0", {"-H", "X-Forwarded-For: 127.0.0.1"}},
  };
  for (const auto& r : refused) {
    // The trace adds the header text when one is sent, from more[1], after the -H.
    SCOPED_TRACE(r.body + (r.more.empty() ? "" : " " + r.more[1]));
    const auto answer = post("/collections/home/folder", r.body, r.more);
    EXPECT_EQ(answer.status, 404u) << answer.body;
    EXPECT_EQ(answer.body, "page not found\n");
  }
  // A page reached under another host name (a rebound address) is refused before any handler.
  EXPECT_EQ(post("/collections/home/folder", "source=0/0", {"-H", "Host: example.org"}).status, 421u);
  // The admin token as a bearer, without the cookie, is refused the same way.
  const auto bearer = curl("/collections/home/folder",
                           {"-H", "Authorization: Bearer " + token, "--data-binary", "source=0/0"});
  EXPECT_EQ(bearer.status, 404u);
  // Duplicate repo fields fail while the form is read, so this gives 422 rather than 404.
  EXPECT_EQ(post("/collections/home/folder", "repo=a&repo=b").status, 422u);
  EXPECT_EQ(post("/collections/nobody/folder", "source=0/0").status, 404u);
  // None of the refused requests added a line to shown.txt.
  EXPECT_EQ(read_text_file(shown), "file://" + (root / "src/home").string() + "\nfile://" +
                                       (root / "src/home").string() + "\nfile://" +
                                       (root / "config/rustic/offsite.toml").string() + "\n");

  // The profiles folder opens with the desktop's opener.
  EXPECT_EQ(post("/setup/folder", "").status, 204u);
  // The recording opener writes the path it was given into run/opened.txt.
  EXPECT_EQ(read_text_file(root / "run/opened.txt"), (root / "config/rustic").string() + "\n");
  EXPECT_EQ(post("/setup/folder", "", {"-H", "X-Forwarded-For: 10.0.0.1"}).status, 404u);

  // A save from this computer's browser offers to open the profiles folder; through a proxy, to
  // copy its path.
  fs::create_directories(root / "src/mail");
  hand_over();
  // Unlike letters, this form has no password field, and the save still succeeds.
  const auto save = [&](const char* name, std::vector<std::string> more = {}) {
    return post("/setup",
                form_encoded({{"name", name}, {"source.0", (root / "src/mail").string()}, {"primary", "local"},
                              {"primary.local.repository", (root / "repos" / name).string()}}),
                std::move(more));
  };
  const auto here = save("mail");
  ASSERT_EQ(here.status, 200u) << here.body;
  EXPECT_TRUE(has(here.body, R"(hx-post="/setup/folder")")) << here.body;
  // The forwarded-for header makes the browser remote, so the card offers copying the path instead
  // of opening it.
  const auto proxied = save("mail2", {"-H", "X-Forwarded-For: 10.0.0.1"});
  ASSERT_EQ(proxied.status, 200u) << proxied.body;
  EXPECT_FALSE(has(proxied.body, R"(hx-post="/setup/folder")"));
  EXPECT_TRUE(has(proxied.body, "Copy folder path")) << proxied.body;
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

// A file manager that never answers and an opener that fails: the flash after the time limit,
// and the server answers other requests meanwhile.
TEST_F(DesktopTest, AHungFileManagerHoldsNothingElse) {
  write_collections();
  // The opener fails with exit code 3, and its stderr message must reach the server's log.
  write_text_file(root / "bin/xdg-open", "#!/bin/sh\necho 'no opener here' >&2\nexit 3\n");
  // ShowItems sleeps 40 s, longer than curl's 30 s limit, so only the server's own time limit can
  // end the request.
  answer_show_items("import time\ntime.sleep(40)");
  auto server = start_on_desktop();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  take_session();
  const auto started = std::chrono::steady_clock::now();
  // The folder request runs on another thread, so the main thread can probe /health while it
  // hangs.
  auto opened = std::async(std::launch::async, [&] {
    return post("/collections/home/folder", "source=0/0", {"--max-time", "30", "-H", "hx-request: true"});
  });
  EXPECT_TRUE(eventually([&] { return curl("/health").status == 200; }));
  // A health answer within 8 s shows that the hung call holds no other request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(8));
  const auto answer = opened.get();
  // The failure comes only after the server's own limit of at least 10 s, and before curl gives up
  // at 30.
  EXPECT_GE(std::chrono::steady_clock::now() - started, seconds(10));
  EXPECT_EQ(answer.status, 422u) << answer.body;
  // The apostrophe may arrive raw or as &#39;, so either form is accepted.
  EXPECT_TRUE(has(answer.body, "the folder did not open: the server&#39;s log says why") ||
              has(answer.body, "the folder did not open: the server's log says why"))
      << answer.body;
  EXPECT_EQ(answer.header("hx-retarget"), "#flash");
  EXPECT_EQ(html5_fragment_parse_error(answer.body), "");
  EXPECT_TRUE(printed(*server, "no opener here")) << server->out() << server->err();
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

}  // namespace
}  // namespace quarrytide
