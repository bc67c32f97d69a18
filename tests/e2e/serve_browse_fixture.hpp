// The served repository that the browsing and download tests share: the home profile, its
// backups through the stand-in with a call log, the served pages behind a session cookie.
#pragma once

#include <fstream>
#include <regex>

#include "e2e/serve_fixture.hpp"
#include "support/web_login.hpp"

namespace quarrytide {

struct ServeBrowseTest : ServeTest {
  fs::path calls = root / "run/calls.log";
  std::unique_ptr<RunningProgram> server;

  // emplace leaves an RUSTIC_STANDIN_LOG entry the caller already gave untouched, so the caller's
  // value wins over the shared log path.
  std::map<std::string, std::optional<std::string>> logged(std::map<std::string, std::optional<std::string>> more = {}) const {
    more.emplace("RUSTIC_STANDIN_LOG", calls.string());
    return more;
  }

  void write_home_profile() {
    write_text_file(root / "config/rustic/home.toml",
                    "[repository]\nrepository = \"" + (root / "repos/home").string() +
                        "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                        (root / "src/home").string() + "\"]\n");
  }

  void backup() {
    hand_over();
    const ProgramResult done = run({"backup", "-c", "home"}, logged());
    ASSERT_EQ(done.exit_code, 0) << done.out << done.err;
  }

  void serve(std::map<std::string, std::optional<std::string>> more = {},
             std::vector<std::string> arguments = {"serve"}) {
    // Waits for the serving line before logging in, so that log_in does not race the server's
    // start.
    server = start(std::move(arguments), logged(std::move(more)));
    ASSERT_TRUE(printed(*server, serving_line())) << server->err();
    session = log_in();
    ASSERT_TRUE(session);
  }

  // The repository's snapshot ids, newest first, once the served listing holds `count`.
  std::vector<std::string> snapshot_ids(std::size_t count) const {
    std::vector<std::string> ids;
    eventually(
        [&] {
          // Cleared on each try, so that ids from an earlier, shorter listing are not kept.
          ids.clear();
          const std::string body = get("/collections/home/repos/home").body;
          static const std::regex link(R"re(/collections/home/repos/home/snapshots/([0-9a-f]{64})")re");
          for (auto it = std::sregex_iterator(body.begin(), body.end(), link); it != std::sregex_iterator(); ++it) {
            // Duplicate links to one snapshot are skipped, keeping first-seen order: links a, b, a
            // give {a, b}.
            if (std::ranges::find(ids, (*it)[1].str()) == ids.end()) ids.push_back((*it)[1].str());
          }
          // More ids than count also keeps it retrying, so callers assert the size themselves.
          return ids.size() == count;
        },
        seconds(20));
    return ids;
  }

  // The call log's lines of one subcommand.
  std::vector<std::string> logged_calls(const std::string& subcommand) const {
    std::vector<std::string> found;
    // A log that does not exist yet gives no lines and an empty result.
    std::ifstream log(calls);
    for (std::string line; std::getline(log, line);) {
      if (line.find("\"subcommand\":\"" + subcommand + "\"") != std::string::npos) found.push_back(line);
    }
    return found;
  }

  void stop() {
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
  }
};

// Each part is searched from the end of the previous match, so parts must appear in order without
// overlapping: {"ab", "b"} passes in "abb" but fails in "ab"; a failed ASSERT returns from this
// helper only.
inline void expect_in_order(const std::string& body, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    const auto found = body.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << body;
    at = found + part.size();
  }
}

}  // namespace quarrytide
