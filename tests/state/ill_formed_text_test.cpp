// Text that is not UTF-8 on its way into the store: texts meant for reading are kept with each
// ill-formed part replaced by U+FFFD; names that key a document are refused.
#include <gtest/gtest.h>

#include "state/ledger_document.hpp"
#include "state/notified.hpp"
#include "state/resume.hpp"
#include "state/run_record.hpp"

namespace quarrytide {
namespace {

// The UTF-8 bytes of U+FFFD, which the store puts in place of each ill-formed part.
constexpr const char* replacement = "\xef\xbf\xbd";

struct TextCase {
  const char* label;
  std::string text;
  std::string stored;
};
// Each case pairs input with its expected stored form. A cut sequence gives one replacement, and
// the two-byte overlong gives two, one per byte.
const TextCase text_cases[] = {
    {"valid", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"stray byte", "a\xff", std::string("a") + replacement},
    {"cut sequence", "a\xe2\x82" "b", std::string("a") + replacement + "b"},
    {"overlong", "\xc0\xaf", std::string(replacement) + replacement},
};

// The result text always has a stray byte, so every case also checks that result texts are
// repaired.
RunRecord record_of(std::string collection, std::string label) {
  RunRecord record;
  record.id = 7;
  record.collection = std::move(collection);
  record.label = std::move(label);
  record.started = Timestamp{1741944413, 0};
  record.results.push_back(ResultRecord{ResultLevel::Warning, std::nullopt, "x\xff", {}});
  return record;
}

TEST(IllFormedText, RunDocumentsKeepTextsRepairedAndRefuseNames) {
  for (const auto& c : text_cases) {
    auto text = write_run_document(record_of("home", c.text), request::Backup{});
    ASSERT_TRUE(text) << c.label;
    auto read = parse_run_record(*text);
    ASSERT_TRUE(read) << c.label;
    EXPECT_EQ(read->label, c.stored) << c.label;
    EXPECT_EQ(read->results.at(0).text, std::string("x") + replacement) << c.label;

    auto named = write_run_document(record_of(c.text, "backup"), request::Backup{});
    // A collection name keys the document, so it must be refused exactly when the text is
    // ill-formed, that is, when stored differs from text.
    EXPECT_EQ(named.has_value(), c.text == c.stored) << c.label;
    if (!named) {
      EXPECT_TRUE(std::holds_alternative<record_error::NotUnicodeName>(named.error())) << c.label;
    }
  }
  // A restore target path with an ill-formed byte fails with its own error instead of being
  // repaired.
  auto restore = write_run_document(record_of("home", "restore"), request::Restore{{.to = "/srv/\xff"}});
  ASSERT_FALSE(restore);
  EXPECT_TRUE(std::holds_alternative<record_error::NotUnicodePath>(restore.error()));
}

TEST(IllFormedText, SavedLogLinesKeepTheTextRepaired) {
  for (const auto& c : text_cases) {
    // Log lines are compact JSON in field order, with a null `at` and the repaired text in place.
    EXPECT_EQ(write_log_line(LogLine{std::nullopt, 1, 0, c.text, std::nullopt}),
              "{\"at\":null,\"step\":1,\"call\":0,\"text\":\"" + c.stored + "\"}")
        << c.label;
  }
}

TEST(IllFormedText, NotifiedRecordsKeepTheErrorRepaired) {
  for (const auto& c : text_cases) {
    const Notified record{HealthLevel::Failure, std::nullopt, 1, std::nullopt, c.text};
    auto text = write_notified(record);
    ASSERT_TRUE(text) << c.label;
    auto read = parse_notified(*text);
    ASSERT_TRUE(read) << c.label;
    EXPECT_EQ(read->error, c.stored) << c.label;
  }
}

TEST(IllFormedText, LedgerStepKeysRefuseNames) {
  for (const auto& c : text_cases) {
    const bool valid = c.text == c.stored;
    // Both step kinds that key the ledger refuse the same ill-formed texts.
    EXPECT_EQ(is_storable_step_key(SnapshotStep{c.text}), valid) << c.label;
    EXPECT_EQ(is_storable_step_key(CopyStep{"home", c.text}), valid) << c.label;
  }
}

}  // namespace
}  // namespace quarrytide
