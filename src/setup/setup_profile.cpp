/*
 * Turns a posted setup form into one or two rustic profile files and writes them.
 * write_setup_profile checks the form in a fixed order (name, sources, primary, schedules,
 * notification URLs, each location's fields, full paths, repository folders, profile folder) and
 * returns the first refusal as a SetupError. Passing forms get the check and prune schedules
 * derived from the backup choice and the keep choice, then a backup profile and, when a target is
 * chosen, a copy-target profile built from tables. Files are placed target first; if any placement
 * fails, the files already placed and the folders this call created are removed and a
 * SetupFileError or Exists is returned.
 */
#include "setup/setup_profile.hpp"


#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>
#include <fmt/std.h>

#include "base/cron.hpp"
#include "base/i18n.hpp"
#include "base/try.hpp"
#include "base/utf8_text.hpp"
#include "profiles/profile_folders.hpp"
#include "sys/files.hpp"
#include "sys/platform.hpp"
#include "sys/stream_io.hpp"
#include "sys/unique_fd.hpp"

namespace quarrytide {
namespace {

// rustic's guide to its configuration file.
constexpr std::string_view guide_url = "https://rustic.cli.rs/docs/commands/init/configuration_file.html";

// The longest file name the file systems take, in bytes.
constexpr std::size_t max_file_name = 255;

// Wraps any SetupError alternative in the unexpected SetupWriteError, so each check can return it
// directly.
template <typename T>
std::unexpected<SetupWriteError> refuse(T variant) {
  return std::unexpected(SetupWriteError{SetupError{std::move(variant)}});
}

// A failure of the file system rather than of the form, carrying the path it concerns and the
// system's error code.
std::unexpected<SetupWriteError> file_failure(std::filesystem::path path, std::error_code code) {
  return std::unexpected(SetupWriteError{SetupFileError{std::move(path), code}});
}

// The name rule: a letter or a digit first, then letters, digits, "-", "_" or ".".
bool valid_collection_name(std::string_view name) {
  // An empty name fails. decode_utf8 moves `at` past each scalar value, and an undecodable
  // sequence rejects the name. Letters and digits of any script pass anywhere; "-", "_" and "."
  // pass only after the first one. For example, "home-2" passes, while "-home" and "a b" fail.
  if (name.empty()) return false;
  for (std::size_t at = 0; at < name.size();) {
    // Taken before decoding, because decode_utf8 advances `at`.
    const bool first = at == 0;
    const auto c = detail::decode_utf8(name, at);
    if (!c) return false;
    if (is_letter_or_digit(*c)) continue;
    if (first || (*c != '-' && *c != '_' && *c != '.')) return false;
  }
  return true;
}

// A profile name that names one file in the profile folder.
bool valid_profile_file_name(std::string_view name) {
  // The 5 bytes are for the ".toml" appended later, so a name of 250 bytes passes and one of 251
  // fails. "/" and NUL are refused, and so are "." and "..", so the name stays one file inside the
  // profile folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name.size() + 5 <= max_file_name;
}

// The three schedules written as cron variables, plus whether the profiles get a forget table.
struct Schedules {
  ScheduleChoice backup;
  ScheduleChoice check;
  ScheduleChoice prune;
  bool forget;  // whether there is a forget policy
};

// The backup schedule is the form's own choice. Check follows it: Hourly, Daily and Custom give a
// weekly check, Weekly and Monthly a monthly one, and Manual none. Forget needs a location that
// can delete and a keep choice other than All; prune is then monthly for Year and weekly for
// Month. Example: Daily, Month and a mutable primary give check Weekly, prune Weekly and forget
// true.
Schedules derive_schedules(const SetupForm& form) {
  ScheduleChoice check = ScheduleChoice::Manual;
  switch (form.every) {
    case ScheduleChoice::Manual: check = ScheduleChoice::Manual; break;
    case ScheduleChoice::Hourly:
    case ScheduleChoice::Daily:
    case ScheduleChoice::Custom: check = ScheduleChoice::Weekly; break;
    case ScheduleChoice::Weekly:
    case ScheduleChoice::Monthly: check = ScheduleChoice::Monthly; break;
  }
  const bool mutable_location = any_location_mutable(form);
  const bool forget = mutable_location && form.keep != KeepChoice::All;
  ScheduleChoice prune = ScheduleChoice::Manual;
  if (forget) prune = form.keep == KeepChoice::Year ? ScheduleChoice::Monthly : ScheduleChoice::Weekly;
  return {form.every, check, prune, forget};
}

// The cron text of a schedule; empty for none.
std::string schedule_text(ScheduleChoice choice, const SetupForm& form, std::string_view label) {
  // Manual gives empty text, which callers take as "no schedule". Custom reads the posted field
  // for the label and is empty when absent. The return after the switch covers values outside the
  // enum.
  switch (choice) {
    case ScheduleChoice::Manual: return "";
    case ScheduleChoice::Hourly: return "@hourly";
    case ScheduleChoice::Daily: return "@daily";
    case ScheduleChoice::Weekly: return "@weekly";
    case ScheduleChoice::Monthly: return "@monthly";
    case ScheduleChoice::Custom: return custom_schedule_value(form.fields, label);
  }
  return "";
}

// For example, choices "a" and "b" give "a, b", the list shown in a NotAChoice message.
std::string joined_choices(std::span<const std::string_view> choices) {
  std::string out;
  for (const auto choice : choices) {
    if (!out.empty()) out += ", ";
    out += choice;
  }
  return out;
}

// The first problem found is returned. A password that is blank after trimming is reported under
// the field "repository-password", which display_field_label also knows. Required rows come next,
// then rows with choices. A choice row that was not posted is judged by its default, compared
// after trimming and removing quotes.
std::expected<void, SetupWriteError> check_location_fields(const SetupForm& form, RepoRole role) {
  const auto& password = role == RepoRole::Primary ? form.primary_password : form.target_password;
  if (trim_white_space(password).empty()) return refuse(SetupError::Incomplete{role, "repository-password"});
  const auto kind = location_kind(form, role);
  for (const auto& row : storage_fields(kind)) {
    if (row.required && !is_set(setup_form_field_value(form.fields, role, kind, row))) {
      return refuse(SetupError::Incomplete{role, std::string(row.field)});
    }
  }
  for (const auto& row : storage_fields(kind)) {
    if (row.choices.empty()) continue;
    const auto value = setup_form_field_value(form.fields, role, kind, row);
    if (std::ranges::find(row.choices, trimmed_unquoted(value)) == row.choices.end()) {
      return refuse(SetupError::NotAChoice{role, std::string(row.field), joined_choices(row.choices)});
    }
  }
  return {};
}

// Only a leading "/" counts, so "~" must already be expanded, as setup_sources does.
bool is_full_path(std::string_view path) { return path.starts_with('/'); }

// The path's components after lexical normalisation, without the empty one a trailing "/" gives.
std::vector<std::string> components(const std::filesystem::path& path) {
  // lexically_normal works on the text only, without touching the disk. For example, "/a/b/../c/"
  // gives "/", "a", "c".
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

// True when one component list is a prefix of the other, in either direction, or when they are
// equal. Whole components are compared, so "/data" and "/data/repo" nest, but "/data" and
// "/database" do not.
bool nested(const std::filesystem::path& first, const std::filesystem::path& second) {
  const auto a = components(first), b = components(second);
  const auto shorter = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(shorter), b.begin());
}

// The path as typed, plus the second form resolve_existing_ancestor returns when it gives one, so
// that nesting is checked against both spellings.
std::vector<std::filesystem::path> both_forms(const std::string& path) {
  auto [typed, resolved] = resolve_existing_ancestor(path);
  std::vector<std::filesystem::path> forms{std::move(typed)};
  if (resolved) forms.push_back(std::move(*resolved));
  return forms;
}

// The environment variables of a role's `Env` rows that are set, into `table`.
void add_env_rows(const SetupForm& form, RepoRole role, SetupTable& table) {
  const auto kind = location_kind(form, role);
  for (const auto& row : storage_fields(kind)) {
    const auto* env = std::get_if<FieldKey::Env>(&row.key.value);
    if (env == nullptr) continue;
    const auto value = setup_form_field_value(form.fields, role, kind, row);
    const auto text = trimmed_unquoted(value);
    if (!text.empty()) table.set(env->name, std::string(text));
  }
}

// The forget policy, in the profile of a location that can delete.
void add_forget_table(std::vector<SetupTable>& tables, const SetupForm& form, const Schedules& schedules,
                      RepoRole role) {
  // Skipped when no forget policy was derived or when this role's storage is immutable. So each
  // profile decides on its own: an immutable primary with a mutable target puts the table only in
  // the target's profile.
  if (!schedules.forget || location_immutable(form, role)) return;
  auto forget = question_table("forget", SetupQuestion::HowLongKeep);
  // keep-last is always 10. Year adds 7 daily, 4 weekly and 12 monthly; Month keeps 30 daily.
  forget.set("keep-last", std::int64_t{10});
  if (form.keep == KeepChoice::Year) {
    forget.set("keep-daily", std::int64_t{7});
    forget.set("keep-weekly", std::int64_t{4});
    forget.set("keep-monthly", std::int64_t{12});
  } else {
    forget.set("keep-daily", std::int64_t{30});
  }
  tables.push_back(std::move(forget));
}

// Tables in written order: backup with the host, one backup.snapshots array item per source,
// repository, copy when a target exists, forget, and global.env. The host is the computer name up
// to its first dot, so "box.lan" gives "box"; a blank host is left out.
std::string backup_profile_text(const SetupForm& form, const Schedules& schedules,
                                const std::vector<std::string>& sources, const sys::Platform& platform) {
  std::vector<SetupTable> tables;
  SetupTable backup;
  backup.header = "backup";
  if (const auto name = platform.computer_name()) {
    const auto host = name->substr(0, name->find('.'));
    if (!host.empty()) backup.set("host", host);
  }
  tables.push_back(std::move(backup));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SetupTable snapshot;
    snapshot.header = "backup.snapshots";
    snapshot.array_item = true;
    // Only the first snapshot item carries the question, so it is asked once above all the source
    // items.
    if (i == 0) snapshot.question = SetupQuestion::WhatToBackUp;
    snapshot.set("sources", std::vector<std::string>{sources[i]});
    tables.push_back(std::move(snapshot));
  }
  auto repository = question_table("repository", SetupQuestion::WhereSaved);
  fill_repository_table(form, RepoRole::Primary, repository, platform);
  tables.push_back(std::move(repository));
  if (form.target != StorageKind::None) {
    auto copy = question_table("copy", SetupQuestion::WhereCopied);
    // Names the target by its profile name, which is also the stem of the target's file, so the
    // copy refers to the profile written beside this one.
    copy.set("targets", std::vector<std::string>{format_new_profile_names(form, RepoRole::Target)});
    tables.push_back(std::move(copy));
  }
  add_forget_table(tables, form, schedules, RepoRole::Primary);
  SetupTable env;
  env.header = "global.env";
  // The storage's variables come first, under no question: each QUARRYTIDE_ key below stands
  // under the question it answers, and one without a question of its own under its neighbour's.
  add_env_rows(form, RepoRole::Primary, env);
  if (form.target != StorageKind::None) add_env_rows(form, RepoRole::Target, env);
  constexpr std::array<std::tuple<std::string_view, std::string_view, SetupQuestion>, 3> schedule_keys{{
      {"QUARRYTIDE_BACKUP_CRON", "every", SetupQuestion::WhenBackUp},
      {"QUARRYTIDE_CHECK_CRON", "check", SetupQuestion::HowOftenCheck},
      {"QUARRYTIDE_PRUNE_CRON", "prune", SetupQuestion::HowLongKeep},
  }};
  // Kept in the same order as the rows of schedule_keys, matched by index.
  const std::array choices{schedules.backup, schedules.check, schedules.prune};
  for (std::size_t i = 0; i < schedule_keys.size(); ++i) {
    const auto& [key, label, question] = schedule_keys[i];
    auto text = schedule_text(choices[i], form, label);
    // A Manual schedule writes neither the variable nor its question.
    if (text.empty()) continue;
    env.set(key, std::move(text));
    set_key_question(env, key, question);
    // The subset count goes in only alongside a check schedule, under that schedule's question.
    if (key == "QUARRYTIDE_CHECK_CRON") env.set("QUARRYTIDE_CHECK_SUBSETS", std::string("10"));
  }
  // Trimmed; a blank notify field writes no key.
  if (const auto notify = trim_white_space(form.notify); !notify.empty()) {
    env.set("QUARRYTIDE_NOTIFY_URLS", std::string(notify));
    set_key_question(env, "QUARRYTIDE_NOTIFY_URLS", SetupQuestion::WhereNotify);
  }
  tables.push_back(std::move(env));
  // The guide message becomes a leading comment line, followed by a blank line, before the tables.
  const auto guide = message_text_with_args("setup-guide", {{"url", guide_url}});
  return fmt::format("# {}\n\n{}", guide, format_profile_text(tables));
}

// Holds the repository under WhereCopied, the forget table when it applies, and global.env only
// when some Env row is set. It gets no backup table or schedules; the copy is named only from the
// backup profile.
std::string target_profile_text(const SetupForm& form, const Schedules& schedules, const sys::Platform& platform) {
  std::vector<SetupTable> tables;
  auto repository = question_table("repository", SetupQuestion::WhereCopied);
  fill_repository_table(form, RepoRole::Target, repository, platform);
  tables.push_back(std::move(repository));
  add_forget_table(tables, form, schedules, RepoRole::Target);
  SetupTable env;
  env.header = "global.env";
  add_env_rows(form, RepoRole::Target, env);
  if (!env.entries.empty()) tables.push_back(std::move(env));
  return format_profile_text(tables);
}

// One file of the call: its text, written under a temporary name and linked into place.
struct PendingFile {
  // The final path; the checks below refuse the call if anything already exists there.
  std::filesystem::path path;
  std::string text;
};

}  // namespace

