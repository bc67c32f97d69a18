/*
 * Checks how read_rustic_output_record sorts rustic's standard error, one line per call, into an
 * ErrorOutput. The ErrorOutput keeps state between calls: a line without a level prefix continues
 * the last entry, and the sections of an error report fill in the message, contexts and cause as
 * they arrive.
 */
#include "rustic/error_output.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

ErrorOutput read_lines(std::initializer_list<std::string_view> lines) {
  ErrorOutput errors;
  for (auto line : lines) read_rustic_output_record(errors, line);
  return errors;
}

TEST(ErrorOutput, GathersContinuationLinesUnderTheirEntry) {
  auto errors = read_lines({"[WARN] first", "second", "[ERROR] bad"});
  // Continuation lines join their warning with a newline.
  EXPECT_EQ(errors.warnings, (std::vector<std::string>{"first\nsecond"}));
  EXPECT_EQ(errors.errors, (std::vector<std::string>{"bad"}));

  // An info entry keeps only its own line; its continuation goes neither to it nor to the
  // warnings.
  auto infos = read_lines({"[INFO] note", "more"});
  EXPECT_EQ(infos.infos, (std::vector<std::string>{"note"}));
  EXPECT_TRUE(infos.warnings.empty());

  // A bare level ends the continuation and stores nothing.
  auto bare = read_lines({"[WARN] one", "[WARN]", "loose"});
  EXPECT_EQ(bare.warnings, (std::vector<std::string>{"one"}));
}

TEST(ErrorOutput, ReadsAnErrorReport) {
  // Context items lose their leading dash and a blank line ends a section; the detail puts
  // contexts and then the cause after the message, joined by semicolons inside parentheses.
  auto errors = read_lines({"error: rustic failed", "Message:", "cannot open", "Context:", "- while reading",
                            "- while saving", "", "Caused by:", "denied"});
  EXPECT_EQ(errors.error_line, "rustic failed");
  EXPECT_EQ(errors.message, "cannot open");
  EXPECT_EQ(errors.contexts, (std::vector<std::string>{"while reading", "while saving"}));
  EXPECT_EQ(errors.cause, "denied");
  EXPECT_EQ(format_error_with_detail(errors), "cannot open (while reading; while saving; denied)");

  // A blank line right after the Message heading is skipped; with no detail no parentheses are
  // added, and without a message there is no detail at all.
  EXPECT_EQ(format_error_with_detail(read_lines({"Message:", "", "alone"})), "alone");
  EXPECT_EQ(format_error_with_detail(read_lines({"Context:", "- orphan"})), std::nullopt);
  EXPECT_EQ(read_lines({"error:"}).error_line, "");
}

TEST(ErrorOutput, ReadsUnreadItemsAndDropsOtherObjects) {
  auto errors = read_lines({R"({"item":"/data/a","error":{"message":"denied"}})", R"({"item":"/data/b"})",
                            R"({"item":"/x","item":"/y","error":{"message":"twice"}})", "{not json"});
  // Only the object with one item and an error message is kept; one lacking an error, one
  // repeating the item key and broken JSON are dropped.
  ASSERT_EQ(errors.unread.size(), 1u);
  EXPECT_EQ(errors.unread[0], (Unread{"/data/a", Said{"denied"}}));
}

// rustic writes the name bare, as a path displays: it runs to the line's end, spaces at either
// end, quotes and letters beyond ASCII included.
TEST(ErrorOutput, KeepsTheFirstNamesARestoreWouldReplace) {
  ErrorOutput errors;
  read_rustic_output_record(errors, R"([DEBUG] to restore: "new.txt")");
  read_rustic_output_record(errors, "[DEBUG] to modify:  two  words \xC3\xA9t\xC3\xA9 \"q\".txt ");
  read_rustic_output_record(errors, "[WARN] a warning");
  for (int i = 0; i < 30; ++i) read_rustic_output_record(errors, "[DEBUG] to modify: f" + std::to_string(i));
  // Only the first names up to kept_replaced_names are kept, and the restore line adds none to
  // to_modify.
  ASSERT_EQ(errors.to_modify.size(), kept_replaced_names);
  // One space after the colon separates the name; the second space and the trailing one stay part
  // of it.
  EXPECT_EQ(errors.to_modify[0], " two  words \xC3\xA9t\xC3\xA9 \"q\".txt ");
  EXPECT_EQ(errors.to_modify[1], "f0");
  // A debug line ends the warning before it.
  EXPECT_EQ(errors.warnings, (std::vector<std::string>{"a warning"}));
}

}  // namespace
}  // namespace quarrytide
