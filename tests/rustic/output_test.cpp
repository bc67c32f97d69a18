/*
 * Checks how rustic's output becomes what the program reports. Status lines on standard output
 * turn into Message callbacks while other lines pass through as text. Error entries and reports
 * gathered by read_rustic_output_record feed classify_error_output, which names the sources not
 * backed up, and failure_from_output, which picks the one text to show for the command. classify
 * runs that whole path over a full standard error text and collects its three results into a
 * Classified that each table row is compared against.
 */
#include "rustic/output.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/i18n.hpp"

namespace quarrytide {
namespace {

TEST(ProgressMessage, CallsBackForStatusLinesOnly) {
  std::vector<Message> seen;
  ProgressCallback callback = [&](const Message& message) { seen.push_back(message); };
  std::string text;
  // Leading spaces before a status object are allowed, and fields the Message lacks, such as the
  // array, are ignored.
  read_progress_message(R"(  {"message_type":"status","percent_done":0.5})", text, &callback);
  read_progress_message(R"({"message_type":"status","percent_done":1,"bytes_done":10,"total_bytes":20,"x":[1]})",
                        text, &callback);
  // A summary object, an object followed by other text, and plain text are not status lines: each
  // is appended to text whole, followed by a newline.
  read_progress_message(R"({"message_type":"summary","percent_done":1})", text, &callback);
  read_progress_message(R"({"message_type":"status","percent_done":0.5} trailing)", text, &callback);
  read_progress_message("plain text", text, &callback);
  // Before the total is known: bytes done, no percentage.
  read_progress_message(R"({"message_type":"status","seconds_elapsed":3,"bytes_done":300})", text, &callback);
  ASSERT_EQ(seen.size(), 3u);
  // Fields absent from the status line stay empty in the Message rather than becoming zero.
  EXPECT_EQ(seen[0], (Message{0.5, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(seen[1], (Message{1, 10, 20, std::nullopt}));
  EXPECT_EQ(seen[2], (Message{std::nullopt, 300, std::nullopt, std::nullopt}));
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
  // Each of these is found: a quoted path, a path ending a sentence without its period, a path
  // before a colon at the start, and a backtick-quoted path holding a space; text with no path
  // gives nothing.
  for (const auto& c : paths) EXPECT_EQ(extract_error_path(c.text), c.path) << c.text;

  // The reason drops what precedes the quoted path and its colon and the trailing os error note;
  // quotes around a reason are dropped too, and plain text is kept whole.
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
  // Only entries that begin with error backing up, then a path and a colon, count: the two
  // unrelated entries and the one without a colon give nothing, leaving three results in order.
  auto result = classify_error_output(entries);
  ASSERT_EQ(result.size(), 3u);
  // A sanitizing failure is reported with the output-unresolved message text instead of rustic's
  // words.
  EXPECT_EQ(result[0], (std::pair<std::string, std::string>{"/data", message_text("output-unresolved")}));
  // The Caused by line gives the reason without its os error note, and the quoted path under
  // Message is added after a colon.
  EXPECT_EQ(result[1], (std::pair<std::string, std::string>{"/home", "Permission denied: /home/x"}));
  // Only the first line of the reason is kept.
  EXPECT_EQ(result[2], (std::pair<std::string, std::string>{"/srv", "first line"}));
}

// The run counts as a success only when the exit code is 0; with no code it counts as failed.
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
  // A failed command with a code is described by the ended-exit message carrying that code; said
  // joins the message and the cause as format_error_with_detail does.
  EXPECT_EQ(report.ended, message_text_with_args("ended-exit", {{"code", 1}}));
  EXPECT_EQ(report.said, "cannot open (denied)");

  // The last error entry, read again on its own, with the head cut at rustic_core's marker.
  auto entry = failure_from_output(
      output_of({"[ERROR] backup failed: `rustic_core` said", "Message:", "disk full", "[ERROR] last one: `rustic_core` x",
                 "Message:", "no space"},
                0));
  // With exit code 0 nothing is said about how it ended; the last ERROR entry, read again with its
  // continuation lines, gives its head up to the rustic_core marker followed by its message.
  EXPECT_EQ(entry.ended, std::nullopt);
  EXPECT_EQ(entry.said, "last one: no space");

  // Nothing said at all.
  auto silent = failure_from_output(output_of({}, 0));
  EXPECT_EQ(silent.ended, std::nullopt);
  EXPECT_EQ(silent.said, std::nullopt);

  // Only an error line, of a failed command; killed without a code.
  auto killed = failure_from_output(output_of({"error: broken pipe"}, std::nullopt));
  // No exit code means the process was killed; with no message, the error line itself is said.
  EXPECT_EQ(killed.ended, message_text("ended-killed"));
  EXPECT_EQ(killed.said, "broken pipe");

  auto password = failure_from_output(output_of({"error: x", "Message:", "IO error: not a terminal"}, 1));
  // A not-a-terminal message is replaced by the output-no-password message text.
  EXPECT_EQ(password.said, message_text("output-no-password"));
}

// What the program makes of one command's standard error: the failure's said text, the sources
// not backed up, and the items not read.
struct Classified {
  std::optional<std::string> said;
  // Source path and reason pairs, as classify_error_output gives them.
  std::vector<std::pair<std::string, std::string>> not_backed_up;
  // Each unread item as its path, a colon and a space, then rustic's message.
  std::vector<std::string> unread;
  friend bool operator==(const Classified&, const Classified&) = default;
};

// Lets gtest print a Classified when a comparison fails, with all three parts on one line.
void PrintTo(const Classified& c, std::ostream* out) {
  *out << "said " << c.said.value_or("(none)") << "; not backed up";
  for (const auto& [path, reason] : c.not_backed_up) *out << " " << path << " (" << reason << ")";
  *out << "; unread";
  for (const auto& item : c.unread) *out << " " << item;
}

Classified classify(std::string_view standard_error, int exit_code) {
  RusticOutput output;
  output.command = "backup";
  output.exit_code = exit_code;
  output.success = exit_code == 0;
  // Splits on newlines: for "a\n", of size 2, the record "a" is read, start becomes 2 and the loop
  // ends, so a final newline adds no empty record, while an empty line in the middle is still
  // passed on.
  size_t start = 0;
  while (start < standard_error.size()) {
    size_t end = standard_error.find('\n', start);
    if (end == std::string_view::npos) end = standard_error.size();
    read_rustic_output_record(output.errors, standard_error.substr(start, end - start));
    start = end + 1;
  }
  // said comes from failure_from_output over the whole output, not_backed_up from
  // classify_error_output over the error entries alone.
  Classified classified{failure_from_output(output).said, classify_error_output(output.errors.errors), {}};
  for (const auto& unread : output.errors.unread) classified.unread.push_back(unread.item + ": " + unread.error.message);
  return classified;
}

// rest is placed after the details heading, where a report's Context and Caused by sections
// appear.
std::string report(std::string_view kind, std::string_view message, std::string_view rest = "") {
  return fmt::format("error: `rustic_core` experienced an error related to `{}`.\n\nMessage:\n{}\n\n"
                     "Some additional details ...\n\n{}",
                     kind, message, rest);
}

// rustic's two warning lines for a file it cannot open.
std::string unread_file(std::string_view path, std::string_view reason) {
  // The path fills both {0} places, so a path holding a colon tests how the item is cut out of the
  // text.
  return fmt::format("[WARN] ignoring error: Error: Failed to open ReadSourceOpen at `{0}`\nFailed to open file at "
                     "`{0}`. Please make sure the file exists and is accessible. (kind: related to input/output "
                     "operations): caused by: {1}\n",
                     path, reason);
}

// Each text that rustic 0.11 writes, beside the one it replaces (the "earlier" rows).
TEST(ClassifyRusticOutput, ReadsEveryTextOfRusticAndOfItsEarlierForms) {
  struct Case {
    const char* what;
    std::string standard_error;
    int exit_code;
    Classified expected;
  };
  // As long as the longest id check_snapshot_id accepts.
  const std::string id(64, 'b');
  // Rows that are not failures exit with 0, or 3 for the JSON error line, and say nothing. A hook
  // failing for one backup entry both says its text and lists that entry's source; substr(7) cuts
  // the report's leading "error: " so it follows the entry head. Parent tree warnings never count
  // as unread items, and a report's blank lines, link and backtrace after the details stay out of
  // the message.
  const Case cases[] = {
      {"no repository, earlier", report("the configuration", "No repository config file found for `/r`. Please check the repository."), 1,
       {"No repository config file found for `/r`. Please check the repository.", {}, {}}},
      {"no repository", report("the configuration", "No repository config file found for `local:/r`. Please check the repository."), 1,
       {"No repository config file found for `local:/r`. Please check the repository.", {}, {}}},
      {"no location, earlier", report("the configuration", "No repository given. Please make sure, that you have set the repository."), 1,
       {"No repository given. Please make sure, that you have set the repository.", {}, {}}},
      {"no location", report("the backend", "No repository given. Please make sure, that you have set the repository."), 1,
       {"No repository given. Please make sure, that you have set the repository.", {}, {}}},
      {"repository exists, earlier", report("the configuration", "Config file already exists for `/r`. Please check the repository."), 1,
       {"Config file already exists for `/r`. Please check the repository.", {}, {}}},
      {"repository exists", "error: Config file already exists. Aborting.\n", 1,
       {"Config file already exists. Aborting.", {}, {}}},
      {"password command, earlier", report("credentials handling", "password-command `pass x` failed", "Caused by:\nexit status 3\n\n"), 1,
       {"password-command `pass x` failed (exit status 3)", {}, {}}},
      {"password command",
       "[ERROR] password-command exited with status code 3\n" +
           report("credentials handling", "Password command `pass x` did not exit successfully: `exited with status code 3`"),
       1, {"Password command `pass x` did not exit successfully: `exited with status code 3`", {}, {}}},
      {"no password", "error: IO error: not a terminal\n", 1, {message_text("output-no-password"), {}, {}}},
      {"hook, earlier", "error: running hook `false` failed: exit status 1\n", 1,
       {"running hook `false` failed: exit status 1", {}, {}}},
      {"hook",
       "[ERROR] Command error status: global:run-before : exit status: 1\n" +
           report("running an external command", "Experienced an error while calling an external command."),
       1, {"Experienced an error while calling an external command.", {}, {}}},
      {"hook of a backup entry, earlier",
       "[ERROR] error backing up /x: running hook `false` failed: exit status 1\n"
       "error: Not all snapshots were generated successfully!\n",
       1,
       {"error backing up /x: running hook `false` failed: exit status 1",
        {{"/x", "running hook `false` failed: exit status 1"}}, {}}},
      {"hook of a backup entry",
       "[ERROR] Command error status: backup /x:run-before : exit status: 1\n[ERROR] error backing up /x: " +
           report("running an external command", "Experienced an error while calling an external command.").substr(7) +
           "error: Not all snapshots were generated successfully!\n",
       1,
       {"error backing up /x: Experienced an error while calling an external command.",
        {{"/x", "Experienced an error while calling an external command."}}, {}}},
      {"id of several, earlier", report("invalid user input", "Id `aa` is not unique."), 1, {"Id `aa` is not unique.", {}, {}}},
      {"id of several", report("the backend", "Id not unique: `aa`."), 1, {"Id not unique: `aa`.", {}, {}}},
      {"whole id of none, earlier", report("invalid user input", "No suitable id found for `" + id + "`."), 1,
       {"No suitable id found for `" + id + "`.", {}, {}}},
      {"whole id of none",
       report("the backend", "Failed to read the contents of the file. Please check the file and try again.",
              "Context:\n- path: snapshots/" + id + "\n\nCaused by:\nNo such file or directory (os error 2)\n\n"),
       1,
       {"Failed to read the contents of the file. Please check the file and try again. (path: snapshots/" + id +
            "; No such file or directory (os error 2))",
        {}, {}}},
      {"path not in the snapshot, earlier", report("invalid user input", "Path `/a/x` not found in snapshot `" + id + "`."), 1,
       {"Path `/a/x` not found in snapshot `" + id + "`.", {}, {}}},
      {"path not in the snapshot", report("internal operations", "Node `x` not found in tree."), 1,
       {"Node `x` not found in tree.", {}, {}}},
      {"check finds errors, earlier", "[ERROR] data file d1 does not match its id\n" + report("verification", "Check found errors."), 1,
       {"Check found errors.", {}, {}}},
      {"check finds errors", "[ERROR] data file d1 does not match its id\n" + report("the repository", "check found errors!"), 1,
       {"check found errors!", {}, {}}},
      {"unread file, earlier",
       R"x({"message_type":"error","error":{"message":"Permission denied (os error 13)"},"during":"archival","item":"/d/a"})x"
       "\n",
       3, {std::nullopt, {}, {"/d/a: Permission denied (os error 13)"}}},
      {"unread file, earlier", "[WARN] ignoring error: /d/a: Permission denied (os error 13)\n", 0,
       {std::nullopt, {}, {"/d/a: Permission denied (os error 13)"}}},
      {"unread files, each its own item",
       unread_file("/d/a: b.txt", "Permission denied (os error 13)") + "[INFO] backing up\n" +
           unread_file("/d/c", "Resource temporarily unavailable (os error 11)"),
       0, {std::nullopt, {}, {"/d/a: b.txt: Permission denied (os error 13)",
                              "/d/c: Resource temporarily unavailable (os error 11)"}}},
      {"unread folder, earlier",
       "[WARN] ignoring error: Error: Failed to get next entry from walk iterator. (kind: related to internal "
       "operations): caused by: /d/locked: Permission denied (os error 13)\n",
       0, {std::nullopt, {}, {"/d/locked: Permission denied (os error 13)"}}},
      {"unread folder",
       "[WARN] ignoring error: Error: Failed to get next entry from walk iterator. (kind: related to internal "
       "operations): caused by: /d/a: b: IO error for operation on /d/a: b: Permission denied (os error 13)\n",
       0, {std::nullopt, {}, {"/d/a: b: Permission denied (os error 13)"}}},
      {"parent tree, earlier, not an unread item",
       "[WARN] ignoring error when loading parent tree t1: cannot read \"/r/trees/t1\": No such file or directory (os error 2)\n",
       0, {std::nullopt, {}, {}}},
      {"parent tree, not an unread item",
       "[WARN] ignoring error when loading parent tree " + id + ": Error: Failed to read the contents of the file. "
       "(kind: related to the backend): caused by: No such file or directory (os error 2)\n",
       0, {std::nullopt, {}, {}}},
      {"report with the details' blank lines, a link and a backtrace",
       "error: `rustic_core` experienced an error related to `the backend`.\n\nMessage:\nNo repository given.\n\n\n"
       "Some additional details ...\n\nFor more information, see: https://rustic.cli.rs/docs\n\nBacktrace:\n"
       "   0: rustic_core::error\n\n",
       1, {"No repository given.", {}, {}}},
  };
  // The row's label is printed on failure so the cases can be told apart.
  for (const auto& c : cases) EXPECT_EQ(classify(c.standard_error, c.exit_code), c.expected) << c.what;
}

}  // namespace
}  // namespace quarrytide
