// The setup form: where a location lives (its storage kind), the fixed table of form fields of
// each kind with where each value goes in the written rustic profile, the choices and questions
// of the form, the record of one posted form, and the small readers that turn posted fields into
// values. Pure functions over the form; none fails.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarrytide::sys {
class Platform;
}

namespace quarrytide {

// The role of a repository in a collection, and of a location in the form.
enum class RepoRole : std::uint8_t { Primary, Target };

// "primary" or "target": the display word, also the first part of every per-location form key.
[[nodiscard]] std::string_view describe_repo_role(RepoRole role);
// "Primary" or "Target": the diagnostic word.
[[nodiscard]] std::string_view debug_repo_role(RepoRole role);

enum class StorageKind : std::uint8_t {
  None,
  Local,
  Smb,
  Nfs,
  S3,
  Sftp,
  Webdav,
  Rest,
  Gdrive,
  Onedrive,
  Dropbox,
  Pcloud,
  Rclone,
};

inline constexpr std::array all_storage_kinds{
    StorageKind::None,   StorageKind::Local,  StorageKind::Smb,      StorageKind::Nfs,     StorageKind::S3,
    StorageKind::Sftp,   StorageKind::Webdav, StorageKind::Rest,     StorageKind::Gdrive,  StorageKind::Onedrive,
    StorageKind::Dropbox, StorageKind::Pcloud, StorageKind::Rclone,
};

// The heading under which the setup page lists a kind.
enum class StorageGroup : std::uint8_t { Mounted, Direct, Rclone };

// The kind's form value: its name in lower case ("none", "local", "s3", ...).
[[nodiscard]] std::string_view storage_kind_value(StorageKind kind);
[[nodiscard]] StorageGroup storage_kind_group(StorageKind kind);
// What the repository's location starts with: none for `None`, empty for the folder kinds
// (`Local`, `Smb`, `Nfs`), else "opendal:s3", "rest:", "rclone:" and so on.
[[nodiscard]] std::optional<std::string_view> location_prefix(StorageKind kind);
[[nodiscard]] bool is_folder_kind(StorageKind kind);

// Where a field's value goes in the written profile.
struct FieldKey {
  // The text after the kind's location prefix in the repository's `repository`.
  struct Location {};
  // A key of the repository's `options` table.
  struct Option {
    std::string_view name;
  };
  // A variable of the profile's `[global.env]`.
  struct Env {
    std::string_view name;
  };
  // Nowhere: a switch that says the storage refuses deletion (object lock, append-only).
  struct Immutable {};

