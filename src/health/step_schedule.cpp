#include "health/step_schedule.hpp"

#include <vector>

#include "base/cron.hpp"
#include "base/settings.hpp"
#include "base/time_text.hpp"

namespace quarrytide {

namespace {

const Setting& schedule_setting(ScheduledStep step) {
  switch (step) {
    case ScheduledStep::Backup:
      return setting::BACKUP_CRON;
    case ScheduledStep::Prune:
      return setting::PRUNE_CRON;
    case ScheduledStep::Check:
      break;
  }
  return setting::CHECK_CRON;
}

}  // namespace

std::optional<StepSchedule> read_collection_schedules(ScheduledStep step,
                                                      std::span<const ProfileModel* const> profiles, Timestamp now) {
  if (profiles.empty()) return std::nullopt;
  if (step == ScheduledStep::Prune && !profiles.front()->has_keep_rule) return std::nullopt;
  std::vector<const ProfileEnv*> environments;
  for (const ProfileModel* profile : profiles) environments.push_back(&profile->env);
  const Setting& setting = schedule_setting(step);
  auto text = read_setting(setting, environments);
  if (!text) return std::nullopt;

  StepSchedule schedule{.next = std::nullopt, .text = std::move(*text), .error = std::nullopt};
  const auto parsed = read_cron_setting(setting, environments);
  if (!parsed) {
    schedule.error = to_text_with_causes(parsed.error());
  } else if (*parsed) {
    schedule.next = next_cron_time(**parsed, now);
    if (schedule.next) lower_next_change_mark(*schedule.next);
  }
  return schedule;
}

}  // namespace quarrytide
