/*
 * Tests how log records are routed and formatted. choose_style_flags picks the output style from
 * the JSON and verbose options, whether output is a terminal, and NO_COLOR. write_log_record sends
 * each record to standard output, standard error, the live area or a board hook, according to its
 * target and the current flags. Text lines replace control characters in outside text, capitalise
 * messages that have no profile, and colour only warnings and errors. JSON lines merge a given
 * object with the standard keys in sorted order. The fixture resets the live area, the hooks and
 * the flags, since all three are global.
 */
#include "base/log_sink.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/live_area.hpp"
#include "base/style.hpp"
#include "base/timestamp_text.hpp"
#include "support/captured_streams.hpp"

namespace quarrytide {
namespace {

using nlohmann::json;

// In the positional brace lists below the flags are, in order, json_lines, virtual_terminal,
// hide_rustic_log and colour.
const StyleFlags plain{};
const StyleFlags json_lines{.json_lines = true};
const StyleFlags verbose{.json_lines = false, .virtual_terminal = false, .hide_rustic_log = false, .colour = false};
const StyleFlags quiet{.json_lines = false, .virtual_terminal = false, .hide_rustic_log = true, .colour = false};
const StyleFlags terminal{.json_lines = false, .virtual_terminal = true, .hide_rustic_log = false, .colour = false};
const StyleFlags colour{.json_lines = false, .virtual_terminal = true, .hide_rustic_log = true, .colour = true};

class LogSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_live_area_for_test(); }
  void TearDown() override {
    set_board_hooks(std::nullopt);
    reset_live_area_for_test();
    replace_style_flags_for_test({});
  }
  CapturedStreams streams;
};

TEST(StyleFlagsChoice, FollowsTheFlagsTheTerminalAndNoColor) {
  struct Case {
    const char* label;
    bool json;
    bool verbose;
    bool terminal;
    std::optional<std::string_view> no_color;
    StyleFlags want;
  };
  const Case cases[] = {
      {"terminal", false, false, true, std::nullopt, {false, true, true, true}},
      {"NO_COLOR empty keeps colour", false, false, true, "", {false, true, true, true}},
      {"NO_COLOR set", false, true, true, "1", {false, true, false, false}},
      {"redirected", false, false, false, std::nullopt, {false, false, true, false}},
      {"json on a terminal", true, false, true, std::nullopt, {true, false, false, false}},
  };
  for (const auto& c : cases) {
    // NO_COLOR turns colour off only when it is set and non-empty. Verbose stops rustic records
    // from being hidden. Off a terminal there is neither a virtual terminal nor colour, and JSON
    // output turns off the terminal, hiding and colour flags.
    EXPECT_EQ(choose_style_flags(c.json, c.verbose, c.terminal, c.no_color), c.want) << c.label;
  }
  // Each flag takes one byte of bits, with json_lines lowest: 0x10001 sets the first and third
  // flags, json_lines and hide_rustic_log.
  EXPECT_EQ(StyleFlags::from_bits(0x1010101), (StyleFlags{true, true, true, true}));
  EXPECT_EQ((StyleFlags{true, false, true, false}).bits(), 0x10001u);
}

TEST_F(LogSinkTest, RoutesRecordsByTargetAndStyle) {
  struct Case {
    const char* label;
    StyleFlags style;
    std::string_view target;
    std::string out;
    std::string err;
  };
  // Rustic records go to standard error as "[profile] message" unless hidden, and progress records
  // are dropped off a terminal. The program's own target and any other target go to standard
  // output as "profile: message".
  const Case cases[] = {
      {"rustic hidden", quiet, log_target::rustic, "", ""},
      {"rustic with --verbose", verbose, log_target::rustic, "", "[docs] repo opened\n"},
      {"rustic beside a live area", terminal, log_target::rustic, "", "[docs] repo opened\n"},
      {"progress off a terminal", verbose, log_target::progress, "", ""},
      {"own record", quiet, log_target::quarrytide, "docs: repo opened\n", ""},
      {"other target", quiet, "holds", "docs: repo opened\n", ""},
  };
  for (const auto& c : cases) {
    replace_style_flags_for_test(c.style);
    write_log_record(c.target, LogLevel::Info, "docs", "repo opened");
    EXPECT_EQ(streams.take_out(), c.out) << c.label;
    EXPECT_EQ(streams.take_err(), c.err) << c.label;
  }
}

TEST_F(LogSinkTest, JsonLinesCarrySortedKeysAndTheValue) {
  replace_style_flags_for_test(json_lines);
  // This rustic record is a JSON line on standard error and carries its profile under "profile";
  // the program's own target below names it "collection" instead.
  write_log_record(log_target::rustic, LogLevel::Warn, "docs", "slow", R"({"event":{"kind":"x"}})");
  auto err = streams.take_err();
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n');
  auto line = json::parse(err);
  EXPECT_EQ(line["profile"], "docs");
  EXPECT_EQ(line["target"], "rustic");
  EXPECT_EQ(line["level"], "WARN");
  EXPECT_FALSE(line.contains("collection"));

  write_log_record(log_target::progress, LogLevel::Info, std::nullopt, "cannot read",
                   R"({"level":"mine","b":1,"a":[2]})");
  auto out = streams.take_out();
  // The object's keys are merged with the standard ones and everything is sorted; the object's own
  // "level" is kept over the record's. With no profile, neither a profile nor a collection key
  // appears.
  EXPECT_EQ(out.substr(0, out.find("\"timestamp\"")),
            R"({"a":[2],"b":1,"level":"mine","message":"cannot read","target":"progress",)");
  auto parsed = json::parse(out);
  EXPECT_TRUE(parse_rfc3339(parsed["timestamp"].get<std::string>()).has_value()) << out;

  write_log_record(log_target::quarrytide, LogLevel::Error, "docs", "x", "[1,2]");
  auto dropped_value = json::parse(streams.take_out());
  EXPECT_EQ(dropped_value["collection"], "docs");
  // A value that is not an object is dropped, leaving five keys: collection, level, message,
  // target and timestamp.
  EXPECT_EQ(dropped_value.size(), 5u);
}

