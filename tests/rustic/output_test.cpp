#include "rustic/output.hpp"

#include <gtest/gtest.h>

#include "base/i18n.hpp"

namespace quarrytide {
namespace {

TEST(ProgressMessage, CallsBackForStatusLinesOnly) {
  std::vector<Message> seen;
  ProgressCallback callback = [&](const Message& message) { seen.push_back(message); };
  std::string text;
  read_progress_message(R"(  {"message_type":"status","percent_done":0.5})", text, &callback);
  read_progress_message(R"({"message_type":"status","percent_done":1,"bytes_done":10,"total_bytes":20,"x":[1]})",
                        text, &callback);
  read_progress_message(R"({"message_type":"summary","percent_done":1})", text, &callback);
  read_progress_message(R"({"message_type":"status","percent_done":0.5} trailing)", text, &callback);
  read_progress_message("plain text", text, &callback);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Message{0.5, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(seen[1], (Message{1, 10, 20, std::nullopt}));
  EXPECT_EQ(text,
            "{\"message_type\":\"summary\",\"percent_done\":1}\n"
            "{\"message_type\":\"status\",\"percent_done\":0.5} trailing\n"
            "plain text\n");
}

TEST(ErrorTexts, FindPathsAndReasons) {
  struct Case { std::string_view text; std::optional<std::string> path; };
  const Case paths[] = {
      {R"(error opening "C:\data\file.txt": access denied)", R"(C:\data\file.txt)"},
      {"failed to read /data/dir.", "/data/dir"},
      {"/srv/x: gone", "/srv/x"},
      {"open `/a b/c` failed", "/a b/c"},
      {"no path in here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : paths) EXPECT_EQ(extract_error_path(c.text), c.path) << c.text;

  EXPECT_EQ(error_reason(R"(reading "C:\x": The process cannot access the file. (os error 32))"),
            "The process cannot access the file.");
  EXPECT_EQ(error_reason(R"(open: "quoted reason" (os error 5))"), "quoted reason");
  EXPECT_EQ(error_reason("plain"), "plain");
}

TEST(ClassifyErrorOutput, YieldsOneReasonPerSourceNotBackedUp) {
  std::vector<std::string> entries = {
      "short",
      "something else entirely",
      "error backing up /data: error sanitizing source /data",
      "error backing up /home: walking\nCaused by:\n  Permission denied (os error 13)\nMessage:\n  at \"/home/x\"",
      "error backing up /srv: first line\nsecond",
      "error backing up no-colon-here",
  };
  auto result = classify_error_output(entries);
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0], (std::pair<std::string, std::string>{"/data", message_text("output-unresolved")}));
  EXPECT_EQ(result[1], (std::pair<std::string, std::string>{"/home", "Permission denied: /home/x"}));
  EXPECT_EQ(result[2], (std::pair<std::string, std::string>{"/srv", "first line"}));
}

RusticOutput output_of(std::initializer_list<std::string_view> stderr_lines, std::optional<int> exit_code) {
  RusticOutput output;
  output.command = "backup";
  output.exit_code = exit_code;
  output.success = exit_code == 0;
  for (auto line : stderr_lines) read_rustic_output_record(output.errors, line);
  return output;
}

TEST(FailureFromOutput, PicksWhatRusticSaid) {
  // A failed command with an error report: its error text.
  auto report = failure_from_output(output_of({"error: x", "Message:", "cannot open", "Caused by:", "denied"}, 1));
  EXPECT_EQ(report.command, "backup");
  EXPECT_EQ(report.ended, message_text_with_args("ended-exit", {{"code", 1}}));
  EXPECT_EQ(report.said, "cannot open (denied)");

  // The last error entry, read again on its own, with the head cut at rustic_core's marker.
  auto entry = failure_from_output(
      output_of({"[ERROR] backup failed: `rustic_core` said", "Message:", "disk full", "[ERROR] last one: `rustic_core` x",
                 "Message:", "no space"},
                0));
  EXPECT_EQ(entry.ended, std::nullopt);
  EXPECT_EQ(entry.said, "last one: no space");

  // Nothing said at all.
  auto silent = failure_from_output(output_of({}, 0));
  EXPECT_EQ(silent.ended, std::nullopt);
  EXPECT_EQ(silent.said, std::nullopt);

  // Only an error line, of a failed command; killed without a code.
  auto killed = failure_from_output(output_of({"error: broken pipe"}, std::nullopt));
  EXPECT_EQ(killed.ended, message_text("ended-killed"));
  EXPECT_EQ(killed.said, "broken pipe");

  auto password = failure_from_output(output_of({"error: x", "Message:", "IO error: not a terminal"}, 1));
  EXPECT_EQ(password.said, message_text("output-no-password"));
}

}  // namespace
}  // namespace quarrytide