// Without a target, the profile name is the trimmed name alone. With a target, it is name-suffix,
// and the target's suffix gets "-copy" when it matches the primary's. For example, "home" with two
// Local locations gives "home-local" and "home-local-copy".
std::string format_new_profile_names(const SetupForm& form, RepoRole role) {
  const std::string name(trim_white_space(form.name));
  if (form.target == StorageKind::None) return name;
  auto suffix = location_name_suffix(form, role);
  if (role == RepoRole::Target && suffix == location_name_suffix(form, RepoRole::Primary)) suffix += "-copy";
  return fmt::format("{}-{}", name, suffix);
}

// An empty list when the name or any resulting file name fails the same rules as step 1 of
// write_setup_profile. Otherwise the names end in ".toml", primary first.
std::vector<std::string> new_profile_files(const SetupForm& form) {
  if (!valid_collection_name(trim_white_space(form.name))) return {};
  std::vector<std::string> files{format_new_profile_names(form, RepoRole::Primary)};
  if (form.target != StorageKind::None) files.push_back(format_new_profile_names(form, RepoRole::Target));
  if (!std::ranges::all_of(files, valid_profile_file_name)) return {};
  for (std::string& file : files) file += ".toml";
  return files;
}

// Folder kinds take their folder from location_folder, which is empty when blank. Other kinds take
// the first Location row's trimmed, unquoted value. The kind's prefix goes in front; None has no
// prefix and no rows, so it gives an empty repository.
void fill_repository_table(const SetupForm& form, RepoRole role, SetupTable& table, const sys::Platform& platform) {
  const auto kind = location_kind(form, role);
  std::string location;
  if (is_folder_kind(kind)) {
    location = location_folder(form, role, platform).value_or("");
  } else {
    for (const auto& row : storage_fields(kind)) {
      if (std::holds_alternative<FieldKey::Location>(row.key.value)) {
        location = trimmed_unquoted(setup_form_field_value(form.fields, role, kind, row));
        break;
      }
    }
  }
  table.set("repository", fmt::format("{}{}", location_prefix(kind).value_or(""), location));
  const auto& password = role == RepoRole::Primary ? form.primary_password : form.target_password;
  table.set("password", std::string(trim_white_space(password)));
  SetupTable options;
  options.header = "repository.options";
  for (const auto& row : storage_fields(kind)) {
    const auto* option = std::get_if<FieldKey::Option>(&row.key.value);
    const auto value = setup_form_field_value(form.fields, role, kind, row);
    // Only Option rows are written. Optional ones left unset are skipped, while required ones are
    // always written, because check_location_fields has already refused them when unset.
    if (option == nullptr || (!row.required && !is_set(value))) continue;
    options.set(option->name, std::string(trimmed_unquoted(value)));
  }
  // The options subtable is added only when at least one option was written.
  if (!options.entries.empty()) table.tables.push_back(std::move(options));
}

