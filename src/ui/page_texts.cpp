/*
 * Turns the page text enumerations into message text. Each enumerator's underlying value indexes a
 * table of message keys, and the key is then looked up with or without arguments. The *_message
 * functions append to a caller's string, and the *_text functions wrap them through text_of to
 * return a new string. Compile-time checks tie each table's length to its enumeration's last
 * value.
 */
#include "ui/page_texts.hpp"

#include <iterator>

namespace quarrytide {

namespace {

// Entry n is the key of the HeadingText whose value is n, so a new enumerator needs its key at the
// same position. The length check below catches a missing entry but not a misplaced one.
constexpr std::string_view heading_key_table[] = {
    "heading-collections",
    "heading-collection",
    "heading-collection-name",
    "heading-repositories",
    "heading-repository",
    "heading-sources",
    "heading-source",
    "heading-folders",
    "heading-snapshots",
    "heading-snapshot",
    "heading-snapshot-path",
    "heading-issues",
    "heading-runs",
    "heading-recent-runs",
    "heading-run-details",
    "heading-run",
    "heading-steps",
    "heading-step",
    "heading-commands",
    "heading-command",
    "heading-log",
    "heading-not-found",
    "heading-name",
    "heading-size",
    "heading-modified",
    "heading-actions",
    "heading-kind",
    "heading-path",
    "heading-paths",
    "heading-files",
    "heading-added",
    "heading-previous",
    "heading-current",
    "heading-file-info",
    "heading-backed-up",
    "heading-checked",
    "heading-pruned",
    "heading-status",
    "heading-time",
    "heading-host",
    "heading-index",
    "heading-result",
    "heading-duration",
    "heading-start",
    "heading-wait",
    "heading-trigger",
    "heading-waiting-for",
    "heading-using",
    "heading-from",
    "heading-to",
    "heading-at-time",
    "heading-dry-run",
    "heading-token",
    "heading-desktop",
    "heading-changes-in",
    "heading-find-in",
    "heading-set-up",
    "heading-profiles-saved",
    "heading-restore-on-new-computer",
};
// Indexed by ButtonText in the same way; position must match the enumerator's value.
constexpr std::string_view button_key_table[] = {
    "button-back-to-collections",
    "button-back-up",
    "button-back-up-all",
    "button-check-all",
    "button-prune-all",
    "button-refresh-all",
    "button-copy",
    "button-copy-here",
    "button-copy-this",
    "button-check",
    "button-prune",
    "button-recreate",
    "button-recreate-this",
    "button-create",
    "button-restore",
    "button-download",
    "button-download-previous",
    "button-download-current",
    "button-dismiss",
    "button-test-notification",
    "button-stop",
    "button-cancel",
    "button-changes",
    "button-find",
    "button-find-a-file",
    "button-copy-commands",
    "button-copy-log",
    "button-log-in",
    "button-log-out",
    "button-save",
    "button-add-folder",
    "button-remove-folder",
    "button-open-folder",
    "button-copy-folder-path",
    "button-see-how",
    "button-cron-syntax",
    "button-show-profile",
    "button-new-collection",
    "button-restore-replacing",
    "button-next-rows",
};
// Indexed by PageLabel in the same way.
constexpr std::string_view label_key_table[] = {
    "label-every-collection",
    "label-this-computer",
    "label-unknown",
    "label-all-folders",
    "label-a-subfolder",
    "label-error",
    "label-live",
    "label-connecting",
    "label-reconnecting",
    "label-waiting",
    "label-stopping",
    "label-waiting-for-the-running",
    "label-left",
    "label-elsewhere",
    "label-already-queued",
    "label-listing",
    "label-listing-now",
    "label-since",
    "label-latest",
    "label-snapshot-word",
    "label-changes-crumb",
    "label-find-crumb",
    "label-backup-schedule",
    "label-copy-schedule",
    "label-check-schedule",
    "label-prune-schedule",
    "label-not-scheduled",
    "label-unschedulable",
    "label-scheduled",
    "label-scheduled-next",
};
// Indexed by HintText in the same way.
constexpr std::string_view hint_key_table[] = {
    "hint-copied",
    "hint-cannot-copy",
    "hint-log-selected",
    "hint-source-code",
    "hint-empty",
    "hint-nothing-changed",
    "hint-no-runs",
    "hint-wrong-token",
    "hint-nothing-to-restore",
    "hint-size-on-disk",
    "hint-size-of-files",
    "hint-size-backed-up",
    "hint-files-backed-up",
    "hint-added-on-disk",
    "hint-size-outdated",
    "hint-holder",
    "hint-first-snapshot",
    "hint-found-nowhere",
    "hint-more-holding",
    "hint-no-snapshot-here",
    "hint-create-profiles-in",
    "hint-write-profiles-in",
    "hint-keep-a-copy",
    "hint-now-visible",
    "hint-collection-flag",
    "hint-profiles-step",
    "hint-install-step",
    "hint-restore-step",
    "hint-resume-step",
    "hint-token-in",
    "hint-token-set",
    "hint-only-if-unlisted",
    "hint-created-empty",
    "hint-newest-target",
    "hint-from-primary",
    "hint-log-in-first",
    "hint-metrics-only",
    "hint-cross-site",
    "hint-name-or-path",
    "hint-where-it-was",
    "hint-now",
    "hint-subfolder-example",
    "hint-notify",
    "hint-measuring",
    "hint-rows-not-shown",
    "hint-would-replace",
    "hint-more-replaced",
    "hint-confirm-missing-folder",
    "hint-newer-here",
};

// The heading table holds 59 keys, so this compiles only while RestoreOnNewComputer is 58. The
// counts match only if the enumerators run from zero without gaps.
static_assert(std::size(heading_key_table) == static_cast<std::size_t>(HeadingText::RestoreOnNewComputer) + 1);
// The button table holds 40 keys, so NextRows must be 39.
static_assert(std::size(button_key_table) == static_cast<std::size_t>(ButtonText::NextRows) + 1);
static_assert(std::size(label_key_table) == static_cast<std::size_t>(PageLabel::ScheduledNext) + 1);
static_assert(std::size(hint_key_table) == static_cast<std::size_t>(HintText::NewerHere) + 1);

// Without arguments the plain message is used; otherwise the arguments are filled in.
void append_message(std::string& out, std::string_view key, std::initializer_list<MessageArg> args) {
  out += args.size() == 0 ? message_text(key) : message_text_with_args(key, args);
}

// Value is deduced from both the function pointer and the value, so the value passed must be of
// exactly the enum type the appender takes.
template <typename Value>
std::string text_of(void (*write)(std::string&, Value, std::initializer_list<MessageArg>), Value value,
                    std::initializer_list<MessageArg> args) {
  std::string out;
  write(out, value, args);
  return out;
}

}  // namespace

// These are views of the static tables, valid for the life of the process and in enumerator order.
std::span<const std::string_view> heading_keys() { return heading_key_table; }
std::span<const std::string_view> button_keys() { return button_key_table; }
std::span<const std::string_view> label_keys() { return label_key_table; }
std::span<const std::string_view> hint_keys() { return hint_key_table; }

void heading_message(std::string& out, HeadingText value, std::initializer_list<MessageArg> args) {
  append_message(out, heading_key_table[static_cast<std::size_t>(value)], args);
}

void button_message(std::string& out, ButtonText value, std::initializer_list<MessageArg> args) {
  const std::string_view key = button_key_table[static_cast<std::size_t>(value)];
  // These two buttons ignore the caller's arguments and always receive the platform's word as
  // "os".
  if (value == ButtonText::OpenFolder || value == ButtonText::ShowProfile) {
    out += message_text_with_args(key, {{"os", os_word}});
  } else {
    append_message(out, key, args);
  }
}

void label_message(std::string& out, PageLabel value, std::initializer_list<MessageArg> args) {
  append_message(out, label_key_table[static_cast<std::size_t>(value)], args);
}

void hint_message(std::string& out, HintText value, std::initializer_list<MessageArg> args) {
  append_message(out, hint_key_table[static_cast<std::size_t>(value)], args);
}

// Appends missing_message's text for the value; no key table is involved.
void missing_message_kinds(std::string& out, const Missing& value) { out += missing_message(value); }

// Each *_text function builds a fresh string through the matching appender.
std::string heading_text(HeadingText value, std::initializer_list<MessageArg> args) {
  return text_of(heading_message, value, args);
}

std::string button_text(ButtonText value, std::initializer_list<MessageArg> args) {
  return text_of(button_message, value, args);
}

std::string label_text(PageLabel value, std::initializer_list<MessageArg> args) {
  return text_of(label_message, value, args);
}

std::string hint_text(HintText value, std::initializer_list<MessageArg> args) {
  return text_of(hint_message, value, args);
}

// A zero count gives an empty string, so nothing is shown; otherwise the count is passed as a
// 64-bit "count" argument.
std::string rows_not_shown_hint(std::size_t count) {
  if (count == 0) return {};
  return hint_text(HintText::RowsNotShown, {{"count", static_cast<std::int64_t>(count)}});
}

}  // namespace quarrytide
