#include "update/update_command.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/i18n.hpp"
#include "base/live_area.hpp"
#include "base/style.hpp"
#include "runs/events.hpp"
#include "runs/step_board.hpp"
#include "sys/child_process.hpp"
#include "sys/platform.hpp"
#include "update/self_update.hpp"

namespace quarrytide {

namespace {

void begin_step(std::string text) {
  change_step_board([&](StepBoard& board) { begin_board_step(board, std::move(text)); });
}

void finish_step(std::optional<std::string> error, std::string_view done) {
  change_step_board([&](StepBoard& board) {
    finish_board_step(board, error ? std::optional<std::string_view>(*error) : std::nullopt, done);
  });
}

// How the new executable ended, as the error names it: its exit status or its signal.
std::string ending_text(const sys::ChildExit& ended) {
  if (ended.signal) {
    return message_text_with_args("update-ended-signal", {{"signal", static_cast<std::int64_t>(*ended.signal)}});
  }
  return message_text_with_args("update-ended-status", {{"status", static_cast<std::int64_t>(ended.exit_code.value_or(0))}});
}

// The new executable did not start, or failed its own step (its reason is on our streams by now):
// the kept old one goes back in place.
UpdateError put_back_old_executable(const std::filesystem::path& executable, const update_event::Updated& updated,
                                    const std::expected<sys::ChildExit, std::error_code>& ran) {
  if (::rename(old_executable_path(executable).c_str(), executable.c_str()) != 0) {
    return UpdateError{PlaceError{PlaceError::Kind::Replace, executable.string(),
                                  std::error_code(errno, std::generic_category())}};
  }
  if (!ran) return UpdateError{PlaceError{PlaceError::Kind::Replace, executable.string(), ran.error()}};
  return UpdateError{SelfUpdateError{SelfUpdateError::NewFailed{updated.to, updated.from, ending_text(*ran)}}};
}

}  // namespace

std::expected<void, UpdateError> run_update_command(bool dry_run, const AddToPath& add_to_path) {
  begin_step(message_text(dry_run ? "cli-step-check-update" : "cli-step-update"));
  std::optional<UpdateError> failure;
  std::optional<UpdateEvent> event;
  auto executable = sys::running_executable();
  if (!executable) {
    failure = UpdateError{SelfUpdateError{SelfUpdateError::NoPath{}}};
  } else {
    auto updated = self_update(dry_run);
    if (updated) {
      event = std::move(*updated);
    } else {
      failure = std::move(updated.error());
    }
  }
  if (event) {
    emit_update_event(*event);
    if (const auto* updated = std::get_if<update_event::Updated>(&*event)) {
      // The board goes while the new executable writes to the terminal.
      const bool live = style_flags().virtual_terminal;
      if (live) set_live_area_hidden(true);
      // `update` with our standard streams, waited for.
      auto ran = sys::run_child_in_foreground(*executable, {"update"});
      if (live) set_live_area_hidden(false);
      if (!ran || ran->exit_code != 0) failure = put_back_old_executable(*executable, *updated, ran);
    }
  }
  finish_step(failure ? std::optional<std::string>(to_long_text(*failure)) : std::nullopt, "");
  if (failure) return std::unexpected(std::move(*failure));
  if (dry_run || !std::holds_alternative<update_event::Current>(*event)) return {};

  begin_step(message_text("cli-step-check-rustic"));
  auto checked = download_rustic(true, add_to_path);
  finish_step(checked ? std::nullopt : std::optional<std::string>(to_long_text(checked.error())),
              message_text("cli-step-checked-rustic"));
  if (!checked) return std::unexpected(std::move(checked.error()));
  // A replaced executable stays beside the new one until the new one's own update has worked: the
  // one that started it puts it back otherwise. This may be that new one.
  remove_old_executable(*executable);
  return {};
}

}  // namespace quarrytide