// Refuses Inside when any form of the folder nests with any form of a source. After that, a folder
// that cannot be listed or is empty passes. A non-empty folder passes only if its "config" entry
// is a regular file itself, not a symlink, since symlink_status does not follow links. Otherwise
// the folder is refused as NotEmpty.
std::optional<SetupError> check_folder_location(const std::string& folder, const std::vector<std::string>& sources) {
  const auto folder_forms = both_forms(folder);
  for (const auto& source : sources) {
    for (const auto& source_form : both_forms(source)) {
      for (const auto& folder_form : folder_forms) {
        if (nested(folder_form, source_form)) return SetupError{SetupError::Inside{}};
      }
    }
  }
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error || entries == std::filesystem::directory_iterator()) return std::nullopt;
  const auto mark = std::filesystem::symlink_status(std::filesystem::path(folder) / "config", error);
  if (!error && std::filesystem::is_regular_file(mark)) return std::nullopt;
  return SetupError{SetupError::NotEmpty{folder}};
}

std::expected<std::filesystem::path, SetupWriteError> write_setup_profile(
    const SetupForm& form, const std::optional<std::filesystem::path>& folder, const SetupWriteOptions& options) {
  // When options.platform is given, it replaces the system platform for every platform call below.
  const auto& platform = options.platform != nullptr ? *options.platform : sys::platform();

  // 1. The name, and every profile name made from it.
  if (!valid_collection_name(trim_white_space(form.name))) return refuse(SetupError::Name{});
  const auto primary_name = format_new_profile_names(form, RepoRole::Primary);
  // Always computed, but checked and used only when a target exists.
  const auto target_name = format_new_profile_names(form, RepoRole::Target);
  if (!valid_profile_file_name(primary_name) ||
      (form.target != StorageKind::None && !valid_profile_file_name(target_name))) {
    return refuse(SetupError::Name{});
  }
  // 2, 3. Sources and primary.
  const auto sources = setup_sources(form, platform);
  // Empty after blank source fields are dropped.
  if (sources.empty()) return refuse(SetupError::NoSources{});
  if (form.primary == StorageKind::None) return refuse(SetupError::NoPrimary{});
  // 4. Schedules.
  const auto schedules = derive_schedules(form);
  const std::array<std::pair<ScheduleChoice, std::string_view>, 3> labelled{{
      {schedules.backup, "every"},
      {schedules.check, "check"},
      {schedules.prune, "prune"},
  }};
  // Only Custom choices are checked, and each must have text that parse_cron accepts.
  for (const auto& [choice, label] : labelled) {
    if (choice != ScheduleChoice::Custom) continue;
    const auto text = custom_schedule_value(form.fields, label);
    if (text.empty()) return refuse(SetupError::NoCustom{});
    if (auto parsed = parse_cron(text); !parsed) return refuse(SetupError::Schedule{std::move(parsed).error()});
  }
  // 5. Notification URLs.
  if (auto checked = check_notification_urls(form.notify); !checked) {
    return refuse(SetupError::Notify{std::move(checked).error()});
  }
  // 6. Each location's fields.
  std::vector<RepoRole> roles{RepoRole::Primary};
  if (form.target != StorageKind::None) roles.push_back(RepoRole::Target);
  // Each role's fields are checked in turn, primary first, and the first refusal ends the call.
  for (const auto role : roles) QT_TRY_VOID(check_location_fields(form, role));
  // 7, 8, 9. Full paths and the repository folders.
  for (const auto& source : sources) {
    if (!is_full_path(source)) return refuse(SetupError::Relative{source});
  }
  std::vector<std::string> location_folders;
  for (const auto role : roles) {
    // location_folder gives none for non-folder kinds and blank folders, so only those locations
    // get the path and folder checks.
    if (auto location = location_folder(form, role, platform)) location_folders.push_back(std::move(*location));
  }
  for (const auto& location : location_folders) {
    if (!is_full_path(location)) return refuse(SetupError::Relative{location});
  }
  for (const auto& location : location_folders) {
    if (auto refused = check_folder_location(location, sources)) return std::unexpected(SetupWriteError{*refused});
  }
  // 10. The profile folder.
  if (!folder || folder->empty()) return refuse(SetupError::NoDir{});

  std::vector<PendingFile> files;
  files.push_back({*folder / (primary_name + ".toml"), backup_profile_text(form, schedules, sources, platform)});
  if (form.target != StorageKind::None) {
    files.push_back({*folder / (target_name + ".toml"), target_profile_text(form, schedules, platform)});
  }
  for (const auto& file : files) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling symlink also counts as existing. Only
    // not_found lets the call go on, so any other result is refused as Exists, including an error
    // reading the status.
    if (std::filesystem::symlink_status(file.path, error).type() != std::filesystem::file_type::not_found) {
      return refuse(SetupError::Exists{file.path});
    }
  }
  // Taken before creating them, so that a rollback removes only folders this call made.
  const auto created = sys::missing_folders(*folder);
  if (auto made = sys::create_private_directories(*folder); !made) return file_failure(*folder, made.error());

  // The copy target's profile first, so that the backup profile never names a missing one.
  std::vector<std::filesystem::path> placed;
  // Placed in reverse order, so the target's file comes first.
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    auto result = sys::create_private_file(file->path, file->text, options.before_place);
    if (result) {
      placed.push_back(file->path);
      continue;
    }
    // A failure undoes this call's work: files placed so far are removed, ignoring errors, and
    // then the folders it created.
    for (const auto& path : placed) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    sys::remove_empty_folders(created);
    // file_exists here means the file appeared after the check above, and it is reported as Exists
    // like one found by that check.
    if (result.error() == std::errc::file_exists) return refuse(SetupError::Exists{file->path});
    return file_failure(file->path, result.error());
  }
  return *folder;
}

