/*
 * Checks how each event family reaches standard output: as one JSON object per line when
 * json_lines is set, or as catalogue text otherwise. The fixture captures the streams and resets
 * the process-wide style flags after each test, so one test's output mode never leaks into the
 * next. Each JSON line carries the event form under "event", a level word, the target "quarrytide"
 * and, only when a collection is given, a "collection" key. Result records and notifications go
 * through the same lines, and the keep-awake failure is written only once.
 */
#include "runs/events.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/control_text.hpp"
#include "base/style.hpp"
#include "runs/run_result.hpp"
#include "support/captured_streams.hpp"
#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

using nlohmann::json;

class EventsTest : public ::testing::Test {
 protected:
  // Style flags are global, so they go back to defaults here; otherwise a json_lines test would
  // change how later tests print.
  void TearDown() override { replace_style_flags_for_test({}); }

  // Takes everything written to standard output so far and expects exactly one newline, that is
  // one record. Parsing with exceptions off returns a discarded value on bad input, so a malformed
  // line shows up as failed comparisons instead of aborting the test.
  json json_line() {
    auto out = streams.take_out();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    return json::parse(out, nullptr, false);
  }

  CapturedStreams streams;
};

TEST_F(EventsTest, JsonLinesOfEachFamily) {
  replace_style_flags_for_test({.json_lines = true});
  struct Case {
    const char* label;
    std::function<void()> emit;
    json event;
    const char* level;
    std::optional<std::string> collection;
  };
  // Each case pairs an emitter with the exact "event" object it must produce. The level does not
  // follow the family: a not-copied log event is INFO, while runs-unread from the server family is
  // WARN. A notification callback appears as a "warned" event with its text under "warning", and
  // Reloaded with no changes still writes an empty "changed" array.
  const Case cases[] = {
      {"final error", [] { emit_log_event(std::nullopt, log_event::Error{"boom"}); },
       {{"kind", "error"}, {"error", "boom"}}, "ERROR", std::nullopt},
      {"not copied is information", [] { emit_log_event("docs", log_event::NotCopied{"busy"}); },
       {{"kind", "not-copied"}, {"error", "busy"}}, "INFO", "docs"},
      {"listing not kept", [] { emit_log_event("docs", log_event::ListingNotKept{"nas", "full"}); },
       {{"kind", "listing-not-kept"}, {"repo", "nas"}, {"error", "full"}}, "WARN", "docs"},
      {"busy run lock", [] { emit_log_event("docs", log_event::RunLockBusy{"run:docs:7"}); },
       {{"kind", "run-lock-busy"}, {"lock", "run:docs:7"}}, "WARN", "docs"},
      {"setting ignored", [] { emit_log_event(std::nullopt, log_event::SettingIgnored{"QUARRYTIDE_X", "bad"}); },
       {{"kind", "setting-ignored"}, {"key", "QUARRYTIDE_X"}, {"why", "bad"}}, "WARN", std::nullopt},
      {"notification callback", [] { emit_notification_event_callback("docs", "slow"); },
       {{"kind", "warned"}, {"warning", "slow"}}, "WARN", "docs"},
      {"reloaded without changes", [] { emit_server_event(std::nullopt, server_event::Reloaded{}); },
       {{"kind", "reloaded"}, {"changed", json::array()}}, "INFO", std::nullopt},
      {"runs unread is a number", [] { emit_server_event(std::nullopt, server_event::RunsUnread{1}); },
       {{"kind", "runs-unread"}, {"runs", 1}}, "WARN", std::nullopt},
      {"cancelled from the web", [] { emit_server_event("docs", server_event::CancelledFromWeb{}); },
       {{"kind", "cancelled-from-web"}}, "WARN", "docs"},
      {"update packaged", [] { emit_update_event(update_event::Packaged{"1.0", "1.1", "apt"}); },
       {{"kind", "packaged"}, {"from", "1.0"}, {"to", "1.1"}, {"how", "apt"}}, "WARN", std::nullopt},
      {"autostart", [] { emit_autostart_event(autostart_event::AutoUpdateManaged{}); },
       {{"kind", "auto-update-managed"}}, "INFO", std::nullopt},
  };
  for (const auto& c : cases) {
    c.emit();
    auto line = json_line();
    EXPECT_EQ(line["event"], c.event) << c.label;
    EXPECT_EQ(line["level"], c.level) << c.label;
    EXPECT_EQ(line["target"], "quarrytide") << c.label;
    // A nullopt collection must leave the key out entirely, not write null.
    if (c.collection) {
      EXPECT_EQ(line["collection"], *c.collection) << c.label;
    } else {
      EXPECT_FALSE(line.contains("collection")) << c.label;
    }
  }
}

TEST_F(EventsTest, TextLinesAreTheCatalogTextsColouredByLevel) {
  // hide_rustic_log without json_lines selects plain text lines.
  replace_style_flags_for_test({.hide_rustic_log = true});
  log_event::Error error{"boom"};
  emit_log_event(std::nullopt, error);
  // With a collection the text is prefixed "docs: "; without one nothing is prefixed.
  emit_log_event("docs", log_event::StateUnread{"locked"});
  // An error keeps its prefix as the command's last line spells it.
  EXPECT_EQ(streams.take_out(),
            display_log_event(error) + "\n" + "docs: " + display_log_event(log_event::StateUnread{"locked"}) + "\n");

  // Without a live area colour never applies; with one, the sink colours errors red.
  replace_style_flags_for_test({.virtual_terminal = true, .hide_rustic_log = true, .colour = true});
  emit_log_event(std::nullopt, error);
  auto out = streams.take_out();
  // find rather than equality: only the error's coloured text and the reset code before its
  // newline are pinned, so other bytes written around it are not checked.
  EXPECT_NE(out.find("\x1b[31m" + display_log_event(error) + "\x1b[0m\n"),
            std::string::npos)
      << out;
}

