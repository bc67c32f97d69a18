// The texts of a start's flash notice: who it is about and what was started or found queued or
// running, in English and Italian; a stop that the store refuses is a failure.
#include "ui/run_actions.hpp"

#include <gtest/gtest.h>

#include "server/server_context.hpp"
#include "state/run_rows.hpp"
#include "support/catalog_language.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// A label among the requests not started that begins with "r" names a running run.
WebStarts starts(std::vector<std::string> started, std::vector<std::string> queued) {
  // Every started run is for home with id 1; only its label differs between cases.
  WebStarts result;
  for (auto& label : started) result.started.push_back(WebStartedRun{"home", 1, "", std::move(label)});
  for (auto& label : queued) {
    // A queued label starting with r is marked running, so the message counts it as already
    // running rather than waiting.
    const bool running = label.starts_with('r');
    result.not_started.push_back(WebNotStarted{std::move(label), running});
  }
  return result;
}

TEST(RunKindMessage, NamesWhatStartedThenWhatWasQueued) {
  // For every collection the message counts what was already queued or running; for one collection
  // it names them by label instead.
  const ActionTarget every{SelectionScope::All{}};
  const ActionTarget one{SelectionScope::WholeCollection{"home"}};
  const struct {
    const char* language;
    ActionTarget target;
    RunKind kind;
    WebStarts starts;
    const char* expected;
  } cases[] = {
      {"en", every, RunKind::Backup, starts({"a", "b", "c"}, {"q1", "q2"}), "backing up; 2 already waiting"},
      {"en", every, RunKind::Backup, starts({}, {"q1", "r2", "q3", "r4"}), "2 already running; 2 already waiting"},
      {"en", every, RunKind::Check, starts({"a", "b"}, {}), "checking"},
      {"en", every, RunKind::TestRestore, starts({"a"}, {}), "restoring (dry-run)"},
      {"en", one, RunKind::Backup, starts({"L1", "L2"}, {"Q"}), "L1, L2; Q already waiting"},
      {"en", one, RunKind::Backup, starts({}, {"r1"}), "r1 already running"},
      {"en", one, RunKind::Backup, starts({}, {}), ""},
      {"it", every, RunKind::Backup, starts({"a"}, {"q"}), "backup in corso; 1 già in attesa"},
      {"it", one, RunKind::Backup, starts({}, {"r"}), "r già in corso"},
  };
  for (const auto& c : cases) {
    // The language scope is set for each case, so the Italian cases get Italian texts.
    InLanguage language(c.language);
    // Streaming the expected text names the failing case; nothing started and nothing queued gives
    // an empty message.
    EXPECT_EQ(run_kind_message(c.target, c.kind, c.starts), c.expected) << c.expected;
  }
}

TEST(NoticeSubject, IsEveryCollectionOrTheNameGivenWhenTheConfigurationLacksIt) {
  ServerContext server;
  // An empty configuration holds no collections, so a target such as "gone" is named by the name
  // it was given.
  server.configuration = std::make_shared<const Configuration>();
  InLanguage english("en");
  EXPECT_EQ(notice_subject(server, ActionTarget{SelectionScope::All{}}), "Every collection");
  EXPECT_EQ(notice_subject(server, ActionTarget{SelectionScope::OneRepository{"gone", "r"}}), "gone");
  InLanguage italian("it");
  EXPECT_EQ(notice_subject(server, ActionTarget{SelectionScope::All{}}), "Tutte le collezioni");
}

TEST(StopRunsTask, AStoreThatRefusesToRemoveAQueuedRunIsAFailure) {
  TemporaryFolder folder;
  auto store = open_state_database(folder / "state");
  ASSERT_TRUE(store);
  Configuration configuration;
  // The configuration's services use the opened store, so stop_runs_task works on the same
  // database the run was registered in.
  configuration.services->use_store(*store);
  ServerContext server;
  server.configuration = std::make_shared<const Configuration>(std::move(configuration));
  // Queued by a live owner (the guard holds its run lock), in a store whose removals fail.
  auto queued = register_run(*store, "home", request::Backup{}, Trigger::Cli);
  ASSERT_TRUE(queued);
  // Adds a trigger through the sqlite3 program that aborts every delete from runs with "disk
  // full".
  const auto refused = run_program({"/usr/bin/sqlite3", (folder / "state" / state_file_name).string(),
                                    "CREATE TRIGGER refuse BEFORE DELETE ON runs BEGIN SELECT RAISE(ABORT, 'disk full'); END;"});
  ASSERT_EQ(refused.exit_code, 0) << refused.err;

  InLanguage english("en");
  // Stopping home has to delete the queued run, which the trigger makes fail.
  auto answer = stop_runs_task(server, "home", std::nullopt);
  ASSERT_FALSE(answer);
  const WebResponse response = web_error_response(answer.error());
  // The error is expected as a 422 response whose body is a failure flash carrying the store's
  // message.
  EXPECT_EQ(response.status, 422u);
  EXPECT_TRUE(response.body.starts_with("<div class=\"flash failure\">cannot stop: ")) << response.body;
  EXPECT_NE(response.body.find("disk full"), std::string::npos) << response.body;
}

}  // namespace
}  // namespace quarrytide