// Each alternative maps to a catalog message in the current language. Incomplete and NotAChoice
// name the role by its display word and the field by its label.
std::string display_setup_error(const SetupError& error) {
  struct Visitor {
    std::string operator()(const SetupError::Name&) const { return message_text("setup-error-name"); }
    std::string operator()(const SetupError::Relative& e) const {
      return message_text_with_args("setup-error-relative", {{"path", e.path}});
    }
    std::string operator()(const SetupError::NoSources&) const { return message_text("setup-error-no-sources"); }
    std::string operator()(const SetupError::NoPrimary&) const { return message_text("setup-error-no-primary"); }
    std::string operator()(const SetupError::Schedule& e) const { return to_text(e.error); }
    std::string operator()(const SetupError::NoCustom&) const { return message_text("setup-error-no-custom"); }
    std::string operator()(const SetupError::Notify& e) const { return describe_notify_error(e.error); }
    std::string operator()(const SetupError::Incomplete& e) const {
      return message_text_with_args("setup-error-incomplete",
                                    {{"role", describe_repo_role(e.role)}, {"field", display_field_label(e.field)}});
    }
    std::string operator()(const SetupError::NotAChoice& e) const {
      return message_text_with_args("setup-error-not-a-choice", {{"role", describe_repo_role(e.role)},
                                                                 {"field", display_field_label(e.field)},
                                                                 {"choices", e.choices}});
    }
    std::string operator()(const SetupError::NoDir&) const { return message_text("setup-error-no-dir"); }
    std::string operator()(const SetupError::Exists& e) const {
      return message_text_with_args("setup-error-exists", {{"path", e.path.string()}});
    }
    std::string operator()(const SetupError::Inside&) const { return message_text("setup-error-inside"); }
    std::string operator()(const SetupError::NotEmpty& e) const {
      return message_text_with_args("setup-error-not-empty", {{"folder", e.folder}});
    }
  };
  return std::visit(Visitor{}, error.value);
}

