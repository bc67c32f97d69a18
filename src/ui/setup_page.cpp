/*
 * Builds the setup page: the name, the source folders, one location picker each for where backups
 * are saved and where they are copied, the schedule and keep choices and the notification
 * examples. All of it is rendered by "setup_form.html" and wrapped in the page layout.
 * `setup_page_task` sends the browser to the site's base when the configuration folder cannot be
 * found. Otherwise it suggests a form from the existing profile names and renders it.
 * `setup_page_handler` runs that task off the request thread. `server_platform` gives the
 * configured platform, or the system's.
 */
#include "ui/setup_page.hpp"

#include <algorithm>
#include <array>

#include "base/control_text.hpp"
#include "base/i18n.hpp"
#include "base/settings_file.hpp"
#include "base/utf8_text.hpp"
#include "profiles/profile_folders.hpp"
#include "server/route.hpp"
#include "server/server_context.hpp"
#include "sys/platform.hpp"
#include "ui/page_answer.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

constexpr std::string_view rclone_docs = "https://rclone.org/docs/";
constexpr std::string_view cron_docs = "https://crontab.guru/";
// The form fragment of the default form is about this long; reserving it spares the regrowth.
constexpr std::size_t setup_form_size = 4978;

RenderValues field_values(const SetupForm& form, RepoRole role, StorageKind kind, const StorageField& row) {
  const std::string key = setup_form_field_key(role, kind, row);
  const std::string value = setup_form_field_value(form.fields, role, kind, row);
  // The key's last word: the option or variable name, or "repository" / "immutable".
  const std::string word = key.substr(key.rfind('.') + 1);
  std::vector<RenderValues> choices;
  for (const auto choice : row.choices) {
    choices.push_back(RenderValues()
                          .set("value", choice)
                          .set("selected", choice == value)
                          .set("text", field_choice_label(choice)));
  }
  RenderValues values;
  // An immutable key shows as a switch. The id has the form "setup-<role>-<kind>-<word>".
  values.set("switch", std::holds_alternative<FieldKey::Immutable>(row.key.value))
      .set("key", key)
      .set("id", "setup-" + std::string(describe_repo_role(role)) + "-" + std::string(storage_kind_value(kind)) + "-" +
                     word)
      .set("label", message_text_if_any("field-" + std::string(row.field)).value_or(""))
      .set("value", value)
      .set("example", row.example)
      .set("secret", row.secret)
      .set("free", kind == StorageKind::Local)
      .set("choices", std::move(choices));
  return values;
}

RenderValues location_values(const SetupForm& form, RepoRole role) {
  // The chosen kind is the one checked in the groups and the only grid shown.
  const StorageKind chosen = location_kind(form, role);
  const auto offered = storage_kind_choices(role);
  std::vector<RenderValues> groups;
  std::vector<RenderValues> grids;
  const std::string rclone_hint = message_text_if_any("field-rclone-hint").value_or("");
  for (const auto& [group, kinds] : offered) {
    std::vector<RenderValues> choices;
    for (const auto kind : kinds) {
      choices.push_back(RenderValues()
                            .set("value", storage_kind_value(kind))
                            .set("text", display_storage_kind(kind))
                            .set("checked", kind == chosen));
    }
    groups.push_back(RenderValues().set("title", display_storage_group(group)).set("kinds", std::move(choices)));
  }
  // The kinds' field grids follow the order of the choices.
  for (const auto& [group, kinds] : offered) {
    for (const auto kind : kinds) {
      const auto rows = storage_fields(kind);
      // Kinds without fields get no grid, so there can be fewer grids than choices.
      if (rows.empty()) continue;
      std::vector<RenderValues> fields;
      for (const auto& row : rows) fields.push_back(field_values(form, role, kind, row));
      grids.push_back(RenderValues()
                          .set("value", storage_kind_value(kind))
                          .set("shown", kind == chosen)
                          .set("rclone_hint", group == StorageGroup::Rclone ? rclone_hint : std::string())
                          .set("fields", std::move(fields)));
    }
  }
  // The password is shown trimmed of surrounding white space.
  const std::string password(
      trim_white_space(role == RepoRole::Primary ? form.primary_password : form.target_password));
  RenderValues values;
  values.set("role", describe_repo_role(role))
      .set("question", display_setup_question(role == RepoRole::Primary ? SetupQuestion::WhereSaved
                                                                        : SetupQuestion::WhereCopied))
      .set("groups", std::move(groups))
      .set("grids", std::move(grids))
      .set("password", password);
  return values;
}

std::vector<std::string> profile_names(const sys::Platform& platform) {
  std::vector<std::string> names;
  // A folder that cannot be scanned holds no profile that could take a name.
  if (const auto files = scan_profile_files(platform)) {
    for (const auto& file : *files) names.push_back(file.name);
  }
  return names;
}

}  // namespace

const sys::Platform& server_platform(const ServerContext& server) {
  const auto configuration = configuration_snapshot(server);
  // Falls back to the system platform when there is no configuration snapshot, or the snapshot has
  // no services or no platform.
  return configuration && configuration->services && configuration->services->platform
             ? *configuration->services->platform
             : sys::platform();
}

