// GET /setup: the form that turns a few questions into a new collection. Every request builds a
// fresh default form for this computer (the first free personal folder, new passwords) and shows
// it as a whole page; the answers are posted back to /setup, whose handler lives elsewhere.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "setup/setup_defaults.hpp"
#include "setup/setup_form.hpp"
#include "ui/page_frame.hpp"
#include "web/handlers.hpp"

namespace quarrytide {

namespace sys {
class Platform;
}
struct ServerContext;

// What the form renders: the answers, the choices of the two selections and the notification
// services offered as check boxes.
struct SetupPage {
  SetupForm form;
  std::vector<ScheduleChoice> every_choices;
  std::vector<KeepChoice> keep_choices;
  std::vector<NotificationUrlExample> examples;
};

// The machine's facts the loaded configuration was read with; the real platform before the first.
[[nodiscard]] const sys::Platform& server_platform(const ServerContext& server);

// The form's page data: a "Desktop" example first when the process is not root and a session bus
// answers, then the services that take URLs, sorted by name in lower case.
[[nodiscard]] SetupPage page_data(SetupForm form, const sys::Platform& platform);

// The kinds offered for a role, by group: every kind but SFTP, "Nowhere" only for the copy
// target and first; the others by their text in the current language, in lower case.
[[nodiscard]] std::vector<std::pair<StorageGroup, std::vector<StorageKind>>> storage_kind_choices(RepoRole role);

// The label of a choice of a selection field ("field-choice-" and the value); empty when the
// catalog has none.
[[nodiscard]] std::string field_choice_label(std::string_view value);

// Appends the form fragment; fails only through the value "base".
[[nodiscard]] std::expected<void, TemplateError> render_setup_form(const SetupPage& page, std::string_view base,
                                                                   std::string& out);

// The page, or 303 to the overview when no profiles folder is known.
[[nodiscard]] TaskAnswer setup_page_task(const std::string& base, const ServerContext& server, bool logged_in,
                                         const PageChrome& chrome);

// The handler of GET /setup.
Handler setup_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome);

}  // namespace quarrytide
