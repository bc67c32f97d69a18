// The commands that work on collections, run by the real executable against the rustic stand-in:
// profiles `home` (copy target `offsite`, a daily backup schedule), `offsite` and `photos`.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

struct WorkCommandsTest : testing::Test {
  TemporaryFolder root;

  void write_profiles(const std::string& home_env) {
    const auto repo = [&](const char* name) { return (root / "repos" / name).string(); };
    std::filesystem::create_directories(root / "src/home");
    std::filesystem::create_directories(root / "src/photos");
    write_text_file(root / "config/rustic/home.toml",
                    "[global.env]\nQUARRYTIDE_BACKUP_CRON = \"@daily\"\n" + home_env +
                        "\n[repository]\nrepository = \"" + repo("home") + "\"\npassword = \"secret\"\n\n"
                        "[forget]\nkeep-last = 3\n\n[copy]\ntargets = [\"offsite\"]\n\n[[backup.snapshots]]\nsources = [\"" +
                        (root / "src/home").string() + "\"]\n");
    write_text_file(root / "config/rustic/offsite.toml", "[repository]\nrepository = \"" + repo("offsite") +
                                                             "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n");
    write_text_file(root / "config/rustic/photos.toml",
                    "[repository]\nrepository = \"" + repo("photos") + "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n"
                    "[[backup.snapshots]]\nsources = [\"" + (root / "src/photos").string() + "\"]\n");
  }

  ProgramOptions options(std::map<std::string, std::optional<std::string>> more = {}) const {
    ProgramOptions result;
    result.environment = {{"HOME", (root / "home").string()},
                          {"XDG_CONFIG_HOME", (root / "config").string()},
                          {"QUARRYTIDE_STATE_DIR", (root / "state").string()},
                          {"QUARRYTIDE_RUSTIC_BIN", RUSTIC_STANDIN_EXE},
                          {"RUSTIC_STANDIN_ETC_DIR", (root / "etc").string()},
                          {"RUSTIC_STANDIN_STATE_DIR", (root / "standin").string()},
                          {"LANGUAGE", "en"},
                          {"TZ", "UTC"}};
    result.working_directory = root.path().string();
    for (auto& [name, value] : more) result.environment[name] = std::move(value);
    return result;
  }

  ProgramResult run(std::vector<std::string> arguments, const ProgramOptions& with) const {
    arguments.insert(arguments.begin(), QUARRYTIDE_EXE);
    return run_program(arguments, with);
  }
};

TEST_F(WorkCommandsTest, NotifySendsEachCollectionsStatusAndReportsWhatFailed) {
  corvanta::testing::LoopbackServer receiver(corvanta::testing::answer_all(corvanta::testing::http_response(200)));
  write_profiles("QUARRYTIDE_NOTIFY_URLS = \"json://127.0.0.1:" + std::to_string(receiver.port()) + "/hook\"\n");

  auto dry = run({"notify", "-c", "home", "--dry-run"}, options());
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE((dry.out + dry.err).find("notification not sent (dry run):"), std::string::npos) << dry.out << dry.err;
  EXPECT_TRUE(receiver.requests().empty());

  auto sent = run({"notify", "--all"}, options());
  EXPECT_EQ(sent.exit_code, 1) << sent.out << sent.err;
  const std::string shown = sent.out + sent.err;
  EXPECT_NE(shown.find("notification sent:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("notification failed: no notification URLs: set QUARRYTIDE_NOTIFY_URLS"), std::string::npos)
      << shown;
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_NE(requests[0].body.find("home is now healthy"), std::string::npos) << requests[0].body;

  auto json = run({"notify", "-c", "photos", "--json"}, options());
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_NE((json.out + json.err).find("\"kind\":\"undelivered\""), std::string::npos) << json.out << json.err;
}

}  // namespace
}  // namespace quarrytide
