// Reading saved run logs: the end of a long log behind its note, complete lines only, bounded
// continued reads, and the lines themselves.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "state/run_store.hpp"
#include "state/saved_run_log.hpp"
#include "support/catalog_language.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// Each test gets its own folder. The store is built with only its folder set, which is enough for
// run_log_path and log reading, and English is in force for the wording of the note.
struct SavedRunLogTest : testing::Test {
  TemporaryFolder folder;
  StateStore store{.folder = folder.path()};
  InLanguage english{"en"};

  // Every test reads log 7 of collection "docs".
  std::filesystem::path path() const { return run_log_path(store.folder, "docs", 7); }
  void write(const std::string& text) const { write_text_file(path(), text); }
  void append(const std::string& text) const {
    std::ofstream file(path(), std::ios::binary | std::ios::app);
    file << text;
  }
  // A log of the header and numbered lines of `width` bytes each (line feed included).
  static std::string log_of(std::size_t lines, std::size_t width) {
    // The header line {"version":0} is 14 bytes, counting its line feed.
    std::string text = "{\"version\":0}\n";
    for (std::size_t index = 0; index < lines; ++index) {
      std::string line = write_log_line(LogLine{.step = index, .text = ""});
      // The x padding goes in two characters before the end of the line, sized so that the line
      // plus its feed is exactly width bytes.
      line.insert(line.size() - 2, std::string(width - line.size() - 1, 'x'));
      text += line + "\n";
    }
    return text;
  }
};

TEST_F(SavedRunLogTest, AFirstReadOfALongLogShowsItsEndBehindANote) {
  // The log is 614400 bytes: one padded line, then lines of 99 "y" and a feed, cut so that it ends
  // on a feed.
  std::string text = log_of(1, 100);
  while (text.size() < 600 * 1024) text += std::string(99, 'y') + "\n";
  text.resize(600 * 1024 - 1);
  text += "\n";
  write(text);
  // Only the end of the log is read. The 90112 bytes before that, 88.0 KiB, are left out and named
  // in a leading note line.
  auto page = read_saved_run_log(store, "docs", 7, false, 0);
  ASSERT_FALSE(page.lines.empty());
  EXPECT_EQ(page.lines.front(), LogLine{.text = "... (the first 88.0 KiB of the log are in the file)"});
  EXPECT_EQ(page.next_offset, text.size());
  // The lines are the note plus every line ending after byte 90112, less the partial line the cut
  // lands in, which is dropped. The first line shown is therefore a whole "y" line.
  EXPECT_EQ(page.lines.size(), 1 + std::count(text.begin() + 90112, text.end(), '\n') - 1);
  EXPECT_EQ(page.lines[1].text, std::string(99, 'y'));
}

TEST_F(SavedRunLogTest, AShortLogIsReadWholeWithoutItsHeader) {
  // The header is not returned. A JSON line keeps its step and call, and a line that is not JSON
  // becomes text only.
  write("{\"version\":0}\n" + write_log_line(LogLine{.step = 1, .call = 2, .text = "one"}) + "\nplain\n");
  auto page = read_saved_run_log(store, "docs", 7, false, 0);
  ASSERT_EQ(page.lines.size(), 2u);
  EXPECT_EQ(page.lines[0], (LogLine{.step = 1, .call = 2, .text = "one"}));
  EXPECT_EQ(page.lines[1], LogLine{.text = "plain"});
}

TEST_F(SavedRunLogTest, AnIncompleteLineWaitsForItsEnd) {
  const std::string complete = "{\"version\":0}\nfirst\n";
  write(complete + "sec");
  auto page = read_saved_run_log(store, "docs", 7, false, 0);
  ASSERT_EQ(page.lines.size(), 1u);
  // The offset stops at the end of the last complete line, so the unfinished "sec" is read again
  // once it ends.
  EXPECT_EQ(page.next_offset, complete.size());
  append("ond\n");
  auto next = read_saved_run_log(store, "docs", 7, true, page.next_offset);
  EXPECT_EQ(next.lines, std::vector<LogLine>{LogLine{.text = "second"}});
  // "second" and its feed take 7 bytes.
  EXPECT_EQ(next.next_offset, complete.size() + 7);
  auto nothing = read_saved_run_log(store, "docs", 7, true, next.next_offset);
  EXPECT_TRUE(nothing.lines.empty());
  // At the end of the file, a read returns no lines and keeps the offset.
  EXPECT_EQ(nothing.next_offset, next.next_offset);
}

TEST_F(SavedRunLogTest, EveryReadIsBounded) {
  write(log_of(3 * 1024, 512));  // 1.5 MiB of lines
  // Each read advances by at most saved_log_read_limit bytes, and 3072 lines of 512 bytes plus the
  // header take four reads.
  std::uint64_t offset = 0;
  std::size_t lines = 0;
  std::size_t calls = 0;
  for (;;) {
    auto page = read_saved_run_log(store, "docs", 7, true, offset);
    if (page.lines.empty()) break;
    EXPECT_LE(page.next_offset - offset, saved_log_read_limit);
    lines += page.lines.size();
    offset = page.next_offset;
    ++calls;
  }
  EXPECT_EQ(lines, 3u * 1024u);
  EXPECT_EQ(calls, 4u);

  // A line longer than one read does not stop the reader.
  write(std::string(saved_log_read_limit + 10, 'z') + "\n");
  auto first = read_saved_run_log(store, "docs", 7, true, 0);
  EXPECT_EQ(first.next_offset, saved_log_read_limit);
  auto rest = read_saved_run_log(store, "docs", 7, true, first.next_offset);
  EXPECT_EQ(rest.lines, std::vector<LogLine>{LogLine{.text = std::string(10, 'z')}});
}

TEST_F(SavedRunLogTest, AMissingLogGivesNothing) {
  // With the flag true, a missing file keeps the given offset; with the flag false, the offset is
  // reset to 0.
  EXPECT_EQ(read_saved_run_log(store, "docs", 7, true, 42), SavedLogPage{.next_offset = 42});
  EXPECT_EQ(read_saved_run_log(store, "docs", 7, false, 42), SavedLogPage{.next_offset = 0});
}

TEST(LogLineReading, ReadsObjectsAndKeepsOtherLinesAsText) {
  // The four lines are a full object, an object with progress fields, an object without "text" and
  // a last line with no feed.
  const std::string text =
      "{\"at\":\"2026-03-01T09:30:05Z\",\"step\":null,\"call\":3,\"text\":\"hi\"}\n"
      "{\"text\":\"half\",\"percent_done\":0.5,\"bytes_done\":10,\"total_bytes\":20}\n"
      "{\"step\":1}\n"
      "not json";
  std::size_t position = 0;
  auto first = read_log_line(text, position);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "hi");
  EXPECT_TRUE(first->at.has_value());
  EXPECT_FALSE(first->step.has_value());
  EXPECT_EQ(first->call, 3u);
  auto second = read_log_line(text, position);
  ASSERT_TRUE(second && second->progress);
  EXPECT_EQ(*second->progress, (LogProgress{.percent_done = 0.5, .bytes_done = 10, .total_bytes = 20}));
  // An object that has no "text" field is kept as its raw text.
  EXPECT_EQ(read_log_line(text, position), LogLine{.text = "{\"step\":1}"});
  EXPECT_EQ(read_log_line(text, position), LogLine{.text = "not json"});
  // Once the last line, which has no feed, has been read, the next call returns nullopt.
  EXPECT_EQ(read_log_line(text, position), std::nullopt);
}

}  // namespace
}  // namespace quarrytide
