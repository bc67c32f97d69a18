// The short messages that the web UI shows in a page's flash holder: the outcome of an action a
// user clicked, or a failure every open page should see. Each kind has its catalog text (or
// carries a finished text) and a fixed level that styles the block.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "runs/run_result.hpp"

namespace quarrytide {

namespace notice {
// `what` says what was started (the run kind's "doing" phrase).
struct Started {
  std::string collection;
  std::string what;
  friend bool operator==(const Started&, const Started&) = default;
};
struct Refreshing {
  std::string collection;
  friend bool operator==(const Refreshing&, const Refreshing&) = default;
};
struct RefreshingRepo {
  std::string collection;
  std::string repo;
  friend bool operator==(const RefreshingRepo&, const RefreshingRepo&) = default;
};
struct Stopping {
  std::string collection;
  friend bool operator==(const Stopping&, const Stopping&) = default;
};
struct Dismissed {
  std::string collection;
  friend bool operator==(const Dismissed&, const Dismissed&) = default;
};
struct StateNoticeDismissed {
  friend bool operator==(const StateNoticeDismissed&, const StateNoticeDismissed&) = default;
};
struct Notified {
  std::string collection;
  friend bool operator==(const Notified&, const Notified&) = default;
};
struct NotNotified {
  std::string collection;
  std::string error;
  friend bool operator==(const NotNotified&, const NotNotified&) = default;
};
struct TestNotified {
  friend bool operator==(const TestNotified&, const TestNotified&) = default;
};
struct FolderNotOpened {
  friend bool operator==(const FolderNotOpened&, const FolderNotOpened&) = default;
};
struct TestNotNotified {
  std::string error;
  friend bool operator==(const TestNotNotified&, const TestNotNotified&) = default;
};
// A run that the web UI started failed; `result` is its first failure, put into words in the
// language of the page that shows it.
struct RunFailed {
  std::string collection;
  RunResult result;
  friend bool operator==(const RunFailed&, const RunFailed&) = default;
};
struct DestinationNotAbsolute {
  friend bool operator==(const DestinationNotAbsolute&, const DestinationNotAbsolute&) = default;
};
// Three kinds that carry a finished text, shown unchanged.
struct PlainFailure {
  std::string text;
  friend bool operator==(const PlainFailure&, const PlainFailure&) = default;
};
struct OtherPlainFailure {
  std::string text;
  friend bool operator==(const OtherPlainFailure&, const OtherPlainFailure&) = default;
};
struct NotSubmitted {
  std::string collection;
  std::string error;
  friend bool operator==(const NotSubmitted&, const NotSubmitted&) = default;
};
// Why a refresh did not start.
struct RefreshFailed {
  std::string text;
  friend bool operator==(const RefreshFailed&, const RefreshFailed&) = default;
};
struct SetupNotSaved {
  std::string error;
  friend bool operator==(const SetupNotSaved&, const SetupNotSaved&) = default;
};
struct NotRunningHere {
  std::string collection;
  friend bool operator==(const NotRunningHere&, const NotRunningHere&) = default;
};
struct NothingToDismiss {
  std::string collection;
  friend bool operator==(const NothingToDismiss&, const NothingToDismiss&) = default;
};
struct CannotStop {
  std::string error;
  friend bool operator==(const CannotStop&, const CannotStop&) = default;
};
struct CannotDismiss {
  std::string error;
  friend bool operator==(const CannotDismiss&, const CannotDismiss&) = default;
};
}  // namespace notice

using Notice =
    std::variant<notice::Started, notice::Refreshing, notice::RefreshingRepo, notice::Stopping, notice::Dismissed,
                 notice::StateNoticeDismissed, notice::Notified, notice::NotNotified, notice::TestNotified,
                 notice::FolderNotOpened, notice::TestNotNotified, notice::RunFailed, notice::DestinationNotAbsolute, notice::PlainFailure,
                 notice::OtherPlainFailure, notice::NotSubmitted, notice::RefreshFailed, notice::SetupNotSaved,
                 notice::NotRunningHere, notice::NothingToDismiss, notice::CannotStop, notice::CannotDismiss>;

// The notice's text in the current language: its `notice-` catalog message with its fields as
// arguments (a failed run's result as `line`), or its finished text unchanged.
std::string notice_message(const Notice& notice);

// "success", "warning" (only `Stopping`) or "failure": the class that styles the flash block.
std::string_view notice_level(const Notice& notice);

}  // namespace quarrytide