// Fixed English text: the alternative's name, with its fields written using the {:?} format.
std::string debug_setup_error(const SetupError& error) {
  struct Visitor {
    std::string operator()(const SetupError::Name&) const { return "Name"; }
    std::string operator()(const SetupError::Relative& e) const {
      return fmt::format("Relative {{ path: {:?} }}", e.path);
    }
    std::string operator()(const SetupError::NoSources&) const { return "NoSources"; }
    std::string operator()(const SetupError::NoPrimary&) const { return "NoPrimary"; }
    std::string operator()(const SetupError::Schedule& e) const {
      return fmt::format("Schedule({})", to_debug_text(e.error));
    }
    std::string operator()(const SetupError::NoCustom&) const { return "NoCustom"; }
    std::string operator()(const SetupError::Notify& e) const {
      return fmt::format("Notify({})", debug_notify_error(e.error));
    }
    std::string operator()(const SetupError::Incomplete& e) const {
      return fmt::format("Incomplete {{ role: {}, field: {:?} }}", describe_repo_role(e.role), e.field);
    }
    std::string operator()(const SetupError::NotAChoice& e) const {
      return fmt::format("NotAChoice {{ role: {}, field: {:?}, choices: {:?} }}", describe_repo_role(e.role), e.field,
                         e.choices);
    }
    std::string operator()(const SetupError::NoDir&) const { return "NoDir"; }
    std::string operator()(const SetupError::Exists& e) const {
      return fmt::format("Exists {{ path: {:?} }}", e.path.string());
    }
    std::string operator()(const SetupError::Inside&) const { return "Inside"; }
    std::string operator()(const SetupError::NotEmpty& e) const {
      return fmt::format("NotEmpty {{ folder: {:?} }}", e.folder);
    }
  };
  return std::visit(Visitor{}, error.value);
}

// A form refusal is shown through display_setup_error. Otherwise the error must be a file error,
// shown with its path and the system's message for the code.
std::string to_text(const SetupWriteError& error) {
  if (const auto* refused = std::get_if<SetupError>(&error.value)) return display_setup_error(*refused);
  const auto& failure = std::get<SetupFileError>(error.value);
  return message_text_with_args("setup-error-file",
                                {{"path", failure.path.string()}, {"error", failure.code.message()}});
}

}  // namespace quarrytide