TEST_F(EventsTest, KeepAwakeFailureIsLoggedOnceWithoutContext) {
  replace_style_flags_for_test({.json_lines = true});
  // The collection "docs" is passed, yet the record must not name it.
  emit_server_event("docs", server_event::NotKeptAwake{"no logind"});
  auto line = json_line();
  EXPECT_EQ(line["event"]["kind"], "not-kept-awake");
  EXPECT_FALSE(line.contains("collection"));
  // A second identical failure writes nothing at all.
  emit_server_event("docs", server_event::NotKeptAwake{"no logind"});
  EXPECT_EQ(streams.take_out(), "");
}

TEST_F(EventsTest, ResultEventsCarryTheStoredRecord) {
  replace_style_flags_for_test({.json_lines = true});
  auto record = to_result_record(run_result::Copied{"nas", 2}, "copied 2 snapshots");
  emit_result_events({record, to_result_record(run_result::RunningAlready{}, "skipped")}, "docs");
  auto out = streams.take_out();
  // The two records come out as two lines; the first is split off at the first newline.
  auto first = json::parse(out.substr(0, out.find('\n')));
  // The subject "nas" differs from the collection "docs", so the message is prefixed with it;
  // RunningAlready has no subject, so its message is the bare text.
  EXPECT_EQ(first["message"], "nas: copied 2 snapshots");
  // The event is the whole stored record, with the level word "success" and the text beside the
  // form's fields.
  EXPECT_EQ(first["event"], json::parse(R"({"kind":"copied","level":"success","snapshots":2,
      "subject":"nas","target":"nas","text":"copied 2 snapshots"})"));
  auto second = json::parse(out.substr(out.find('\n') + 1));
  EXPECT_EQ(second["message"], "skipped");

  // The record names the collection already: its own name is not repeated as the subject.
  emit_result_events({to_result_record(run_result::Copied{"docs", 1}, "copied 1 snapshot")}, "docs");
  EXPECT_EQ(json::parse(streams.take_out())["message"], "copied 1 snapshot");
}

TEST_F(EventsTest, EnglishLines) {
  InLanguage english("en");
  replace_style_flags_for_test({.hide_rustic_log = true});
  emit_log_event(std::nullopt, log_event::Error{"no profile: docs"});
  emit_server_event(std::nullopt, server_event::Reloaded{});
  emit_server_event("docs", server_event::Reloaded{{"docs.toml", "nas.toml"}});
  emit_server_event(std::nullopt, server_event::RunsUnread{1});
  emit_update_event(update_event::Current{"1.2.0"});
  // The English texts are pinned word for word. Reloaded with no files and no collection reads
  // "Profiles reloaded"; with files, their names are joined by ", " before "changed".
  EXPECT_EQ(streams.take_out(),
            "error: no profile: docs\n"
            "Profiles reloaded\n"
            "docs: profiles reloaded: docs.toml, nas.toml changed\n"
            "1 run not shown: written in a format this version cannot read\n"
            "Quarrytide 1.2.0 is up to date\n");
  // Notes are only formatted here; nothing is emitted.
  EXPECT_EQ(display_log_note(log_note::LeftOut{5}), "[... 5 lines left out ...]");
  EXPECT_EQ(display_log_note(log_note::Cut{"88.0 KiB"}), "... (the first 88.0 KiB of the log are in the file)");
}

TEST_F(EventsTest, ItalianAgreesWithTheNumberOfUnreadRuns) {
  InLanguage italian("it");
  emit_server_event(std::nullopt, server_event::RunsUnread{1});
  emit_server_event(std::nullopt, server_event::RunsUnread{3});
  // The count 1 takes the singular noun and participles, 3 the plural ones.
  EXPECT_EQ(streams.take_out(),
            "1 esecuzione non mostrata: scritta in un formato che questa versione non sa leggere\n"
            "3 esecuzioni non mostrate: scritte in un formato che questa versione non sa leggere\n");
}

TEST(RunActivity, JsonFormsHoldTheHolders) {
  // Keys come out in alphabetical order.
  EXPECT_EQ(serialize_activity(run_activity::CopyFrom{"usb"}), R"({"from":"usb","kind":"copy-from"})");
  run_activity::WaitingFor waiting{
      "repo:1f",
      {LockHolder{Trigger::Schedule, 42, {"repo:1f", "upload"}, RunStatus::Running},
       LockHolder{Trigger::Web, 7, {}, std::nullopt}}};
  // A holder without a status leaves out the "status" key rather than writing null, while an empty
  // lock list still writes [].
  EXPECT_EQ(serialize_activity(waiting),
            R"({"by":[{"locks":["repo:1f","upload"],"pid":42,"status":"running","trigger":"schedule"},)"
            R"({"locks":[],"pid":7,"trigger":"web"}],"kind":"waiting-for","lock":"repo:1f"})");
}

}  // namespace
}  // namespace quarrytide