SetupPage page_data(SetupForm form, const sys::Platform& platform) {
  SetupPage page;
  // The desktop example is offered only to a process that is not elevated and whose session bus
  // answers.
  if (!platform.is_process_elevated() && platform.session_bus_answers()) {
    if (auto desktop = desktop_notification_example(heading_text(HeadingText::Desktop), form.notify)) {
      page.examples.push_back(std::move(*desktop));
    }
  }
  auto services = notification_url_examples(form.notify);
  // Service examples are sorted by lower-cased name, stably, so equal names keep their order. They
  // are appended after the desktop example, which stays first when present.
  std::ranges::stable_sort(services, {}, [](const NotificationUrlExample& e) { return ascii_lower(e.name); });
  std::ranges::move(services, std::back_inserter(page.examples));
  page.every_choices = {ScheduleChoice::Manual, ScheduleChoice::Hourly,  ScheduleChoice::Daily,
                        ScheduleChoice::Weekly, ScheduleChoice::Monthly, ScheduleChoice::Custom};
  page.keep_choices = {KeepChoice::Year, KeepChoice::Month, KeepChoice::All};
  page.form = std::move(form);
  return page;
}

std::vector<std::pair<StorageGroup, std::vector<StorageKind>>> storage_kind_choices(RepoRole role) {
  std::vector<StorageKind> kinds;
  for (const auto kind : all_storage_kinds) {
    // SFTP is never offered. "None" is offered only for the copy target, never for the primary
    // location.
    if (kind == StorageKind::Sftp || (kind == StorageKind::None && role == RepoRole::Primary)) continue;
    kinds.push_back(kind);
  }
  std::ranges::stable_sort(kinds, {}, [](StorageKind kind) {
    // The key puts "None" first (false sorts before true), then orders the rest by their
    // lower-cased display names.
    return std::pair(kind != StorageKind::None, lower_case_text(display_storage_kind(kind)));
  });
  return next_kind_group(kinds);
}

std::string field_choice_label(std::string_view value) {
  return message_text_if_any("field-choice-" + std::string(value)).value_or("");
}

std::expected<void, TemplateError> render_setup_form(const SetupPage& page, std::string_view base, std::string& out) {
  const SetupForm& form = page.form;
  std::vector<RenderValues> sources;
  for (const auto& source : collect_source_fields(form.fields)) {
    // Numbered from 0: the count is read before each push.
    sources.push_back(RenderValues().set("number", std::to_string(sources.size())).set("value", source.value));
  }
  // Primary first, then target. The template receives them in this order.
  std::vector<RenderValues> locations{location_values(form, RepoRole::Primary), location_values(form, RepoRole::Target)};
  std::vector<RenderValues> every;
  for (const auto choice : page.every_choices) {
    every.push_back(RenderValues()
                        .set("value", schedule_choice_value(choice))
                        .set("selected", choice == form.every)
                        .set("text", display_schedule_choice(choice)));
  }
  std::vector<RenderValues> keep;
  for (const auto choice : page.keep_choices) {
    keep.push_back(RenderValues()
                       .set("value", keep_choice_value(choice))
                       .set("selected", choice == form.keep)
                       .set("text", display_keep_choice(choice)));
  }
  std::vector<RenderValues> examples;
  for (const auto& example : page.examples) {
    examples.push_back(RenderValues()
                           .set("name", example.name)
                           .set("schemes", example.schemes)
                           .set("template", example.example)
                           .set("checked", example.in_use));
  }
  RenderValues values;
  values.set("base", base)
      .set("setup_link", page_link_path(Route{.kind = RouteKind::Setup}))
      .set("size_link", page_link_path(Route{.kind = RouteKind::SetupSize}))
      .set("free_link", page_link_path(Route{.kind = RouteKind::SetupFree}))
      .set("names_link", page_link_path(Route{.kind = RouteKind::SetupNames}))
      .set("notifications_link", page_link_path(Route{.kind = RouteKind::SetupNotifications}))
      .set("rclone_docs", rclone_docs)
      .set("cron_docs", cron_docs)
      .set("name", form.name)
      .set("sources", std::move(sources))
      .set("locations", std::move(locations))
      .set("every_choices", std::move(every))
      .set("custom_shown", form.every == ScheduleChoice::Custom)
      .set("keep_choices", std::move(keep))
      .set("keep_shown", any_location_mutable(form))
      .set("examples", std::move(examples))
      .set("notify", form.notify);
  return render_page_template("setup_form.html", values, out);
}

TaskAnswer setup_page_task(const std::string& base, const ServerContext& server, bool logged_in,
                           const PageChrome& chrome) {
  const sys::Platform& platform = server_platform(server);
  // Answers 303 to the base path when the configuration folder cannot be found.
  if (!config_dir("rustic", platform)) {
    WebResponse moved;
    moved.status = 303;
    moved.headers.set("location", base + "/");
    return moved;
  }
  auto form = suggested_backup_folders(profile_names(platform), platform);
  // A failed suggestion becomes an internal error answer.
  if (!form) return std::unexpected(web_error::Internal{form.error().message()});
  std::string content;
  content.reserve(setup_form_size);
  // A failed render replaces the content with the failure text, and the page is still wrapped in
  // the layout.
  if (auto rendered = render_setup_form(page_data(std::move(*form), platform), base, content); !rendered) {
    content = content_or_failure(std::unexpected(rendered.error()));
  }
  return page_answer(
      wrap_in_layout(chrome, heading_text(HeadingText::SetUp), std::nullopt, logged_in, base, std::move(content)));
}

Handler setup_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome) {
  // The chrome is shared behind a pointer, so each task copies only the pointer.
  return [server = std::move(server), chrome = std::make_shared<const PageChrome>(std::move(chrome))](
             WebRequest& request, Respond respond) {
    // The base path and login state are read on the request thread and copied into the task. Only
    // a session access counts as logged in.
    std::string base = request_base_path(request);
    const bool logged_in = request.access == Access::Session;
    answer_from_blocking_task(request, std::move(respond), [server, chrome, base = std::move(base), logged_in] {
      return setup_page_task(base, *server, logged_in, *chrome);
    });
  };
}

}  // namespace quarrytide