TEST_F(LogSinkTest, TextLinesCapitaliseOnlyWithoutContextAndColourOnlyProblems) {
  replace_style_flags_for_test(quiet);
  // Without a profile, the first letter is upper-cased, so ß becomes SS and an empty message
  // prints an empty line. With a profile the message stays as written.
  write_log_record(log_target::quarrytide, LogLevel::Warn, std::nullopt, "cannot read the state");
  write_log_record(log_target::quarrytide, LogLevel::Info, std::nullopt, "ßtraße");
  write_log_record(log_target::quarrytide, LogLevel::Info, std::nullopt, "");
  write_log_record(log_target::quarrytide, LogLevel::Info, "docs", "backed up");
  EXPECT_EQ(streams.take_out(), "Cannot read the state\nSStraße\n\ndocs: backed up\n");

  replace_style_flags_for_test(colour);
  // With a virtual terminal, plain records print above the live area, so each line appears inside
  // one empty draw.
  auto above = [](const std::string& line) {
    return "\x1b[?2026h" + line + "\n\x1b[?7l\x1b[?7h\x1b[?2026l";
  };
  write_log_record("holds", LogLevel::Warn, "docs", "slow");
  // Only the message, not the profile prefix, is coloured, and only for warnings and errors.
  EXPECT_EQ(streams.take_out(), above("docs: \x1b[33mslow\x1b[0m"));
  write_log_record("holds", LogLevel::Error, std::nullopt, "error: x");
  EXPECT_EQ(streams.take_out(), above("\x1b[31merror: x\x1b[0m"));
  write_log_record("holds", LogLevel::Info, std::nullopt, "fine");
  // Info stays uncoloured but is still capitalised.
  EXPECT_EQ(streams.take_out(), above("Fine"));
}

TEST_F(LogSinkTest, OutsideTextCannotMoveTheCursorOrRetitleTheTerminal) {
  replace_style_flags_for_test(verbose);
  // In both the profile and the message, escape, the bell, carriage return, newline and the
  // two-byte C1 character are each replaced by U+FFFD, while tab survives.
  write_log_record(log_target::rustic, LogLevel::Info, "do\x1b[2Jcs",
                   "a\x1b]0;owned\x07\tb\x1b[1A\rc\nd\xc2\x9b" "e \x1b[8mhidden \x1b[1mbold");
  // Colours too: one can hide the rest of a line, and one without reset leaks into later lines.
  EXPECT_EQ(streams.take_err(),
            "[do\uFFFD[2Jcs] a\uFFFD]0;owned\uFFFD\tb\uFFFD[1A\uFFFDc\uFFFDd\uFFFDe "
            "\uFFFD[8mhidden \uFFFD[1mbold\n");
  // The program's own records keep a newline but still replace escapes.
  write_log_record(log_target::quarrytide, LogLevel::Info, "docs", "two\nlines\x1b[H");
  EXPECT_EQ(streams.take_out(), "docs: two\nlines\uFFFD[H\n");
}

TEST_F(LogSinkTest, StepBoardHookTakesOwnRecordsOnALiveTerminal) {
  replace_style_flags_for_test(terminal);
  std::vector<std::pair<LogLevel, std::string>> seen;
  // On a terminal with a board hook set, the hook's line callback takes the program's own records,
  // with their level and cleaned message, and nothing reaches a stream.
  set_board_hooks(BoardHooks{.line = [&](LogLevel level, std::string_view text) {
                               seen.emplace_back(level, std::string(text));
                             },
                             .progress = {},
                             .question = {}});
  write_log_record(log_target::quarrytide, LogLevel::Warn, "docs", "cannot save\x1b[2J", R"({"event":{}})");
  // Records from other targets still print above the live area.
  write_log_record("holds", LogLevel::Info, "docs", "waiting");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, LogLevel::Warn);
  EXPECT_EQ(seen[0].second, "cannot save\uFFFD[2J");
  EXPECT_EQ(streams.take_out(), "\x1b[?2026hdocs: waiting\n\x1b[?7l\x1b[?7h\x1b[?2026l");

  set_board_hooks(std::nullopt);
  // Without hooks, a progress record on a terminal is drawn inside the live area, between the wrap
  // markers, rather than above it.
  write_log_record(log_target::progress, LogLevel::Info, "docs", "listing nas");
  EXPECT_EQ(streams.take_out(), "\x1b[?2026h\x1b[?7ldocs: listing nas\n\x1b[?7h\x1b[?2026l");
}

}  // namespace
}  // namespace quarrytide
