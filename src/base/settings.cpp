/*
 * Resolves setting values. A profile-scoped setting comes from the first non-null profile in the
 * list with a non-blank entry, else from its default. Any other setting comes from the
 * environment, then, for a secret, from the file named by its "_FILE" variable, then from its
 * default. `check_settings` goes over SETTINGS and stops at the first failure.
 */
#include "base/settings.hpp"

#include <cstdlib>

#include "base/utf8_text.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace {

// Relies on the order of SettingScope: Collection and every scope after it are per profile.
bool is_profile_scope(SettingScope scope) { return scope >= SettingScope::Collection; }

std::optional<std::string> default_of(const Setting& setting) {
  if (!setting.default_value) return std::nullopt;
  return std::string(*setting.default_value);
}

SettingsError invalid(const Setting& setting, SettingsCause cause) {
  return SettingsError{SettingsError::Invalid{std::string(setting.name), settings_cause(std::move(cause))}};
}

}  // namespace

std::optional<std::string> read_setting(const Setting& setting, std::span<const ProfileEnv* const> profiles) {
  if (is_profile_scope(setting.scope)) {
    if (const auto index = setting_profile_index(setting, profiles)) {
      // The index points at an entry found present and non-blank, so `at` finds it.
      return profiles[*index]->at(std::string(setting.name));
    }
    return default_of(setting);
  }
  const std::string name(setting.name);
  // An environment value that is not valid UTF-8 or is blank counts as absent and falls through.
  if (const char* value = std::getenv(name.c_str()); value != nullptr && is_valid_utf8(value) && !is_blank(value)) {
    return std::string(value);
  }
  // An unreadable secret file is reported by the start-up check; here it falls back.
  if (auto secret = read_secret_file(setting); secret && *secret && !is_blank(**secret)) return **secret;
  return default_of(setting);
}

std::optional<std::size_t> setting_profile_index(const Setting& setting, std::span<const ProfileEnv* const> profiles) {
  if (!is_profile_scope(setting.scope)) return std::nullopt;
  for (std::size_t index = 0; index < profiles.size(); ++index) {
    const ProfileEnv* env = profiles[index];
    if (env == nullptr) continue;
    // A blank entry does not count; the search moves on to the next profile.
    if (const auto entry = env->find(std::string(setting.name)); entry != env->end() && !is_blank(entry->second)) {
      return index;
    }
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, SettingsError> read_secret_file(const Setting& setting) {
  if (setting.scope != SettingScope::Secret) return std::nullopt;
  const std::string variable = std::string(setting.name) + "_FILE";
  const char* path = std::getenv(variable.c_str());
  if (path == nullptr) return std::nullopt;
  // The read is capped at `settings_file_limit`; a read failure becomes an Invalid error for this
  // setting.
  auto bytes = sys::read_file_bytes(path, settings_file_limit);
  if (!bytes) return std::unexpected(invalid(setting, file_read_cause(bytes.error())));
  if (!is_valid_utf8(*bytes)) return std::unexpected(invalid(setting, {SettingsProblem::NotUtf8}));
  // Surrounding white space, such as a trailing newline in the file, is trimmed.
  return std::string(trim_white_space(*bytes));
}

std::expected<bool, SettingsError> read_bool_setting(const Setting& setting) {
  // Read without profiles, so a profile-scoped setting gives its default. The text is compared
  // case-insensitively, e.g. "TRUE" is true. An absent value with no default is "" and so
  // NotABool.
  const std::string text = ascii_lower(read_setting(setting).value_or(""));
  if (text == "true") return true;
  if (text == "false") return false;
  return std::unexpected(invalid(setting, {SettingsProblem::NotABool}));
}

std::expected<void, SettingsError> check_settings() {
  for (const Setting& row : SETTINGS) {
    // A profile-only setting must not be set in the environment; the first one found ends the
    // check.
    if (is_profile_scope(row.scope) && std::getenv(std::string(row.name).c_str()) != nullptr) {
      return std::unexpected(SettingsError{SettingsError::ProfileOnly{std::string(row.name)}});
    }
    if (auto secret = read_secret_file(row); !secret) return std::unexpected(std::move(secret).error());
  }
  return {};
}

const Setting* find_setting(std::string_view name) {
  for (const Setting& row : SETTINGS) {
    // Exact, case-sensitive match; the first matching row wins, and nullptr means unknown.
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace quarrytide
