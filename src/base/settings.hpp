// The program's own settings: a fixed table of `QUARRYTIDE_` variables with their
// defaults and scopes, and the readers every module uses. Process settings come from the
// environment (into which the settings file is loaded at start-up, before any thread that reads
// settings exists) and, for the two tokens, from the file that `<NAME>_FILE` names; collection
// and repository settings come from the `[global.env]` tables of rustic profiles, read at each
// run. The table is immutable and the readers keep no state: safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/settings_error.hpp"

namespace quarrytide {

// Where a setting is read; the order matters: the last two are the profile scopes.
enum class SettingScope : std::uint8_t {
  Environment,  // the process environment (which holds the settings file's lines)
  Secret,       // the process environment, else the file that `<NAME>_FILE` names
  Collection,   // the `[global.env]` of the collection's backup profile
  Repository,   // the `[global.env]` of the repository's profile, then that of the backup profile
};

struct Setting {
  std::string_view name;
  std::optional<std::string_view> default_value;
  SettingScope scope;
};

inline constexpr std::array<Setting, 18> SETTINGS{{
    {"QUARRYTIDE_ADMIN_TOKEN", std::nullopt, SettingScope::Secret},
    {"QUARRYTIDE_AUTO_UPDATE", "false", SettingScope::Environment},
    {"QUARRYTIDE_BACKUP_CRON", std::nullopt, SettingScope::Collection},
    {"QUARRYTIDE_CHECK_CRON", std::nullopt, SettingScope::Repository},
    {"QUARRYTIDE_CHECK_SUBSETS", "10", SettingScope::Repository},
    {"QUARRYTIDE_KEEP_AWAKE", "true", SettingScope::Environment},
    {"QUARRYTIDE_LISTEN", "127.0.0.1:32110", SettingScope::Environment},
    {"QUARRYTIDE_METRICS_TOKEN", std::nullopt, SettingScope::Secret},
    {"QUARRYTIDE_NOTIFY_URLS", std::nullopt, SettingScope::Collection},
    {"QUARRYTIDE_PRUNE_CRON", std::nullopt, SettingScope::Repository},
    {"QUARRYTIDE_PUBLIC_HOST", std::nullopt, SettingScope::Environment},
    {"QUARRYTIDE_RELEASE_KEYS", std::nullopt, SettingScope::Environment},
    {"QUARRYTIDE_RELEASE_URL", std::nullopt, SettingScope::Environment},
    {"QUARRYTIDE_RUSTIC_BIN", std::nullopt, SettingScope::Environment},
    {"QUARRYTIDE_SKIP_ON_BATTERY", "false", SettingScope::Environment},
    {"QUARRYTIDE_SKIP_ON_METERED", "false", SettingScope::Environment},
    {"QUARRYTIDE_STALL_TIMEOUT", "1h", SettingScope::Environment},
    {"QUARRYTIDE_STATE_DIR", std::nullopt, SettingScope::Environment},
}};

// The rows by name, for readers.
namespace setting {
inline constexpr const Setting& ADMIN_TOKEN = SETTINGS[0];
inline constexpr const Setting& AUTO_UPDATE = SETTINGS[1];
inline constexpr const Setting& BACKUP_CRON = SETTINGS[2];
inline constexpr const Setting& CHECK_CRON = SETTINGS[3];
inline constexpr const Setting& CHECK_SUBSETS = SETTINGS[4];
inline constexpr const Setting& KEEP_AWAKE = SETTINGS[5];
inline constexpr const Setting& LISTEN = SETTINGS[6];
inline constexpr const Setting& METRICS_TOKEN = SETTINGS[7];
inline constexpr const Setting& NOTIFY_URLS = SETTINGS[8];
inline constexpr const Setting& PRUNE_CRON = SETTINGS[9];
inline constexpr const Setting& PUBLIC_HOST = SETTINGS[10];
inline constexpr const Setting& RELEASE_KEYS = SETTINGS[11];
inline constexpr const Setting& RELEASE_URL = SETTINGS[12];
inline constexpr const Setting& RUSTIC_BIN = SETTINGS[13];
inline constexpr const Setting& SKIP_ON_BATTERY = SETTINGS[14];
inline constexpr const Setting& SKIP_ON_METERED = SETTINGS[15];
inline constexpr const Setting& STALL_TIMEOUT = SETTINGS[16];
inline constexpr const Setting& STATE_DIR = SETTINGS[17];

// Each name above must pick the row of its own variable.
static_assert(ADMIN_TOKEN.name == "QUARRYTIDE_ADMIN_TOKEN");
static_assert(AUTO_UPDATE.name == "QUARRYTIDE_AUTO_UPDATE");
static_assert(BACKUP_CRON.name == "QUARRYTIDE_BACKUP_CRON");
static_assert(CHECK_CRON.name == "QUARRYTIDE_CHECK_CRON");
static_assert(CHECK_SUBSETS.name == "QUARRYTIDE_CHECK_SUBSETS");
static_assert(KEEP_AWAKE.name == "QUARRYTIDE_KEEP_AWAKE");
static_assert(LISTEN.name == "QUARRYTIDE_LISTEN");
static_assert(METRICS_TOKEN.name == "QUARRYTIDE_METRICS_TOKEN");
static_assert(NOTIFY_URLS.name == "QUARRYTIDE_NOTIFY_URLS");
static_assert(PRUNE_CRON.name == "QUARRYTIDE_PRUNE_CRON");
static_assert(PUBLIC_HOST.name == "QUARRYTIDE_PUBLIC_HOST");
static_assert(RELEASE_KEYS.name == "QUARRYTIDE_RELEASE_KEYS");
static_assert(RELEASE_URL.name == "QUARRYTIDE_RELEASE_URL");
static_assert(RUSTIC_BIN.name == "QUARRYTIDE_RUSTIC_BIN");
static_assert(SKIP_ON_BATTERY.name == "QUARRYTIDE_SKIP_ON_BATTERY");
static_assert(SKIP_ON_METERED.name == "QUARRYTIDE_SKIP_ON_METERED");
static_assert(STALL_TIMEOUT.name == "QUARRYTIDE_STALL_TIMEOUT");
static_assert(STATE_DIR.name == "QUARRYTIDE_STATE_DIR");
}  // namespace setting

// The string entries of a profile's `[global.env]` (entries of other TOML types are left out by
// the profile reader, so they count as absent), ordered by the bytes of their names.
using ProfileEnv = std::map<std::string, std::string>;

// The value of a setting. Collection and repository settings: the first profile (in the order
// given) whose entry is set; the environment plays no part. Process settings: the variable when
// set and valid UTF-8, else the secret file's content when set, else the default; the profiles
// are not read. A value counts as set when something other than white space is in it, and a set
// value is returned as written (only a secret file's content is trimmed).
[[nodiscard]] std::optional<std::string> read_setting(const Setting& setting, std::span<const ProfileEnv* const> profiles = {});

// Which of `profiles` (by index) `read_setting` takes a collection or repository setting from;
// none when no profile sets it (the default, if any, applies) or for other scopes.
[[nodiscard]] std::optional<std::size_t> setting_profile_index(const Setting& setting,
                                                               std::span<const ProfileEnv* const> profiles);

// The trimmed content of the file that `<NAME>_FILE` names, for a secret setting; none for other
// scopes or when that variable is absent. `Invalid` when the file cannot be read or is not UTF-8.
[[nodiscard]] std::expected<std::optional<std::string>, SettingsError> read_secret_file(const Setting& setting);

// A process setting as a boolean: the value lowercased must be exactly "true" or "false";
// anything else is `Invalid` with the cause `NotABool`.
[[nodiscard]] std::expected<bool, SettingsError> read_bool_setting(const Setting& setting);

// The start-up check, row by row in table order: a collection or repository setting present in
// the process environment (even empty) is `ProfileOnly`; an unreadable secret file is its
// `Invalid`. The first failure is returned.
[[nodiscard]] std::expected<void, SettingsError> check_settings();

// The row of that exact name, or null.
const Setting* find_setting(std::string_view name);

}  // namespace quarrytide
