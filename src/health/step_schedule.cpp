/*
 * Reads a scheduled step's cron setting from a collection's profiles and turns it into a
 * `StepSchedule`: the text as written, plus either its next occurrence after `now` or an error
 * message.
 */
#include "health/step_schedule.hpp"

#include <vector>

#include "base/cron.hpp"
#include "base/i18n.hpp"
#include "base/settings.hpp"

namespace quarrytide {

std::optional<StepSchedule> read_collection_schedules(ScheduledStep step,
                                                      std::span<const ProfileModel* const> profiles, Timestamp now) {
  if (profiles.empty()) return std::nullopt;
  // A prune setting counts only when the first profile has a keep rule; otherwise there is no
  // schedule even if the setting is written.
  if (step == ScheduledStep::Prune && !profiles.front()->has_keep_rule) return std::nullopt;
  const auto environments = profile_environments(profiles);
  const Setting& setting = schedule_setting(step);
  auto text = read_setting(setting, environments);
  if (!text) return std::nullopt;

  StepSchedule schedule{.next = std::nullopt, .text = std::move(*text), .error = std::nullopt};
  const auto parsed = read_cron_setting(setting, environments);
  // A failed read fills `error` and leaves `next` empty.
  if (!parsed) {
    schedule.error = to_long_text(parsed.error());
    // Name the profile file that holds the text: the collection reads two profiles.
    if (const auto index = setting_profile_index(setting, environments)) {
      schedule.error = message_text_with_args("schedule-error-in-profile",
                                              {{"error", *schedule.error}, {"file", profiles[*index]->name + ".toml"}});
    }
  } else if (*parsed) {
    // Only a successful read with an expression gives `next`; a successful read without one leaves
    // both `next` and `error` empty.
    schedule.next = next_cron_time(**parsed, now);
  }
  return schedule;
}

}  // namespace quarrytide
