/*
 * Turns a Notice into display text and a style level by visiting its variant with one lambda per
 * kind. `notice_message` passes each kind's string fields as named arguments to its catalog
 * message, whose key is "notice-" and the kind's name in hyphenated form; three kinds return the
 * text they carry. `notice_level` names the success kinds and `Stopping`, and sends every other
 * kind to failure.
 */
#include "server/notice.hpp"

#include "base/i18n.hpp"
#include "base/overloaded.hpp"
#include "engine/result_text.hpp"

namespace quarrytide {

std::string notice_message(const Notice& notice) {
  using namespace notice;
  // With no generic lambda in this set, a new Notice kind that gets no lambda here makes
  // `std::visit` fail to compile.
  return std::visit(
      Overloaded{
          [](const Started& n) {
            // The argument names must match the placeholders of the catalog message.
            return message_text_with_args("notice-started", {{"collection", n.collection}, {"what", n.what}});
          },
          [](const Refreshing& n) { return message_text_with_args("notice-refreshing", {{"collection", n.collection}}); },
          [](const RefreshingRepo& n) {
            return message_text_with_args("notice-refreshing-repo", {{"collection", n.collection}, {"repo", n.repo}});
          },
          [](const Stopping& n) { return message_text_with_args("notice-stopping", {{"collection", n.collection}}); },
          [](const Dismissed& n) { return message_text_with_args("notice-dismissed", {{"collection", n.collection}}); },
          [](const StateNoticeDismissed&) { return message_text("notice-state-notice-dismissed"); },
          [](const notice::Notified& n) { return message_text_with_args("notice-notified", {{"collection", n.collection}}); },
          [](const NotNotified& n) {
            return message_text_with_args("notice-not-notified", {{"collection", n.collection}, {"error", n.error}});
          },
          [](const TestNotified&) { return message_text("notice-test-notified"); },
          [](const FolderNotOpened&) { return message_text("notice-folder-not-opened"); },
          [](const TestNotNotified& n) { return message_text_with_args("notice-test-not-notified", {{"error", n.error}}); },
          [](const RunFailed& n) {
            // The stored `RunResult` is put into words only here, at each call, so the same notice
            // renders in whatever language is current when shown.
            return message_text_with_args("notice-run-failed",
                                          {{"collection", n.collection}, {"line", format_run_result(n.result)}});
          },
          [](const DestinationNotAbsolute&) { return message_text("notice-destination-not-absolute"); },
          [](const PlainFailure& n) { return n.text; },
          [](const OtherPlainFailure& n) { return n.text; },
          [](const NotSubmitted& n) {
            return message_text_with_args("notice-not-submitted", {{"collection", n.collection}, {"error", n.error}});
          },
          [](const RefreshFailed& n) { return n.text; },
          [](const SetupNotSaved& n) { return message_text_with_args("notice-setup-not-saved", {{"error", n.error}}); },
          [](const NotRunningHere& n) {
            return message_text_with_args("notice-not-running-here", {{"collection", n.collection}});
          },
          [](const NothingToDismiss& n) {
            return message_text_with_args("notice-nothing-to-dismiss", {{"collection", n.collection}});
          },
          [](const CannotStop& n) { return message_text_with_args("notice-cannot-stop", {{"error", n.error}}); },
          [](const CannotDismiss& n) { return message_text_with_args("notice-cannot-dismiss", {{"error", n.error}}); },
      },
      notice);
}

std::string_view notice_level(const Notice& notice) {
  using namespace notice;
  // Each lambda returns a string literal, whose static storage keeps the returned view valid. The
  // generic lambda is chosen only when no exact overload matches, so a new kind counts as a
  // failure unless it is listed here.
  return std::visit(Overloaded{
                        [](const Started&) { return "success"; },
                        [](const Refreshing&) { return "success"; },
                        [](const RefreshingRepo&) { return "success"; },
                        [](const Stopping&) { return "warning"; },
                        [](const Dismissed&) { return "success"; },
                        [](const StateNoticeDismissed&) { return "success"; },
                        [](const notice::Notified&) { return "success"; },
                        [](const TestNotified&) { return "success"; },
                        [](const auto&) { return "failure"; },
                    },
                    notice);
}

}  // namespace quarrytide
