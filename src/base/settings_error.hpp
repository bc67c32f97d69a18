// The error of the settings, the settings file and cron texts. Each variant's text is the
// catalog message `settings-error-<variant>` formatted with its fields (`Invalid` shows its key
// alone); a variant's cause is reached through `error_causes` and shown after the text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/dotenv.hpp"

namespace quarrytide {

struct SettingsCause;

struct SettingsError {
  // A setting whose value or secret file cannot be used. Text: the key itself.
  struct Invalid {
    std::string key;
    std::shared_ptr<const SettingsCause> source;
  };
  // settings-error-no-schedule
  struct NoSchedule {
    std::string expr;
  };
  // settings-error-cron-field: a field of a cron text holds a number outside its bounds. `field`
  // is "minute", "hour", "day", "month" or "weekday"; `value` is the number as written.
  struct CronField {
    std::string field;
    std::string value;
    int lowest = 0;
    int highest = 0;
  };
  // settings-error-never-fires: a cron text whose days fall on dates that no month has.
  struct NeverFires {
    std::string expr;
  };
  // settings-error-profile-only
  struct ProfileOnly {
    std::string key;
  };
  // settings-error-env-file: the settings file cannot be read or used.
  struct EnvFile {
    std::string path;
    std::shared_ptr<const SettingsCause> source;
  };
  // settings-error-no-config-dir
  struct NoConfigDir {};
  // settings-error-not-written: the settings file (or its folder) cannot be written.
  struct NotWritten {
    std::string path;
    std::shared_ptr<const SettingsCause> source;
  };

  std::variant<Invalid, NoSchedule, CronField, NeverFires, ProfileOnly, EnvFile, NoConfigDir, NotWritten> value;
};

// Causes that are neither a system error nor a reader's error; each maps to a catalog message.
enum class SettingsProblem {
  NotUtf8,       // settings-cause-not-utf8
  NotABool,      // settings-cause-not-a-bool: "provided string was not `true` or `false`"
  OpenToOthers,  // settings-cause-open-to-others
  NotADuration,  // settings-cause-not-a-duration
  NotPositive,   // settings-cause-not-positive
  NotAFile,      // settings-cause-not-a-file: a device, a pipe or a folder
  TooLarge,      // settings-cause-too-large: larger than `settings_file_limit`
};

// The largest secret file or settings file that is read (the catalog's texts name it).
inline constexpr std::size_t settings_file_limit = 64 * 1024;

// What lies beneath a settings error: an operating-system error, a problem of the value, a line
// of the settings file that cannot be read, or another settings error (a schedule under Invalid).
struct SettingsCause {
  std::variant<std::error_code, SettingsProblem, DotenvError, SettingsError> value;
};

// The cause of a failed `sys::read_file_bytes` of a secret file or the settings file: its two
// refusals as problems, any other error as it is.
SettingsCause file_read_cause(std::error_code code);

// Wraps a cause for a variant's `source`.
std::shared_ptr<const SettingsCause> settings_cause(SettingsCause cause);

// The error's own text, without its causes.
std::string to_text(const SettingsError& error);
// The texts of the causes, outermost first.
std::vector<std::string> error_causes(const SettingsError& error);
// The text followed by each cause after ": ".
std::string to_long_text(const SettingsError& error);
// The variant's name and its fields, for logs of developers and test failures.
std::string to_debug_text(const SettingsError& error);

}  // namespace quarrytide
