/*
 * Builds the card shown after a successful setup and renders it: `saved_card` fills in default
 * command lines from the fixed command name, and `render_setup_saved` turns the card's fields and
 * the localized button and hint texts into template values for setup_saved.html, appended to the
 * caller's buffer.
 */
#include "ui/setup_saved.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "server/route.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"

namespace quarrytide {

namespace {

constexpr std::string_view product_name = "Quarrytide";
constexpr std::string_view command_name = "quarrytide";

}  // namespace

SavedCard saved_card(std::string folder, std::string collection, std::vector<std::string> files, bool updates,
                     bool open_here) {
  // Built before the initializer below because `collection` is moved into the card there;
  // concatenating it later in the same initializer would read a moved-from string.
  std::string backup = std::string(command_name) + " backup -c " + collection;
  return SavedCard{.folder = std::move(folder),
                   .collection = std::move(collection),
                   .files = std::move(files),
                   .backup_command = std::move(backup),
                   .restore_command = std::string(command_name) + " restore --all",
                   .install_command = std::string(command_name) + (updates ? " install --auto-update" : " install"),
                   .open_here = open_here};
}

// Each template value is set once; the hint and button texts get their placeholders filled here,
// with the file names joined by ", " (for example "a.toml, b.toml").
std::expected<void, TemplateError> render_setup_saved(const SavedCard& card, std::string_view base, std::string& out) {
  RenderValues values;
  values.set("base", base)
      .set("open_here", card.open_here)
      .set("folder", card.folder)
      .set("folder_link", page_link_path(Route{.kind = RouteKind::SetupFolder}))
      .set("open_folder", button_text(ButtonText::OpenFolder))
      .set("now_visible", hint_text(HintText::NowVisible, {{"app", product_name},
                                                           {"name", card.collection},
                                                           {"dir", card.folder},
                                                           {"files", fmt::format("{}", fmt::join(card.files, ", "))}}))
      .set("collection_flag", hint_text(HintText::CollectionFlag))
      .set("backup", card.backup_command)
      .set("backup_copy", button_text(ButtonText::CopyThis, {{"text", card.backup_command}}))
      .set("profiles_step", hint_text(HintText::ProfilesStep, {{"dir", card.folder}}))
      .set("install_step", hint_text(HintText::InstallStep, {{"app", product_name}}))
      .set("restore", card.restore_command)
      .set("restore_copy", button_text(ButtonText::CopyThis, {{"text", card.restore_command}}))
      .set("install", card.install_command)
      .set("install_copy", button_text(ButtonText::CopyThis, {{"text", card.install_command}}));
  // Appends to `out`; a template failure is passed back unchanged and leaves the caller to decide
  // what to send.
  return render_page_template("setup_saved.html", values, out);
}

}  // namespace quarrytide
