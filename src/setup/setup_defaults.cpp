#include "setup/setup_defaults.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>

#include <corvanta/service.hpp>
#include <corvanta/url_list.hpp>

#include "base/hex.hpp"
#include "base/try.hpp"
#include "base/utf8_text.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t password_bytes = 32;

std::expected<std::string, std::error_code> random_password(const sys::RandomSource& random) {
  std::array<std::uint8_t, password_bytes> bytes{};
  QT_TRY_VOID(random.fill(bytes));
  return hex_encode_bytes(bytes);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return ascii_lower(c); };
  return std::ranges::equal(a, b, {}, lower, lower);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_blank(text[end])) ++end;
    if (end > at) parts.push_back(text.substr(at, end - at));
    at = end;
  }
  return parts;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::expected<SetupForm, std::error_code> default_setup_form(std::string_view folder_name,
                                                             const sys::Platform& platform,
                                                             const sys::RandomSource& random) {
  const fs::path home = platform.home_dir().value_or("/home/me");
  const bool elevated = platform.is_process_elevated();
  auto primary_password = QT_TRY(random_password(random));
  auto target_password = QT_TRY(random_password(random));

  SetupForm form;
  form.name = std::string(folder_name);
  form.primary_password = std::move(primary_password);
  form.target_password = std::move(target_password);
  if (!elevated && platform.session_bus_answers()) form.notify = "dbus://";
  form.fields.emplace("source.0", elevated ? std::string("/home") : (home / folder_name).string());
  form.fields.emplace(setup_form_field_key(RepoRole::Primary, StorageKind::Local, *location_row(StorageKind::Local)),
                      (home / "backup" / folder_name).string());
  form.keep = KeepChoice::Year;
  form.every = ScheduleChoice::Daily;
  form.primary = StorageKind::Local;
  form.target = StorageKind::None;
  return form;
}

std::expected<SetupForm, std::error_code> suggested_backup_folders(std::span<const std::string> profile_names,
                                                                  const sys::Platform& platform,
                                                                  const sys::RandomSource& random) {
  static constexpr std::array<std::string_view, 6> candidates{"Documents", "Pictures", "Desktop",
                                                              "Music",     "Videos",   "Downloads"};
  const fs::path home = platform.home_dir().value_or(fs::path());
  const auto taken = [&](std::string_view folder) {
    return std::ranges::any_of(profile_names, [&](std::string_view name) {
      return name == folder || (name.starts_with(folder) && name.substr(folder.size()).starts_with('-'));
    });
  };
  for (const auto folder : candidates) {
    if (taken(folder)) continue;
    std::error_code error;
    if (fs::is_directory(home / folder, error)) return default_setup_form(folder, platform, random);
  }
  auto form = default_setup_form(candidates.front(), platform, random);
  if (form) form->name.clear();
  return form;
}

NotificationUrlExample build_notification_example(std::string_view name, std::string_view urls,
                                                  std::span<const std::string_view> schemes, std::string_view example) {
  NotificationUrlExample line;
  line.name = std::string(name);
  for (const auto scheme : schemes) {
    if (!line.schemes.empty()) line.schemes += ' ';
    line.schemes += scheme;
  }
  line.example = std::string(example);
  line.in_use = std::ranges::any_of(split_at_white_space(urls), [&](std::string_view part) {
    const auto end = part.find("://");
    if (end == std::string_view::npos) return false;
    return std::ranges::any_of(schemes, [&](std::string_view scheme) { return equals_ignoring_ascii_case(part.substr(0, end), scheme); });
  });
  return line;
}

std::vector<NotificationUrlExample> notification_url_examples(std::span<const corvanta::ServiceDescriptor> services,
                                                              std::string_view urls) {
  static constexpr std::array<std::string_view, 4> skipped{"form", "json", "xml", "appriseapi"};
  std::vector<NotificationUrlExample> examples;
  for (const auto& service : services) {
    if (std::ranges::find(skipped, service.id) != skipped.end()) continue;
    if (service.url_templates.empty() ||
        !std::ranges::all_of(service.url_templates, [](std::string_view t) { return t.contains("://{"); })) {
      continue;
    }
    if (service.schemes.empty()) continue;
    examples.push_back(build_notification_example(
        service.name, urls, service.schemes,
        replace_all(std::string(service.url_templates.front()), "{schema}", service.schemes.back())));
  }
  return examples;
}

std::vector<NotificationUrlExample> notification_url_examples(std::string_view urls) {
  return notification_url_examples(corvanta::builtin_services(), urls);
}

std::optional<NotificationUrlExample> desktop_notification_example(std::string_view name, std::string_view urls) {
  static constexpr std::string_view desktop_url = "dbus://";
  const auto* service = corvanta::find_builtin_service("dbus");
  if (service == nullptr) return std::nullopt;
  return build_notification_example(name, urls, service->schemes, desktop_url);
}

std::vector<std::pair<StorageGroup, std::vector<StorageKind>>> next_kind_group(std::span<const StorageKind> kinds) {
  std::vector<std::pair<StorageGroup, std::vector<StorageKind>>> groups;
  for (const auto group : {StorageGroup::Mounted, StorageGroup::Direct, StorageGroup::Rclone}) {
    auto& members = groups.emplace_back(group, std::vector<StorageKind>{}).second;
    for (const auto kind : kinds) {
      if (storage_kind_group(kind) == group) members.push_back(kind);
    }
  }
  return groups;
}

}  // namespace quarrytide
