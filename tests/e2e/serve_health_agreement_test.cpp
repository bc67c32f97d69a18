// One state of a collection, read everywhere its health shows: the command line's listing and its
// JSON, the collection page's issues, `/status`, `/metrics` and the notification that a served UI
// sends to a loopback receiver all name the same level (and all but the metrics the same cause). One fixture per case: "home"
// (optionally copying to "offsite"), notifying a JSON receiver.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <regex>

#include "base/html_escape.hpp"
#include "e2e/serve_fixture.hpp"
#include "support/loopback.hpp"

namespace quarrytide {
namespace {

using corvanta::testing::LoopbackServer;

struct HealthAgreement : ServeTest {
  // home's profile: `settings` go into its [global.env], `source` is its one source.
  void write_home(const std::string& settings, const std::string& source, bool with_target,
                  const std::string& password = "password = \"secret\"\n") const {
    write_text_file(root / "src/home/file.txt", "some data");
    write_text_file(root / "config/rustic/home.toml",
                    "[global.env]\n" + settings + "\n[repository]\nrepository = \"" + (root / "repos/home").string() +
                        "\"\n" + password + "\n[forget]\nkeep-last = 3\n\n" +
                        (with_target ? "[copy]\ntargets = [\"offsite\"]\n\n" : "") + "[[backup.snapshots]]\nsources = [\"" +
                        source + "\"]\n");
    write_text_file(root / "config/rustic/offsite.toml",
                    "[repository]\nrepository = \"" + (root / "repos/offsite").string() + "\"\npassword = \"secret\"\n");
    hand_over();
  }