  std::variant<Location, Option, Env, Immutable> value;
};

// One row of a kind's field table; the tables live in static storage.
struct StorageField {
  FieldKey key;
  std::string_view field;  // short name; its label is the catalog message "field-" + field
  std::string_view example;
  std::string_view default_value;  // used when the form holds no such field
  std::span<const std::string_view> choices;
  bool secret = false;
  bool required = false;
};

enum class ScheduleChoice : std::uint8_t { Manual, Hourly, Daily, Weekly, Monthly, Custom };
enum class KeepChoice : std::uint8_t { Year, Month, All };

enum class SetupQuestion : std::uint8_t {
  WhatToBackUp,
  WhereSaved,
  WhereCopied,
  WhenBackUp,
  HowLongKeep,
  HowOftenCheck,
  WhereNotify,
};

[[nodiscard]] std::string_view schedule_choice_value(ScheduleChoice choice);
[[nodiscard]] std::string_view keep_choice_value(KeepChoice choice);

// The posted fields other than the eight the form names, by key in byte order.
using SetupFields = std::map<std::string, std::string, std::less<>>;

// One posted setup form.
struct SetupForm {
  std::string name;
  std::string primary_password;
  std::string target_password;
  std::string notify;
  SetupFields fields;  // per-location fields, "source." fields, custom schedules
  KeepChoice keep = KeepChoice::Year;
  ScheduleChoice every = ScheduleChoice::Manual;
  StorageKind primary = StorageKind::None;
  StorageKind target = StorageKind::None;
};

// The kind's field table (empty for `None`).
[[nodiscard]] std::span<const StorageField> storage_fields(StorageKind kind);
// The row of a kind's location, or null for a kind without one.
[[nodiscard]] const StorageField* location_row(StorageKind kind);

// The key of a per-location field: role, kind's form value and the row's key word, joined by
// ".". The key words of `Location` and `Immutable` rows are the fixed English words
// "repository" and "immutable" whatever the language, so that a form shown in any language
// reads back.
[[nodiscard]] std::string setup_form_field_key(RepoRole role, StorageKind kind, const StorageField& row);

// The text posted under the field's key, as posted; the row's default when it was not posted.
[[nodiscard]] std::string setup_form_field_value(const SetupFields& fields, RepoRole role, StorageKind kind,
                                                 const StorageField& row);

// The custom schedule of a label ("every", "check", "prune"), trimmed; empty when absent.
[[nodiscard]] std::string custom_schedule_value(const SetupFields& fields, std::string_view label);

// The role's kind.
[[nodiscard]] StorageKind location_kind(const SetupForm& form, RepoRole role);

// The folder of a folder-kind location; none for other kinds and for a blank folder.
[[nodiscard]] std::optional<std::string> location_folder(const SetupForm& form, RepoRole role,
                                                         const sys::Platform& platform);
[[nodiscard]] std::optional<std::string> location_folder(const SetupForm& form, RepoRole role);

// The short name of a location in profile names: the kind's form value, or for `Rclone` the
// remote's name made safe.
[[nodiscard]] std::string location_name_suffix(const SetupForm& form, RepoRole role);

// Whether the location has one of its kind's `Immutable` rows set.
[[nodiscard]] bool location_immutable(const SetupForm& form, RepoRole role);
// Whether at least one location can delete snapshots.
[[nodiscard]] bool any_location_mutable(const SetupForm& form);

// One "source." field: its index and its value, trimmed and without one pair of quotes.
struct SourceField {
  std::uint64_t index = 0;
  std::string value;
};

// The "source." fields in index order (equal indexes in key order); one empty field with index
// 0 when there is none, so that a form shows one empty folder row.
[[nodiscard]] std::vector<SourceField> collect_source_fields(const SetupFields& fields);

// The folders to back up: the non-empty source fields with "~" expanded, repeats dropped.
[[nodiscard]] std::vector<std::string> setup_sources(const SetupForm& form, const sys::Platform& platform);
[[nodiscard]] std::vector<std::string> setup_sources(const SetupForm& form);

// "~" alone or followed by "/" becomes the home folder; anything else stays as it is.
[[nodiscard]] std::string expand_home(std::string_view text, const sys::Platform& platform);
[[nodiscard]] std::string expand_home(std::string_view text);

// Whether a scalar value is a letter or a digit of any script.
[[nodiscard]] bool is_letter_or_digit(char32_t c);

// The readers' text rules: trimming of Unicode white space, removing one pair of enclosing
// double quotes, and whether a value counts as set.
[[nodiscard]] std::string_view unquote(std::string_view text);
[[nodiscard]] std::string_view trimmed_unquoted(std::string_view text);
[[nodiscard]] bool is_set(std::string_view value);

// Texts in the current language.
[[nodiscard]] std::string display_storage_kind(StorageKind kind);
[[nodiscard]] std::string display_storage_group(StorageGroup group);
[[nodiscard]] std::string display_schedule_choice(ScheduleChoice choice);
[[nodiscard]] std::string display_keep_choice(KeepChoice choice);
[[nodiscard]] std::string display_setup_question(SetupQuestion question);
[[nodiscard]] std::string display_setup_key(const FieldKey& key);
[[nodiscard]] std::string display_no_choice(std::string_view choice);
// The label of a field's short name ("field-" + name); of "repository-password" too.
[[nodiscard]] std::string display_field_label(std::string_view field);

}  // namespace quarrytide
