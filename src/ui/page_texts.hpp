// The words of the pages: every heading, button caption, label, hint and not-found message is a
// value of one of five enumerations, displayed as its catalog message in the current language
// (the request's, on a web request). Templates stay free of sentences, and one value serves
// every language. Each variant maps to the catalog key in its comment: renaming one changes
// what the pages show. Safe from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/i18n.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

// Headings, column names and form labels. Fields: `ChangesIn` takes `snapshot`, `FindIn` `repo`.
enum class HeadingText : std::uint8_t {
  Collections,  // heading-collections
  Collection,  // heading-collection
  CollectionName,  // heading-collection-name
  Repositories,  // heading-repositories
  Repository,  // heading-repository
  Sources,  // heading-sources
  Source,  // heading-source
  Folders,  // heading-folders
  Snapshots,  // heading-snapshots
  Snapshot,  // heading-snapshot
  SnapshotPath,  // heading-snapshot-path
  Issues,  // heading-issues
  Runs,  // heading-runs
  RecentRuns,  // heading-recent-runs
  RunDetails,  // heading-run-details
  Run,  // heading-run
  Steps,  // heading-steps
  Step,  // heading-step
  Commands,  // heading-commands
  Command,  // heading-command
  Log,  // heading-log
  NotFound,  // heading-not-found
  Name,  // heading-name
  Size,  // heading-size
  Modified,  // heading-modified
  Actions,  // heading-actions
  Kind,  // heading-kind
  Path,  // heading-path
  Paths,  // heading-paths
  Files,  // heading-files
  Added,  // heading-added
  Previous,  // heading-previous
  Current,  // heading-current
  FileInfo,  // heading-file-info
  BackedUp,  // heading-backed-up
  Checked,  // heading-checked
  Pruned,  // heading-pruned
  Status,  // heading-status
  Time,  // heading-time
  Host,  // heading-host
  Index,  // heading-index
  Result,  // heading-result
  Duration,  // heading-duration
  Start,  // heading-start
  Wait,  // heading-wait
  Trigger,  // heading-trigger
  WaitingFor,  // heading-waiting-for
  Using,  // heading-using
  From,  // heading-from
  To,  // heading-to
  AtTime,  // heading-at-time
  DryRun,  // heading-dry-run
  Token,  // heading-token
  Desktop,  // heading-desktop
  ChangesIn,  // heading-changes-in
  FindIn,  // heading-find-in
  SetUp,  // heading-set-up
  ProfilesSaved,  // heading-profiles-saved
  RestoreOnNewComputer,  // heading-restore-on-new-computer
};

// Button captions. Fields: `CopyThis` takes `text`, `RecreateThis` `repo`, `RestoreReplacing` `count`; `OpenFolder` and `ShowProfile` get `os` by themselves.
enum class ButtonText : std::uint8_t {
  BackToCollections,  // button-back-to-collections
  BackUp,  // button-back-up
  BackUpAll,  // button-back-up-all
  CheckAll,  // button-check-all
  PruneAll,  // button-prune-all
  RefreshAll,  // button-refresh-all
  Copy,  // button-copy
  CopyHere,  // button-copy-here
  CopyThis,  // button-copy-this
  Check,  // button-check
  Prune,  // button-prune
  Recreate,  // button-recreate
  RecreateThis,  // button-recreate-this
  Create,  // button-create
  Restore,  // button-restore
  Download,  // button-download
  DownloadPrevious,  // button-download-previous
  DownloadCurrent,  // button-download-current
  Dismiss,  // button-dismiss
  TestNotification,  // button-test-notification
  Stop,  // button-stop
  Cancel,  // button-cancel
  Changes,  // button-changes
  Find,  // button-find
  FindAFile,  // button-find-a-file
  CopyCommands,  // button-copy-commands
  CopyLog,  // button-copy-log
  LogIn,  // button-log-in
  LogOut,  // button-log-out
  Save,  // button-save
  AddFolder,  // button-add-folder
  RemoveFolder,  // button-remove-folder
  OpenFolder,  // button-open-folder
  CopyFolderPath,  // button-copy-folder-path
  SeeHow,  // button-see-how
  CronSyntax,  // button-cron-syntax
  ShowProfile,  // button-show-profile
  NewCollection,  // button-new-collection
  RestoreReplacing,  // button-restore-replacing
  NextRows,  // button-next-rows
};

// Short labels. Fields: `Elsewhere` takes `who`, `AlreadyQueued` and `NotScheduled` `what`, `Unschedulable` `what` and `error`, `Scheduled` `what` and `cron`, `ScheduledNext` `what`, `cron` and `next`.
enum class PageLabel : std::uint8_t {
  EveryCollection,  // label-every-collection
  ThisComputer,  // label-this-computer
  Unknown,  // label-unknown
  AllFolders,  // label-all-folders
  ASubfolder,  // label-a-subfolder
  Error,  // label-error
  Live,  // label-live
  Connecting,  // label-connecting
  Reconnecting,  // label-reconnecting
  Waiting,  // label-waiting
  Stopping,  // label-stopping
  WaitingForTheRunning,  // label-waiting-for-the-running
  Left,  // label-left
  Elsewhere,  // label-elsewhere
  AlreadyQueued,  // label-already-queued
  Listing,  // label-listing
  ListingNow,  // label-listing-now
  Since,  // label-since
  Latest,  // label-latest
  SnapshotWord,  // label-snapshot-word
  ChangesCrumb,  // label-changes-crumb
  FindCrumb,  // label-find-crumb
  BackupSchedule,  // label-backup-schedule
  CopySchedule,  // label-copy-schedule
  CheckSchedule,  // label-check-schedule
  PruneSchedule,  // label-prune-schedule
  NotScheduled,  // label-not-scheduled
  Unschedulable,  // label-unschedulable
  Scheduled,  // label-scheduled
  ScheduledNext,  // label-scheduled-next
};