  void edit(const char* profile, const std::string& from, const std::string& to) const {
    const auto file = root / "config/rustic" / profile;
    write_text_file(file, std::regex_replace(read_text_file(file), std::regex(from), to));
    hand_over();
  }
};

// The health of "home" in a status document (the listing's JSON and `/status` share it).
nlohmann::json home_of(const std::string& document) {
  const auto json = nlohmann::json::parse(document, nullptr, false);
  if (json.is_discarded() || !json.contains("collections")) return {};
  for (const auto& collection : json["collections"]) {
    if (collection.value("title", "") == "home") return collection;
  }
  return {};
}

// Whether the collection holds an issue at `level` whose text holds `cause`.
bool has_issue(const nlohmann::json& collection, const std::string& level, const std::string& cause) {
  if (!collection.contains("issues")) return false;
  for (const auto& issue : collection["issues"]) {
    if (issue.value("level", "") == level && issue.value("text", "").find(cause) != std::string::npos) return true;
  }
  return false;
}

TEST_F(HealthAgreement, EveryViewOfOneStateSaysTheSameLevelAndCause) {
  LoopbackServer receiver(corvanta::testing::answer_all(corvanta::testing::http_response(200)));
  const std::string hook = "json://127.0.0.1:" + std::to_string(receiver.port()) + "/hook";
  const std::string notify = "QUARRYTIDE_NOTIFY_URLS = \"" + hook + "\"\n";
  const std::string source = (root / "src/home").string();
  const std::string nothere = (root / "src/nothere").string();
  using Environment = std::map<std::string, std::optional<std::string>>;
  struct Case {
    const char* label;
    std::function<void()> prepare;
    Environment serving;  // the server's environment beside the fixture's
    const char* level;    // of the collection and of its issue: "failure" or "warning"
    std::string cause;
    // Whether the page calls the primary "not created": before its first backup it is, after a
    // failed one that made it, it is not.
    std::optional<bool> not_created = std::nullopt;
  };
  const Case cases[] = {
      {"a wrong password of the primary",
       [&] {
         write_home(notify, source, false);
         ASSERT_EQ(run({"backup", "-c", "home"}).exit_code, 0);
         edit("home.toml", "password = \"secret\"", "password = \"wrong\"");
         EXPECT_EQ(run({"collections", "--refresh", "-c", "home"}).exit_code, 1);
       },
       {}, "failure", "cannot open home: the password in home.toml is not accepted: correct it in home.toml"},
      {"a wrong password of the primary met by a backup",
       [&] {
         write_home(notify, source, false);
         ASSERT_EQ(run({"backup", "-c", "home"}).exit_code, 0);
         edit("home.toml", "password = \"secret\"", "password = \"wrong\"");
         EXPECT_EQ(run({"backup", "-c", "home"}).exit_code, 1);
       },
       {}, "failure", "cannot open home: the password in home.toml is not accepted: correct it in home.toml"},
      {"a wrong password of a copy target",
       [&] {
         write_home(notify, source, true);
         ASSERT_EQ(run({"backup", "-c", "home"}).exit_code, 0);
         edit("offsite.toml", "password = \"secret\"", "password = \"wrong\"");
         EXPECT_EQ(run({"collections", "--refresh", "-c", "home"}).exit_code, 2);
       },
       {}, "warning", "cannot open offsite: the password in offsite.toml is not accepted: correct it in offsite.toml"},
      {"a missing password",
       [&] {
         write_home(notify, source, false, "");
         const auto backup = run({"backup", "-c", "home"});
         EXPECT_EQ(backup.exit_code, 1);
         EXPECT_EQ((backup.out + backup.err).find("re-create"), std::string::npos) << backup.out << backup.err;
       },
       {}, "failure", "home has no password, so rustic would ask for one"},
      {"the first failure of a scheduled backup", [&] { write_home("QUARRYTIDE_BACKUP_CRON = \"@daily\"\n" + notify, source, false); },
       {{"RUSTIC_STANDIN_FAIL_BACKUP", "1"}}, "failure", "last backup failed ("},
      {"a missing source before its first backup", [&] { write_home(notify, nothere, false); }, {}, "failure",
       "the source " + nothere + " does not exist, so the backup fails", true},
      {"a missing source after its failed first backup",
       [&] {
         write_home(notify, nothere, false);
         EXPECT_EQ(run({"backup", "-c", "home"}).exit_code, 1);
       },
       {}, "failure", "the source " + nothere + " does not exist, so the backup fails", false},
      {"a bad notification URL beside a good one",
       [&] {
         write_home("QUARRYTIDE_NOTIFY_URLS = \"jsn://foo:s3cret@host " + hook + "\"\n", source, false);
         ASSERT_EQ(run({"backup", "-c", "home"}).exit_code, 0);
       },
       {}, "warning", "notification URL 1 of home.toml cannot be used: unsupported URL scheme: jsn://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* folder : {"state", "repos", "config/rustic", "standin", "src"}) fs::remove_all(root / folder);
    for (const char* folder : folders) fs::create_directories(root / folder);
    hand_over();
    const std::size_t received_before = receiver.requests().size();
    c.prepare();
    if (HasFatalFailure()) return;

    auto server = start({"serve"}, c.serving);
    ASSERT_TRUE(printed(*server, serving_line())) << server->err();
    session = log_in();
    ASSERT_TRUE(session);
    const auto notified = [&] {
      const auto requests = receiver.requests();
      for (std::size_t i = received_before; i < requests.size(); ++i) {
        const auto body = nlohmann::json::parse(requests[i].body, nullptr, false);
        // The message's lines begin with a capital.
        if (!body.is_discarded() && body.value("message", "").find(c.cause.substr(1)) != std::string::npos) return body;
      }
      return nlohmann::json();
    };
    const auto all_received = [&] {
      std::string bodies;
      for (const auto& request : receiver.requests()) bodies += request.body + "\n";
      return bodies;
    };
    ASSERT_TRUE(eventually([&] { return !notified().is_null(); }, seconds(30)))
        << all_received() << server->out() << server->err();
    EXPECT_EQ(notified().value("type", ""), c.level) << notified().dump();

    const auto listed = run({"collections", "-c", "home"});
    const std::string shown = listed.out + listed.err;
    EXPECT_EQ(listed.exit_code, std::string(c.level) == "failure" ? 1 : 2) << shown;
    EXPECT_NE(shown.find(c.cause), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Check that the server runs"), std::string::npos) << shown;

    const auto json = home_of(run({"collections", "-c", "home", "--json"}).out);
    EXPECT_EQ(json.value("level", ""), c.level) << json.dump();
    EXPECT_TRUE(has_issue(json, c.level, c.cause)) << json.dump();

    const auto status = home_of(get("/status").body);
    EXPECT_EQ(status.value("level", ""), c.level) << status.dump();
    EXPECT_TRUE(has_issue(status, c.level, c.cause)) << status.dump();
    EXPECT_EQ(status["issues"], json["issues"]) << "one evaluation serves both";

    const auto metrics = get("/metrics");
    EXPECT_EQ(metrics.status, 200u) << metrics.body;
    const std::string level_number = std::string(c.level) == "failure" ? "2" : "1";
    EXPECT_NE(metrics.body.find("quarrytide_collection_status{collection=\"home\"} " + level_number + "\n"),
              std::string::npos)
        << metrics.body;

    const auto page = get("/collections/home").body;
    EXPECT_NE(page.find(html_escaped(c.cause)), std::string::npos) << page;
    EXPECT_EQ(page.find("s3cret"), std::string::npos) << "a URL's secret is never shown";
    if (c.cause.starts_with("cannot open home")) {
      EXPECT_NE(page.find("</span></span>cannot be opened</span>"), std::string::npos) << page;
    }
    if (c.not_created) {
      EXPECT_EQ(fs::exists(root / "repos/home/config"), !*c.not_created);
      EXPECT_EQ(page.find("</span></span>not created</span>") != std::string::npos, *c.not_created) << page;
    }

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  }
}

TEST_F(HealthAgreement, NotifySendsToTheUsableUrlsNamesTheOthersAndAgreesWithTheListing) {
  LoopbackServer receiver(corvanta::testing::answer_all(corvanta::testing::http_response(200)));
  const std::string hook = "json://127.0.0.1:" + std::to_string(receiver.port()) + "/hook";
  write_home("QUARRYTIDE_NOTIFY_URLS = \"jsn://foo " + hook + "?format=pdf\"\n",
             (root / "src/nothere").string(), false);
  const auto listed = run({"collections", "-c", "home"});
  EXPECT_EQ(listed.exit_code, 1) << listed.out << listed.err;
  const auto sent = run({"notify", "-c", "home"});
  const std::string said = sent.out + sent.err;
  EXPECT_EQ(sent.exit_code, 2) << said;
  EXPECT_NE(said.find("unsupported URL scheme: jsn://"), std::string::npos) << said;
  ASSERT_EQ(receiver.requests().size(), 1u) << said;
  const auto body = nlohmann::json::parse(receiver.requests()[0].body, nullptr, false);
  EXPECT_EQ(body.value("type", ""), "failure") << body.dump();
  EXPECT_NE(body.value("message", "").find("does not exist, so the backup fails"), std::string::npos) << body.dump();
  EXPECT_EQ(body.value("title", "").find("healthy"), std::string::npos) << body.dump();
  // The option that the library drops is told where the profile is read.
  EXPECT_NE(listed.out.find("notification URL 2 of home.toml is used without an option it cannot read"), std::string::npos)
      << listed.out;
}

}  // namespace
}  // namespace quarrytide
