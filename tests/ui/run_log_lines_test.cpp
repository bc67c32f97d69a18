/*
 * Checks that load_run_log_lines reads a run's log into view lines: a line written by
 * write_log_line gets its step, call and local time of day, a plain line gets neither, and the
 * returned position lets a later call read only lines appended since. A run with no log gives no
 * lines.
 */
#include "ui/run_log_lines.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "state/resume.hpp"
#include "state/run_store.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

TEST(RunLogLines, EachLineGetsItsLocalTimeOfDayAndAContinuedReadOnlyNewLines) {
  ScopedEnvironment environment;
  // TZ fixes the zone, so 1'700'000'000 shows as 23:13:20.
  environment.set("TZ", "Europe/Rome");
  TemporaryFolder folder;
  const StateStore store{.folder = folder.path()};
  const auto path = run_log_path(store.folder, "home", 7);
  // The leading version line is expected not to appear among the view lines.
  write_text_file(path, "{\"version\":0}\n" +
                            write_log_line(LogLine{.at = Timestamp{1'700'000'000, 0}, .step = 1, .call = 0,
                                                   .text = "using config"}) +
                            "\nplain\n");
  const LogViewPage first = load_run_log_lines(store, "home", 7, std::nullopt);
  EXPECT_EQ(first.lines, (std::vector<LogViewLine>{{1, 0, "23:13:20 using config"}, {std::nullopt, std::nullopt, "plain"}}));

  std::ofstream(path, std::ios::binary | std::ios::app) << "more\n";
  const LogViewPage next = load_run_log_lines(store, "home", 7, first.position);
  EXPECT_EQ(next.lines, (std::vector<LogViewLine>{{std::nullopt, std::nullopt, "more"}}));
  EXPECT_GT(next.position, first.position);

  EXPECT_TRUE(load_run_log_lines(store, "home", 8, std::nullopt).lines.empty());
}

}  // namespace
}  // namespace quarrytide