// Sentences, tooltips and placeholders. Fields: `FoundNowhere` and `NoSnapshotHere` take `collection`; `MoreHolding` and `MoreReplaced` `more`, `RowsNotShown` and `WouldReplace` `count` (numbers, for plural rules); `CreateProfilesIn`, `WriteProfilesIn` and `ProfilesStep` `dir`; `NowVisible` `app`, `name`, `files` and `dir`; `InstallStep` `app`; `TokenIn` `host` and `file`; `TokenSet` `host` and `key`; `MetricsOnly` `metrics` and `status`.
enum class HintText : std::uint8_t {
  Copied,  // hint-copied
  CannotCopy,  // hint-cannot-copy
  LogSelected,  // hint-log-selected
  SourceCode,  // hint-source-code
  Empty,  // hint-empty
  NothingChanged,  // hint-nothing-changed
  NoRuns,  // hint-no-runs
  WrongToken,  // hint-wrong-token
  NothingToRestore,  // hint-nothing-to-restore
  SizeOnDisk,  // hint-size-on-disk
  SizeOfFiles,  // hint-size-of-files
  SizeBackedUp,  // hint-size-backed-up
  FilesBackedUp,  // hint-files-backed-up
  AddedOnDisk,  // hint-added-on-disk
  SizeOutdated,  // hint-size-outdated
  Holder,  // hint-holder
  FirstSnapshot,  // hint-first-snapshot
  FoundNowhere,  // hint-found-nowhere
  MoreHolding,  // hint-more-holding
  NoSnapshotHere,  // hint-no-snapshot-here
  CreateProfilesIn,  // hint-create-profiles-in
  WriteProfilesIn,  // hint-write-profiles-in
  KeepACopy,  // hint-keep-a-copy
  NowVisible,  // hint-now-visible
  CollectionFlag,  // hint-collection-flag
  ProfilesStep,  // hint-profiles-step
  InstallStep,  // hint-install-step
  RestoreStep,  // hint-restore-step
  ResumeStep,  // hint-resume-step
  TokenIn,  // hint-token-in
  TokenSet,  // hint-token-set
  OnlyIfUnlisted,  // hint-only-if-unlisted
  CreatedEmpty,  // hint-created-empty
  NewestTarget,  // hint-newest-target
  FromPrimary,  // hint-from-primary
  LogInFirst,  // hint-log-in-first
  MetricsOnly,  // hint-metrics-only
  CrossSite,  // hint-cross-site
  NameOrPath,  // hint-name-or-path
  WhereItWas,  // hint-where-it-was
  Now,  // hint-now
  SubfolderExample,  // hint-subfolder-example
  Notify,  // hint-notify
  Measuring,  // hint-measuring
  RowsNotShown,  // hint-rows-not-shown
  WouldReplace,  // hint-would-replace
  MoreReplaced,  // hint-more-replaced
  ConfirmMissingFolder,  // hint-confirm-missing-folder
  NewerHere,  // hint-newer-here
};

// The catalog keys of each family, in variant order; the fifth family, `Missing` (what a
// not-found answer names), is the web layer's, with `missing_keys` and `missing_message`.
std::span<const std::string_view> heading_keys();
std::span<const std::string_view> button_keys();
std::span<const std::string_view> label_keys();
std::span<const std::string_view> hint_keys();

// The operating system the program is built for, as the `os` argument of the catalog.
inline constexpr std::string_view os_word = "linux";

// Append the value's catalog message, formatted with `args` (the fields named above), to `out`.
void heading_message(std::string& out, HeadingText value, std::initializer_list<MessageArg> args = {});
void button_message(std::string& out, ButtonText value, std::initializer_list<MessageArg> args = {});
void label_message(std::string& out, PageLabel value, std::initializer_list<MessageArg> args = {});
void hint_message(std::string& out, HintText value, std::initializer_list<MessageArg> args = {});
void missing_message_kinds(std::string& out, const Missing& value);

// The same messages as texts.
std::string heading_text(HeadingText value, std::initializer_list<MessageArg> args = {});
std::string button_text(ButtonText value, std::initializer_list<MessageArg> args = {});
std::string label_text(PageLabel value, std::initializer_list<MessageArg> args = {});
std::string hint_text(HintText value, std::initializer_list<MessageArg> args = {});

// The hint under a table that shows only some of its rows: "" when none was left out.
std::string rows_not_shown_hint(std::size_t count);

}  // namespace quarrytide
