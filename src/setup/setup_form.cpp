#include "setup/setup_form.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/i18n.hpp"
#include "base/utf8_text.hpp"
#include "sys/platform.hpp"

namespace quarrytide {
namespace {

using Location = FieldKey::Location;
using Option = FieldKey::Option;
using Env = FieldKey::Env;
using Immutable = FieldKey::Immutable;

constexpr std::string_view server_key_choices[] = {"accept", "add", "strict"};

// Each row: key, field, example, default, choices, secret, required.
const StorageField local_fields[] = {
    {{Location{}}, "folder", "/media/backup-disk/backup", "", {}, false, true},
};
const StorageField smb_fields[] = {
    {{Location{}}, "folder", "/mnt/fileserver/share/backup", "", {}, false, true},
};
const StorageField nfs_fields[] = {
    {{Location{}}, "folder", "/mnt/nfs/backup", "", {}, false, true},
};
const StorageField s3_fields[] = {
    {{Option{"endpoint"}}, "server", "https://s3.example.com", "", {}, false, true},
    {{Option{"region"}}, "region", "", "auto", {}, false, true},
    {{Option{"bucket"}}, "bucket", "backups", "", {}, false, true},
    {{Option{"root"}}, "path", "/backup", "", {}, false, false},
    {{Option{"access_key_id"}}, "access-key", "", "", {}, false, true},
    {{Option{"secret_access_key"}}, "secret-key", "", "", {}, true, true},
    {{Immutable{}}, "object-lock", "", "", {}, false, false},
};
// A server key that is not known yet is remembered ("add"): "accept" would trust any key.
const StorageField sftp_fields[] = {
    {{Option{"endpoint"}}, "server", "ssh://host.example.com:22", "", {}, false, true},
    {{Option{"root"}}, "path", "/backup", "", {}, false, false},
    {{Option{"user"}}, "user", "alice", "", {}, false, true},
    {{Option{"key"}}, "private-key", "/home/alice/.ssh/id_ed25519", "", {}, false, false},
    {{Option{"known_hosts_strategy"}}, "server-key", "", "add", server_key_choices, false, true},
};
const StorageField webdav_fields[] = {
    {{Option{"endpoint"}}, "server", "https://cloud.example.com/remote.php/dav/files/alice", "", {}, false, true},
    {{Option{"root"}}, "path", "/backup", "", {}, false, false},
    {{Option{"username"}}, "user", "alice", "", {}, false, true},
    {{Option{"password"}}, "password", "", "", {}, true, true},
};
const StorageField rest_fields[] = {
    {{Location{}}, "url", "https://user:password@rest.example.com:8000", "", {}, false, true},
    {{Immutable{}}, "append-only", "", "", {}, false, false},
};
const StorageField gdrive_fields[] = {
    {{Location{}}, "remote", "gdrive:backup", "", {}, false, true},
    {{Env{"RCLONE_CONFIG_PASS"}}, "rclone-password", "", "", {}, true, false},
    {{Env{"RCLONE_PASSWORD_COMMAND"}}, "rclone-password-command", "pass rclone/config", "", {}, false, false},
};
const StorageField onedrive_fields[] = {
    {{Location{}}, "remote", "onedrive:backup", "", {}, false, true},
    {{Env{"RCLONE_CONFIG_PASS"}}, "rclone-password", "", "", {}, true, false},
    {{Env{"RCLONE_PASSWORD_COMMAND"}}, "rclone-password-command", "pass rclone/config", "", {}, false, false},
};
const StorageField dropbox_fields[] = {
    {{Location{}}, "remote", "dropbox:backup", "", {}, false, true},
    {{Env{"RCLONE_CONFIG_PASS"}}, "rclone-password", "", "", {}, true, false},
    {{Env{"RCLONE_PASSWORD_COMMAND"}}, "rclone-password-command", "pass rclone/config", "", {}, false, false},
};
const StorageField pcloud_fields[] = {
    {{Option{"endpoint"}}, "server", "https://eapi.pcloud.com", "https://api.pcloud.com", {}, false, true},
    {{Option{"root"}}, "path", "/backup", "", {}, false, false},
    {{Option{"username"}}, "email", "alice@example.com", "", {}, false, true},
    {{Option{"password"}}, "password", "", "", {}, true, true},
};
const StorageField rclone_fields[] = {
    {{Location{}}, "remote", "remote:backup", "", {}, false, true},
    {{Env{"RCLONE_CONFIG_PASS"}}, "rclone-password", "", "", {}, true, false},
    {{Env{"RCLONE_PASSWORD_COMMAND"}}, "rclone-password-command", "pass rclone/config", "", {}, false, false},
};

struct KindFacts {
  std::string_view value;
  StorageGroup group;
  std::optional<std::string_view> prefix;
  std::span<const StorageField> fields;
};

KindFacts facts(StorageKind kind) {
  switch (kind) {
    case StorageKind::None: return {"none", StorageGroup::Mounted, std::nullopt, {}};
    case StorageKind::Local: return {"local", StorageGroup::Mounted, "", local_fields};
    case StorageKind::Smb: return {"smb", StorageGroup::Mounted, "", smb_fields};
    case StorageKind::Nfs: return {"nfs", StorageGroup::Mounted, "", nfs_fields};
    case StorageKind::S3: return {"s3", StorageGroup::Direct, "opendal:s3", s3_fields};
    case StorageKind::Sftp: return {"sftp", StorageGroup::Direct, "opendal:sftp", sftp_fields};
    case StorageKind::Webdav: return {"webdav", StorageGroup::Direct, "opendal:webdav", webdav_fields};
    case StorageKind::Rest: return {"rest", StorageGroup::Direct, "rest:", rest_fields};
    case StorageKind::Gdrive: return {"gdrive", StorageGroup::Rclone, "rclone:", gdrive_fields};
    case StorageKind::Onedrive: return {"onedrive", StorageGroup::Rclone, "rclone:", onedrive_fields};
    case StorageKind::Dropbox: return {"dropbox", StorageGroup::Rclone, "rclone:", dropbox_fields};
    case StorageKind::Pcloud: return {"pcloud", StorageGroup::Direct, "opendal:pcloud", pcloud_fields};
    case StorageKind::Rclone: return {"rclone", StorageGroup::Rclone, "rclone:", rclone_fields};
  }
  return {"none", StorageGroup::Mounted, std::nullopt, {}};
}

// The key word of a row in form keys: fixed words for the rows without a name of their own.
std::string_view form_key_word(const FieldKey& key) {
  struct Visitor {
    std::string_view operator()(const Location&) const { return "repository"; }
    std::string_view operator()(const Option& o) const { return o.name; }
    std::string_view operator()(const Env& e) const { return e.name; }
    std::string_view operator()(const Immutable&) const { return "immutable"; }
  };
  return std::visit(Visitor{}, key.value);
}

// "source." followed by a decimal number with an optional "+", within 64 bits.
std::optional<std::uint64_t> source_field_index(std::string_view key) {
  constexpr std::string_view prefix = "source.";
  if (!key.starts_with(prefix)) return std::nullopt;
  key.remove_prefix(prefix.size());
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t index = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
  if (error != std::errc{} || end != key.data() + key.size()) return std::nullopt;
  return index;
}

}  // namespace


bool is_letter_or_digit(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view describe_repo_role(RepoRole role) { return role == RepoRole::Primary ? "primary" : "target"; }
std::string_view debug_repo_role(RepoRole role) { return role == RepoRole::Primary ? "Primary" : "Target"; }

std::string_view storage_kind_value(StorageKind kind) { return facts(kind).value; }
StorageGroup storage_kind_group(StorageKind kind) { return facts(kind).group; }
std::optional<std::string_view> location_prefix(StorageKind kind) { return facts(kind).prefix; }
bool is_folder_kind(StorageKind kind) {
  return kind == StorageKind::Local || kind == StorageKind::Smb || kind == StorageKind::Nfs;
}
std::span<const StorageField> storage_fields(StorageKind kind) { return facts(kind).fields; }

std::string_view schedule_choice_value(ScheduleChoice choice) {
  constexpr std::string_view values[] = {"manual", "hourly", "daily", "weekly", "monthly", "custom"};
  return values[static_cast<std::size_t>(choice)];
}

const StorageField* location_row(StorageKind kind) {
  for (const auto& row : storage_fields(kind)) {
    if (std::holds_alternative<FieldKey::Location>(row.key.value)) return &row;
  }
  return nullptr;
}

std::string_view keep_choice_value(KeepChoice choice) {
  constexpr std::string_view values[] = {"year", "month", "all"};
  return values[static_cast<std::size_t>(choice)];
}

std::string_view unquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

std::string_view trimmed_unquoted(std::string_view text) { return unquote(trim_white_space(text)); }

bool is_set(std::string_view value) {
  const auto trimmed = trim_white_space(value);
  return !trimmed.empty() && trimmed != "\"\"";
}

std::string setup_form_field_key(RepoRole role, StorageKind kind, const StorageField& row) {
  return fmt::format("{}.{}.{}", describe_repo_role(role), storage_kind_value(kind), form_key_word(row.key));
}

std::string setup_form_field_value(const SetupFields& fields, RepoRole role, StorageKind kind,
                                   const StorageField& row) {
  const auto found = fields.find(setup_form_field_key(role, kind, row));
  return found == fields.end() ? std::string(row.default_value) : found->second;
}

std::string custom_schedule_value(const SetupFields& fields, std::string_view label) {
  const auto found = fields.find(fmt::format("{}.custom", label));
  return found == fields.end() ? std::string() : std::string(trim_white_space(found->second));
}

StorageKind location_kind(const SetupForm& form, RepoRole role) {
  return role == RepoRole::Primary ? form.primary : form.target;
}

std::optional<std::string> location_folder(const SetupForm& form, RepoRole role, const sys::Platform& platform) {
  const auto kind = location_kind(form, role);
  if (!is_folder_kind(kind)) return std::nullopt;
  const auto* row = location_row(kind);
  if (row == nullptr) return std::nullopt;
  const auto value = setup_form_field_value(form.fields, role, kind, *row);
  std::string_view text = trim_white_space(value);
  if (text.empty()) return std::nullopt;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
    if (text.empty()) return std::nullopt;
  }
  text = unquote(trim_white_space(text));
  if (text.starts_with("local:")) text.remove_prefix(6);
  return expand_home(text, platform);
}

std::optional<std::string> location_folder(const SetupForm& form, RepoRole role) {
  return location_folder(form, role, sys::platform());
}

std::string location_name_suffix(const SetupForm& form, RepoRole role) {
  const auto kind = location_kind(form, role);
  if (kind == StorageKind::Rclone) {
    const auto value = setup_form_field_value(form.fields, role, kind, *location_row(kind));
    const auto remote = trimmed_unquoted(value);
    if (const auto colon = remote.find(':'); colon != std::string_view::npos) {
      const auto name = remote.substr(0, colon);
      std::string suffix;
      for (std::size_t at = 0; at < name.size();) {
        const auto start = at;
        const auto c = detail::decode_utf8(name, at);
        if (!c) {
          suffix += '-';
          at = start + 1;
        } else if (*c == '_' || is_letter_or_digit(*c)) {
          suffix.append(name.substr(start, at - start));
        } else {
          suffix += '-';
        }
      }
      const auto first = suffix.find_first_not_of('-');
      if (first != std::string::npos) return suffix.substr(first, suffix.find_last_not_of('-') - first + 1);
    }
  }
  return std::string(storage_kind_value(kind));
}

bool location_immutable(const SetupForm& form, RepoRole role) {
  const auto kind = location_kind(form, role);
  return std::ranges::any_of(storage_fields(kind), [&](const StorageField& row) {
    return std::holds_alternative<Immutable>(row.key.value) &&
           is_set(setup_form_field_value(form.fields, role, kind, row));
  });
}

bool any_location_mutable(const SetupForm& form) {
  if (!location_immutable(form, RepoRole::Primary)) return true;
  return form.target != StorageKind::None && !location_immutable(form, RepoRole::Target);
}

std::vector<SourceField> collect_source_fields(const SetupFields& fields) {
  std::vector<SourceField> found;
  for (const auto& [key, value] : fields) {
    if (const auto index = source_field_index(key)) found.push_back({*index, std::string(trimmed_unquoted(value))});
  }
  std::ranges::stable_sort(found, {}, &SourceField::index);
  if (found.empty()) found.push_back({0, ""});
  return found;
}

std::vector<std::string> setup_sources(const SetupForm& form, const sys::Platform& platform) {
  std::vector<std::string> sources;
  std::set<std::string, std::less<>> seen;
  for (const auto& source : collect_source_fields(form.fields)) {
    if (source.value.empty()) continue;
    auto folder = expand_home(source.value, platform);
    if (seen.insert(folder).second) sources.push_back(std::move(folder));
  }
  return sources;
}

std::vector<std::string> setup_sources(const SetupForm& form) { return setup_sources(form, sys::platform()); }

std::string expand_home(std::string_view text, const sys::Platform& platform) {
  if (text != "~" && !text.starts_with("~/")) return std::string(text);
  const auto home = platform.home_dir();
  if (!home) return std::string(text);
  return home->string() + std::string(text.substr(1));
}

std::string expand_home(std::string_view text) { return expand_home(text, sys::platform()); }

std::string display_storage_kind(StorageKind kind) {
  return message_text(fmt::format("setup-kind-{}", storage_kind_value(kind)));
}

std::string display_storage_group(StorageGroup group) {
  constexpr std::string_view keys[] = {"group-mounted", "group-direct", "group-rclone"};
  return message_text(keys[static_cast<std::size_t>(group)]);
}

std::string display_schedule_choice(ScheduleChoice choice) {
  return message_text(fmt::format("every-{}", schedule_choice_value(choice)));
}

std::string display_keep_choice(KeepChoice choice) {
  return message_text(fmt::format("keep-{}", keep_choice_value(choice)));
}

std::string display_setup_question(SetupQuestion question) {
  constexpr std::string_view keys[] = {
      "question-what-to-back-up", "question-where-saved",     "question-where-copied", "question-when-back-up",
      "question-how-long-keep",   "question-how-often-check", "question-where-notify",
  };
  return message_text(keys[static_cast<std::size_t>(question)]);
}

std::string display_setup_key(const FieldKey& key) {
  struct Visitor {
    std::string operator()(const Location&) const { return message_text("setup-key-repository"); }
    std::string operator()(const Option& o) const { return std::string(o.name); }
    std::string operator()(const Env& e) const { return std::string(e.name); }
    std::string operator()(const Immutable&) const { return message_text("setup-key-immutable"); }
  };
  return std::visit(Visitor{}, key.value);
}

std::string display_no_choice(std::string_view choice) {
  return message_text_with_args("setup-no-choice", {{"choice", choice}});
}

std::string display_field_label(std::string_view field) { return message_text(fmt::format("field-{}", field)); }

}  // namespace quarrytide
